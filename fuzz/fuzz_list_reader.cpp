// The digest-list reader on arbitrary list bytes.
//
// Input: two bytes (little-endian) choose how the stream reads (see
// harness.h: open_input by name or reads of 1 to 2048 bytes, and the CR LF
// scan of text mode); the rest is the list, read in text mode.
// Every result of read_list_line must be the one that a plain model of the
// line format gives for the same piece of the translated list, with the same
// digest and name, and nothing may be written where the result says nothing is.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "checklist/checklist.h"
#include "harness.h"
#include "platform/input.h"

namespace {

constexpr std::uint8_t untouched = 0xA5;

struct expected_line {
    list_line result = list_line::skip;
    md5_digest digest{};
    std::vector<char> name; // without terminator
};

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One piece of the list as read_list_line sees it: up to and including an LF,
// at most 1023 bytes.
expected_line classify(const std::uint8_t* piece, std::size_t size) {
    expected_line line;
    for (std::size_t n = 0; n < 16; ++n) {
        if (2 * n + 1 >= size) return line;
        const int high = hex_digit(piece[2 * n]);
        const int low = hex_digit(piece[2 * n + 1]);
        if (high < 0 || low < 0) return line;
        line.digest[n] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (size < 33 || piece[32] != ' ') return line;
    if (size < 34) return line; // nothing after the separator: unrecognized
    list_line kind = list_line::skip;
    if (piece[33] == ' ') {
        kind = list_line::text_entry;
    } else if (piece[33] == '*') {
        kind = list_line::binary_entry;
    } else {
        return line;
    }
    std::size_t name_end = size;
    if (piece[size - 1] == '\n') --name_end; // only a line feed is taken off
    const std::size_t length = name_end - 34;
    if (length < 1) return line;
    for (std::size_t n = 34; n < name_end; ++n) {
        if (piece[n] == 0) return line; // would name some other file
    }
    if (length > 254) {
        line.result = list_line::name_too_long; // reported
        return line;
    }
    line.name.assign(piece + 34, piece + name_end);
    line.result = kind;
    return line;
}

std::vector<expected_line> model(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> text = harness::text_mode_model(data, size);
    std::vector<expected_line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && end - start < 1023) {
            if (text[end++] == '\n') break;
        }
        lines.push_back(classify(text.data() + start, end - start));
        start = end;
    }
    return lines;
}

// Whether the bytes from..to of a buffer still hold the fill they had before the call.
template <typename byte>
bool untouched_from(const byte* buffer, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
        if (static_cast<std::uint8_t>(buffer[k]) != untouched) return false;
    }
    return true;
}

harness::memory_file* list_file = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harness::quiet_program_stderr(argc, argv);
    list_file = new harness::memory_file;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness::reader input(data, size);
    // Small reads put line ends and CR LF pairs on read boundaries.
    const auto how = input.how_to_read();

    const std::vector<expected_line> expected = model(input.rest(), input.rest_size());
    list_file->assign(input.rest(), input.rest_size());
    platform::input_stream* list = list_file->open(platform::open_mode::text, how.by_name, how.max_read, how.text_scan);

    for (std::size_t n = 0;; ++n) {
        md5_digest digest;
        digest.fill(untouched);
        char name[256];
        std::memset(name, untouched, sizeof name);

        const list_line result = read_list_line(list, digest, name);
        const bool entry = result == list_line::text_entry || result == list_line::binary_entry;
        harness::check(entry || result == list_line::end || result == list_line::skip ||
                           result == list_line::name_too_long,
                       "result outside list_line", static_cast<std::size_t>(result));

        if (n == expected.size()) {
            harness::check(result == list_line::end, "a line after the end of the list", n);
        } else {
            harness::check(result == expected[n].result, "wrong result for line", n);
        }
        if (result == list_line::end) {
            harness::check(untouched_from(digest.data(), 0, digest.size()), "digest written at the end of the list");
        }
        if (!entry) {
            harness::check(untouched_from(name, 0, sizeof name), "name written for no entry", n);
        } else {
            const expected_line& line = expected[n];
            harness::check(digest == line.digest, "wrong digest for line", n);
            const std::size_t length = line.name.size();
            harness::check(std::memcmp(name, line.name.data(), length) == 0, "wrong name for line", n);
            harness::check(name[length] == '\0', "name not terminated after its length", length);
            harness::check(untouched_from(name, length + 1, sizeof name), "written past the name's terminator", n);
        }
        if (result == list_line::end) break;
    }
    harness::check(!platform::input_error(list), "error indicator set on a memory file");
    platform::close_input(list);
    return 0;
}
