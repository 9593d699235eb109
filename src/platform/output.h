// Output on standard output and standard error.
//
//  - every LF written leaves as CR LF, on a terminal, in a file and in a pipe;
//  - on a terminal each call's output is written before it returns; otherwise
//    each stream is buffered in 4096 bytes, counted as the program wrote them;
//  - report_open_error writes its line at once, past standard error's buffer;
//  - the exit path writes out standard output first, then standard error;
//  - a failed write on standard output is reported and ends the run with
//    status 2, so that a list cut short never looks complete.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// The size of each stream's buffer, counted in bytes as the program wrote
// them (before LF becomes CR LF).
inline constexpr std::size_t output_buffer_size = 4096;

// Formatted output (see format.h for the formats).
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);
[[gnu::format(printf, 1, 0)]] void vprint_error(const char* format, va_list args);

// The two streams as objects with a print() of their own, for the texts
// that are written through any such object (checklist/report.h), so that
// another program can render the same texts elsewhere.
struct standard_output_printer {
    [[gnu::format(printf, 1, 2)]] static void print(const char* format, ...);
};
struct standard_error_printer {
    [[gnu::format(printf, 1, 2)]] static void print(const char* format, ...);
};

// After a failed open_input: writes "name: " (left out when name is empty),
// the text for errno's cause and a line end on standard error, at once and
// unbuffered.
void report_open_error(const char* name);

// Flushes standard output, then standard error, and ends the process.
[[noreturn]] void exit_program(int status);

#if defined(HASHPIN_TESTING)
// For tests, which link a build of the platform layer with its hooks: writes
// out what standard output, then standard error, hold in their buffers, as
// the exit path does.
void flush_output();
#endif

} // namespace platform
