// The stream layer's reading, in text mode and in binary mode.
//
// Input: two bytes (little-endian) choose how the stream reads (see
// harness.h: open_input by name or reads of 1 to 2048 bytes, and the CR LF
// scan of text mode); one byte gives the number of read calls in the plan
// (0 to 32), then two bytes for each: the top bit picks read_line over
// read_input, the rest the size the call asks for. The remaining bytes are
// the data. The plan is repeated until the data ends.
//
// Whatever the sizes, every call must deliver exactly the next bytes of what
// a byte-at-a-time model of the mode delivers: as many as the call asks for,
// fewer only at the end (read_input) or at the end of a line (read_line).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.h"
#include "platform/input.h"

namespace {

struct call {
    bool line = false;    // read_line, else read_input
    std::size_t size = 0; // count for read_input, buffer size for read_line
};

harness::memory_file* data_file = nullptr;

// The largest size a call can ask for, and one allocation of that size for
// the buffers of all calls. Each buffer is placed to end where the allocation
// ends, so a byte written past the size the call was given lands in
// AddressSanitizer's redzone.
constexpr std::size_t largest_call = 0x3FFF * 8;
char* call_buffers = nullptr;

char* buffer_for(std::size_t size) { return call_buffers + (largest_call - size); }

call decode(std::uint16_t w) {
    call c;
    c.line = (w & 0x8000) != 0;
    // Mostly sizes around the line buffer of the list reader; now and then
    // sizes that span several refills of the stream's buffer.
    c.size = (w & 0x4000) != 0 ? static_cast<std::size_t>(w & 0x3FFF) * 8 : static_cast<std::size_t>(w & 0x7FF);
    return c;
}

bool makes_progress(const call& c) { return c.line ? c.size >= 2 : c.size >= 1; }

void read_all(platform::open_mode mode, harness::reader::stream_choice how, const std::vector<call>& plan,
              const std::vector<std::uint8_t>& expected) {
    platform::input_stream* stream = data_file->open(mode, how.by_name, how.max_read, how.text_scan);

    std::size_t pos = 0;
    for (std::size_t n = 0;; ++n) {
        const call& c = plan[n % plan.size()];
        const std::size_t remaining = expected.size() - pos;
        std::size_t got = 0;
        if (c.line) {
            // No zeros where the terminator can fall, so that a missing one shows.
            char* const buffer = buffer_for(c.size);
            std::memset(buffer, 0x5A, std::min(c.size, remaining + 1));
            got = platform::read_line(buffer, c.size, stream);
            std::size_t want = 0;
            if (c.size >= 2 && remaining > 0) {
                const auto* from = expected.data() + pos;
                const auto* lf = static_cast<const std::uint8_t*>(std::memchr(from, '\n', remaining));
                want = std::min(c.size - 1, remaining);
                if (lf != nullptr) want = std::min(want, static_cast<std::size_t>(lf - from) + 1);
            }
            harness::check(got == want, "read_line returned the wrong length", got);
            if (c.size >= 1) harness::check(buffer[got] == '\0', "read_line left no terminator", got);
            harness::check(got == 0 || std::memcmp(buffer, expected.data() + pos, got) == 0,
                           "read_line delivered wrong bytes", pos);
        } else {
            char* const buffer = buffer_for(c.size);
            got = platform::read_input(buffer, c.size, stream);
            harness::check(got == std::min(c.size, remaining), "read_input returned the wrong count", got);
            harness::check(got == 0 || std::memcmp(buffer, expected.data() + pos, got) == 0,
                           "read_input delivered wrong bytes", pos);
        }
        pos += got;
        if (makes_progress(c) && got == 0) break;
    }
    harness::check(pos == expected.size(), "data ended early", pos);

    // The end is final.
    std::uint8_t byte = 0;
    harness::check(platform::read_input(&byte, 1, stream) == 0, "read_input delivered data after the end");
    char line[4];
    harness::check(platform::read_line(line, sizeof line, stream) == 0, "read_line delivered data after the end");
    harness::check(!platform::input_error(stream), "error indicator set on a memory file");
    platform::close_input(stream);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harness::quiet_program_stderr(argc, argv);
    data_file = new harness::memory_file;
    call_buffers = new char[largest_call];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness::reader input(data, size);
    const auto how = input.how_to_read();

    std::vector<call> plan;
    const std::size_t calls = input.byte() % 33;
    for (std::size_t n = 0; n < calls; ++n) plan.push_back(decode(input.word()));
    if (std::none_of(plan.begin(), plan.end(), makes_progress)) plan.push_back(call{false, 1024});

    const std::uint8_t* bytes = input.rest();
    const std::size_t count = input.rest_size();
    data_file->assign(bytes, count);

    read_all(platform::open_mode::text, how, plan, harness::text_mode_model(bytes, count));
    read_all(platform::open_mode::binary, how, plan, std::vector<std::uint8_t>(bytes, bytes + count));
    return 0;
}
