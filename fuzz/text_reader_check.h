// The text-reader fuzz target's check, shared by the target
// (fuzz_text_reader.cpp) and by the unit test that replays its corpus on
// every build, libFuzzer or not (tests/unit/fuzz_corpus_test.cpp).
//
// Input: two bytes (little-endian) choose how the stream reads (see
// input_reader.h: open_input by name or reads of 1 to 2048 bytes, and the CR
// LF scan of text mode); one byte gives the number of read calls in the plan
// (0 to 32), then two bytes for each: the top bit picks read_line over
// read_input, the rest the size the call asks for. The remaining bytes are
// the data. The plan is repeated until the data ends.
//
// Whatever the sizes, every call must deliver exactly the next bytes of what
// a byte-at-a-time model of the mode delivers: as many as the call asks for,
// fewer only at the end (read_input) or at the end of a line (read_line).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "input_reader.h"
#include "platform/input.h"
#include "platform/join/join.h"

namespace text_reader {

struct call {
    bool line = false;    // read_line, else read_input
    std::size_t size = 0; // count for read_input, buffer size for read_line
};

inline call decode(std::uint16_t w) {
    call c;
    c.line = (w & 0x8000) != 0;
    // Mostly sizes around the line buffer of the list reader; now and then
    // sizes that span several refills of the stream's buffer.
    c.size = (w & 0x4000) != 0 ? static_cast<std::size_t>(w & 0x3FFF) * 8 : static_cast<std::size_t>(w & 0x7FF);
    return c;
}

inline bool makes_progress(const call& c) { return c.line ? c.size >= 2 : c.size >= 1; }

// An input taken apart.
struct input {
    harness::reader::stream_choice how;
    std::vector<call> plan;
    const std::uint8_t* data;
    std::size_t size;
};

inline input take_apart(const std::uint8_t* bytes, std::size_t size) {
    harness::reader from(bytes, size);
    input in{from.how_to_read(), {}, nullptr, 0};
    const std::size_t calls = from.byte() % 33;
    for (std::size_t n = 0; n < calls; ++n) in.plan.push_back(decode(from.word()));
    if (std::none_of(in.plan.begin(), in.plan.end(), makes_progress)) in.plan.push_back(call{false, 1024});
    in.data = from.rest();
    in.size = from.rest_size();
    return in;
}

// The first property a run broke, with a number that locates it; none when
// what is null.
struct failure {
    const char* what = nullptr;
    std::size_t detail = 0;
};

// The largest size a call can ask for. The buffers of all calls come from one
// area of that size: each buffer is placed to end where the area ends, so a
// byte written past the size the call was given lands past the area (in
// AddressSanitizer's redzone when the area is a block of its own).
inline constexpr std::size_t largest_call = 0x3FFF * 8;

// Reads the stream to its end along the plan, each call checked against the
// bytes expected; closes the stream.
inline failure read_along(platform::input_stream* stream, const std::vector<call>& plan,
                          const std::vector<std::uint8_t>& expected, char* area) {
    failure broken;
    auto holds = [&broken](bool condition, const char* what, std::size_t detail) {
        if (!condition && broken.what == nullptr) broken = {what, detail};
        return broken.what == nullptr;
    };
    std::size_t pos = 0;
    for (std::size_t n = 0; broken.what == nullptr; ++n) {
        const call& c = plan[n % plan.size()];
        const std::size_t remaining = expected.size() - pos;
        char* const buffer = area + (largest_call - c.size);
        std::size_t got = 0;
        if (c.line) {
            // No zeros where the terminator can fall, so that a missing one shows.
            std::memset(buffer, 0x5A, std::min(c.size, remaining + 1));
            got = platform::read_line(buffer, c.size, stream);
            std::size_t want = 0;
            if (c.size >= 2 && remaining > 0) {
                const auto* from = expected.data() + pos;
                const auto* lf = static_cast<const std::uint8_t*>(std::memchr(from, '\n', remaining));
                want = std::min(c.size - 1, remaining);
                if (lf != nullptr) want = std::min(want, static_cast<std::size_t>(lf - from) + 1);
            }
            if (!holds(got == want, "read_line returned the wrong length", got)) break;
            if (c.size >= 1) holds(buffer[got] == '\0', "read_line left no terminator", got);
            holds(got == 0 || std::memcmp(buffer, expected.data() + pos, got) == 0, "read_line delivered wrong bytes",
                  pos);
        } else {
            got = platform::read_input(buffer, c.size, stream);
            if (!holds(got == std::min(c.size, remaining), "read_input returned the wrong count", got)) break;
            holds(got == 0 || std::memcmp(buffer, expected.data() + pos, got) == 0, "read_input delivered wrong bytes",
                  pos);
        }
        pos += got;
        if (makes_progress(c) && got == 0) break;
    }
    // The end is final.
    std::uint8_t byte = 0;
    char line[4];
    if (holds(pos == expected.size(), "data ended early", pos) &&
        holds(platform::read_input(&byte, 1, stream) == 0, "read_input delivered data after the end", 0) &&
        holds(platform::read_line(line, sizeof line, stream) == 0, "read_line delivered data after the end", 0)) {
        holds(!platform::input_error(stream), "error indicator set while reading the data", 0);
    }
    platform::close_input(stream);
    return broken;
}

// Reads the input's data in text mode, then in binary mode, through the
// streams that open(mode) gives over it as in.how says; the CR LF join is
// limited as in.how says for both.
template <typename Open>
failure check(const input& in, Open open, char* area) {
    const platform::join_limit limit(in.how.text_scan);
    auto read_in = [&](platform::open_mode mode, const std::vector<std::uint8_t>& expected) -> failure {
        platform::input_stream* const stream = open(mode);
        if (stream == nullptr) return {"no stream over the data", 0};
        return read_along(stream, in.plan, expected, area);
    };
    const failure text = read_in(platform::open_mode::text, harness::text_mode_model(in.data, in.size));
    if (text.what != nullptr) return text;
    return read_in(platform::open_mode::binary, std::vector<std::uint8_t>(in.data, in.data + in.size));
}

} // namespace text_reader
