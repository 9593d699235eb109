#include "checklist/checklist.h"

#include <cstring>

#include "checklist/report.h"
#include "platform/input.h"
#include "platform/output.h"
#include "settings/settings.h"

list_line classify_list_line(char* line, std::size_t length, md5_digest& digest, const char*& name) {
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
        return list_line::unrecognized;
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
    rest[name_length] = '\0';
    name = rest;
    // Too long to check, and a file left unchecked must not pass in silence.
    return name_length > longest_entry_name ? list_line::name_too_long : kind;
}

list_line read_list_line(platform::input_stream* list, md5_digest& digest, char (&name)[256]) {
    char line[1024];
    const std::size_t length = platform::read_line(line, sizeof line, list);
    if (length == 0) return list_line::end;

    const platform::standard_error_printer out;
    const char* found = nullptr;
    const list_line kind = classify_list_line(line, length, digest, found);
    switch (kind) {
    case list_line::unrecognized:
        report_unrecognized_line(out, program_name, line);
        return list_line::skip;
    case list_line::name_too_long:
        report_name_too_long(out, program_name, found);
        return kind;
    case list_line::text_entry:
    case list_line::binary_entry:
        std::memcpy(name, found, std::strlen(found) + 1);
        return kind;
    default:
        return kind;
    }
}

int check_list(platform::input_stream* list, const char* list_name) {
    const platform::standard_error_printer out;
    check_report report{program_name, verbose != 0};
    md5_digest expected_digest;
    md5_digest actual_digest;
    char entry_name[256];

    for (;;) {
        const list_line kind = read_list_line(list, expected_digest, entry_name);
        if (kind == list_line::end) break;
        if (kind == list_line::skip) continue;
        if (kind == list_line::name_too_long) {
            report.error_status = 2;
            continue;
        }

        report_entry(out, report, entry_name);
        const auto mode = binary_mode != 0 || kind == list_line::binary_entry ? platform::open_mode::binary
                                                                              : platform::open_mode::text;
        const platform::input_file file(entry_name, mode);
        if (!file) {
            report_outcome(out, report, entry_name, check_outcome::cannot_open);
            continue;
        }
        if (digest_stream(file.get(), actual_digest) != 0) {
            report_outcome(out, report, entry_name, check_outcome::read_error);
            continue;
        }
        report_outcome(out, report, entry_name,
                       actual_digest == expected_digest ? check_outcome::matched : check_outcome::failed);
    }
    return finish_report(out, report, platform::input_error(list), list_name);
}
