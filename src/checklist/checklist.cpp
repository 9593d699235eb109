#include "checklist/checklist.h"

#include <cstring>

#include "platform/input.h"
#include "platform/output.h"
#include "settings/settings.h"

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

list_line read_list_line(platform::input_stream* list, md5_digest& digest, char (&name)[256]) {
    char line[1024];
    const std::size_t length = platform::read_line(line, sizeof line, list);
    if (length == 0) return list_line::end;

    // The terminator is not a digit, so a short line stops the decoding in time.
    for (std::size_t n = 0; n < digest.size(); ++n) {
        const int high = hex_value(line[2 * n]);
        if (high < 0) return list_line::skip;
        const int low = hex_value(line[2 * n + 1]);
        if (low < 0) return list_line::skip;
        digest[n] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (line[32] != ' ') return list_line::skip;

    list_line kind = list_line::skip;
    if (line[33] == ' ') {
        kind = list_line::text_entry;
    } else if (line[33] == '*') {
        kind = list_line::binary_entry;
    } else {
        platform::print_error("%s: unrecognized line: %s", program_name, line);
        return list_line::skip;
    }

    // The name runs from the character after the marker to the end of the
    // line; only a line feed is taken off, so a last line without one keeps
    // its whole name.
    char* rest = line + 34;
    std::size_t name_length = length - 34;
    if (name_length > 0 && rest[name_length - 1] == '\n') --name_length;
    if (name_length < 1) return list_line::skip;
    // A name cut short at a NUL byte would open some other file.
    if (std::memchr(rest, '\0', name_length) != nullptr) return list_line::skip;
    if (name_length > 254) {
        // Too long to check, and a file left unchecked must not pass in silence.
        rest[name_length] = '\0';
        platform::print_error("%s: can't check %s: name too long\n", program_name, rest);
        return list_line::name_too_long;
    }
    std::memcpy(name, rest, name_length);
    name[name_length] = '\0';
    return kind;
}

int check_list(platform::input_stream* list, const char* list_name) {
    int name_width = 14;
    int checked_count = 0;
    int failed_count = 0;
    int error_status = 0;
    md5_digest expected_digest;
    md5_digest actual_digest;
    char entry_name[256];

    for (;;) {
        const list_line kind = read_list_line(list, expected_digest, entry_name);
        if (kind == list_line::end) break;
        if (kind == list_line::skip) continue;
        if (kind == list_line::name_too_long) {
            error_status = 2;
            continue;
        }

        if (verbose != 0) {
            // The column only ever widens, and this name's line is the first to use it.
            const int length = static_cast<int>(std::strlen(entry_name));
            if (length > name_width) name_width = length;
            platform::print_error("%-*s ", name_width, entry_name);
        }
        const auto mode = binary_mode != 0 || kind == list_line::binary_entry ? platform::open_mode::binary
                                                                              : platform::open_mode::text;
        const platform::input_file file(entry_name, mode);
        if (!file) {
            platform::print_error("%s: can't open %s\n", program_name, entry_name);
            error_status = 2;
            continue;
        }
        if (digest_stream(file.get(), actual_digest) != 0) {
            platform::print_error("%s: error reading %s\n", program_name, entry_name);
            error_status = 2;
            continue;
        }
        if (actual_digest != expected_digest) {
            if (verbose != 0) {
                platform::print_error("FAILED\n");
            } else {
                platform::print_error("%s: MD5 check failed for '%s'\n", program_name, entry_name);
            }
            ++failed_count;
        } else if (verbose != 0) {
            platform::print_error("OK\n");
        }
        ++checked_count;
    }

    // A list that could not be read to its end was not checked in full.
    if (platform::input_error(list)) {
        if (list_name != nullptr) {
            platform::print_error("%s: error reading %s\n", program_name, list_name);
        } else {
            platform::print_error("%s: read error on stdin\n", program_name);
        }
        error_status = 2;
    }
    if (verbose != 0 && failed_count != 0) {
        platform::print_error("%s: %d of %d file(s) failed MD5 check\n", program_name, failed_count, checked_count);
    }
    if (checked_count == 0) {
        platform::print_error("%s: no files checked\n", program_name);
        return 3;
    }
    if (error_status != 0) return 2;
    return failed_count != 0 ? 1 : 0;
}
