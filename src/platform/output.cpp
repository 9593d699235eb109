#include "platform/output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/format.h"
#include "platform/os.h"
#include "settings/settings.h"

namespace platform {

namespace {

// Writes [data, data + size) with each LF as CR LF. Returns false if a write failed.
bool write_translated(int fd, const char* data, std::size_t size) {
    std::array<char, 2 * output_buffer_size> out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > out.size()) {
            if (!os::write_all(fd, out.data(), used)) return false;
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
    }
    return os::write_all(fd, out.data(), used);
}

// The buffer holds the bytes as the program wrote them; LF becomes CR LF on
// the way out. Whether the stream is a terminal is asked at its first write.
class output_stream {
public:
    output_stream(int fd, std::span<char, output_buffer_size> buffer) : fd_(fd), buffer_(buffer) {}

    void put(char c) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = c;
    }
    void put(const char* text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) put(text[i]);
    }

    [[gnu::format(printf, 2, 0)]] void print(const char* format, va_list args) {
        if (!decided_) {
            decided_ = true;
            terminal_ = os::is_terminal(fd_);
        }
        platform::format(*this, format, args);
        // On a terminal every call's output is out before the call returns.
        if (terminal_) flush();
    }

    void flush();

private:
    int fd_;
    std::span<char, output_buffer_size> buffer_;
    bool decided_ = false;
    bool terminal_ = false;
    std::size_t used_ = 0;
};

// Zero-filled storage, so that the buffers take no room in the binary.
std::array<char, output_buffer_size> stdout_buffer;
std::array<char, output_buffer_size> stderr_buffer;
output_stream standard_output{os::standard_output_fd, stdout_buffer};
output_stream standard_error{os::standard_error_fd, stderr_buffer};

// A list that may have lost lines must not end in success.
[[noreturn]] void stdout_failed() {
    print_error("%s: write error on stdout\n", program_name);
    standard_error.flush();
    std::exit(2);
}

void output_stream::flush() {
    const std::size_t used = used_;
    used_ = 0;
    if (used == 0) return;
    if (!write_translated(fd_, buffer_.data(), used) && this == &standard_output) stdout_failed();
    // A failed write on standard error has nowhere to be reported.
}

// Standard output first: what the program printed comes before what it then
// reported.
void flush_both() {
    standard_output.flush();
    standard_error.flush();
}

} // namespace

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    standard_output.print(format, args);
    va_end(args);
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    standard_error.print(format, args);
    va_end(args);
}

void vprint_error(const char* format, va_list args) { standard_error.print(format, args); }

void standard_output_printer::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    standard_output.print(format, args);
    va_end(args);
}

void standard_error_printer::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    standard_error.print(format, args);
    va_end(args);
}

void report_open_error(const char* name) {
    const char* text = os::open_error_text(errno);
    // The whole line in one write where it fits, past standard error's buffer.
    std::array<char, 1024> line;
    std::size_t used = 0;
    auto add = [&](const char* part) {
        for (; *part != '\0'; ++part) {
            if (used == line.size()) {
                write_translated(os::standard_error_fd, line.data(), used);
                used = 0;
            }
            line[used++] = *part;
        }
    };
    if (*name != '\0') {
        add(name);
        add(": ");
    }
    add(text);
    add("\n");
    write_translated(os::standard_error_fd, line.data(), used);
}

void exit_program(int status) {
    flush_both();
    std::exit(status);
}

#if defined(HASHPIN_TESTING)
void flush_output() { flush_both(); }
#endif

} // namespace platform
