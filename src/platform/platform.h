// The program's streams, on POSIX file descriptors.
//
// hashpin reads and writes like a console program on a C library that has a
// text mode, on every build:
//  - text-mode input turns CR LF into LF (wherever the pair falls between
//    reads) and ends at the first Ctrl-Z; binary mode delivers bytes as they are;
//  - every LF written to standard output or standard error leaves as CR LF;
//  - on a terminal each call's output is written before it returns; otherwise
//    standard output and standard error are each buffered in 4096 bytes, and
//    the exit path flushes standard output first, then standard error;
//  - report_open_error writes its line at once, past the buffer of standard error.
// Nothing here uses the heap: streams and buffers are fixed and static.
#pragma once

#include <cstddef>

namespace platform {

enum class open_mode { text, binary };

class input_stream;

// Opens a file for reading ("r" is text, "rb" binary). Returns null with errno
// set on failure to one of four causes: ENOENT (no such file, a path through
// a regular file, a name too long), EACCES (refused, or a directory), EMFILE
// (too many open files) or EINVAL (a name holding '*' or '?', and any other
// cause).
input_stream* open_input(const char* name, open_mode mode);

// Standard input, always in text mode.
input_stream* standard_input();

// Opens a stream over a descriptor that is already open, with each read of
// the descriptor limited to max_read bytes (at least 1). The tests use it to
// put CR LF pairs and Ctrl-Z bytes on the boundaries between reads.
input_stream* attach_input(int fd, open_mode mode, std::size_t max_read);

// Text mode joins CR LF pairs with the widest of these that the processor
// has: 0 SSE2 (or portable code off x86), 1 SSSE3, 2 AVX2. Lowers that limit
// and returns the level now in use, so that the tests can run every variant.
int limit_text_scan(int level);

// Reads up to count bytes, refilling as often as needed; returns fewer only
// at the end of the data or after a read error.
std::size_t read_input(void* buffer, std::size_t count, input_stream* stream);

// Reads one line: up to and including the next LF, at most size - 1 bytes,
// and a terminating NUL. Returns the number of bytes read (NUL bytes in the
// data included), or 0 when nothing could be read or a read error struck.
std::size_t read_line(char* buffer, std::size_t size, input_stream* stream);

// The stream's error indicator: set once a read has failed.
bool input_error(const input_stream* stream);

void close_input(input_stream* stream);

// Closes an input stream on every path out of a scope.
class input_file {
public:
    input_file(const char* name, open_mode mode) : stream_(open_input(name, mode)) {}
    ~input_file() {
        if (stream_ != nullptr) close_input(stream_);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    explicit operator bool() const { return stream_ != nullptr; }
    [[nodiscard]] input_stream* get() const { return stream_; }

private:
    input_stream* stream_;
};

// Formatted output on standard output and standard error. The formats are a
// subset of printf's: flags '-' and '0', a width (digits or '*'), and the
// conversions c, s, d, u, x and %.
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);

// After a failed open_input: writes "name: " (left out when name is empty),
// the text for errno's cause and a line end on standard error, at once and
// unbuffered.
void report_open_error(const char* name);

// The name that write errors on standard output are reported under.
void set_program_name(const char* name);

// Writes out what standard output, then standard error, hold in their buffers.
void flush_output();

// Flushes standard output, then standard error, and ends the process.
[[noreturn]] void exit_program(int status);

} // namespace platform
