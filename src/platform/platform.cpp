#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';
constexpr unsigned char ctrl_z = 0x1A;

// Each input stream reads the descriptor in chunks of this size.
constexpr std::size_t input_buffer_size = 64 * 1024;

} // namespace

// A window [pos, end) over the stream's own buffer, holding bytes already
// translated for the stream's mode. Readers take from the window and call
// refill() when it runs dry; nothing else touches the descriptor.
class input_stream {
public:
    int fd = -1;
    bool in_use = false;
    bool text = false;
    bool terminal = false;
    std::size_t max_read = input_buffer_size;

    bool at_eof = false;  // the end-of-file indicator
    bool failed = false;  // the error indicator
    bool ended = false;   // no more reads: end of file, or Ctrl-Z on a file or pipe
    bool held_cr = false; // a CR ended the last read; the next byte decides what it is

    unsigned char* pos = nullptr;
    unsigned char* end = nullptr;

    // One byte in front of the data, for a held CR to be put back.
    std::array<unsigned char, input_buffer_size + 1> buffer{};
};

namespace {

// Standard input, plus one list and one file open at a time in check mode.
input_stream standard_input_stream;
std::array<input_stream, 2> file_streams;

ssize_t read_retrying(int fd, void* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Turns each CR LF in [p, end) into LF, in place; returns the new end. A CR
// not followed by LF stays, including one at the very end.
unsigned char* join_cr_lf(unsigned char* p, unsigned char* end) {
    auto* next_cr = static_cast<unsigned char*>(std::memchr(p, cr, static_cast<std::size_t>(end - p)));
    if (next_cr == nullptr) return end;
    unsigned char* out = next_cr;
    p = next_cr;
    for (;;) {
        // p is at a CR.
        if (p + 1 < end && p[1] == lf) {
            *out++ = lf;
            p += 2;
        } else {
            *out++ = cr;
            p += 1;
        }
        next_cr = static_cast<unsigned char*>(std::memchr(p, cr, static_cast<std::size_t>(end - p)));
        unsigned char* run_end = next_cr != nullptr ? next_cr : end;
        auto run = static_cast<std::size_t>(run_end - p);
        std::memmove(out, p, run);
        out += run;
        p = run_end;
        if (next_cr == nullptr) return out;
    }
}

// Fills the window of an empty stream. Returns false at the end of the data
// or after a read error, with the matching indicator set.
bool refill(input_stream& s) {
    if (s.at_eof || s.failed) return false;
    unsigned char* const data = s.buffer.data() + 1;
    const std::size_t room = std::min(s.buffer.size() - 1, s.max_read);
    for (;;) {
        if (s.ended) {
            if (s.held_cr) {
                // A CR that is the last byte of the data is delivered as it is.
                s.held_cr = false;
                s.buffer[0] = cr;
                s.pos = s.buffer.data();
                s.end = s.pos + 1;
                return true;
            }
            s.at_eof = true;
            return false;
        }
        const ssize_t n = read_retrying(s.fd, data, room);
        if (n < 0) {
            s.failed = true;
            return false;
        }
        if (n == 0) {
            s.ended = true;
            continue;
        }
        unsigned char* begin = data;
        unsigned char* stop = data + n;
        if (!s.text) {
            s.pos = begin;
            s.end = stop;
            return true;
        }
        bool cut = false;
        if (auto* z = static_cast<unsigned char*>(std::memchr(data, ctrl_z, static_cast<std::size_t>(n)))) {
            // On a file or pipe Ctrl-Z ends the data for good. On a terminal it
            // ends only this read, unless the read begins with it.
            stop = z;
            cut = true;
            if (!s.terminal || z == data) s.ended = true;
        }
        if (s.held_cr) {
            s.held_cr = false;
            *--begin = cr;
        }
        stop = join_cr_lf(begin, stop);
        if (!cut && stop > begin && stop[-1] == cr) {
            // Whether this CR starts a CR LF pair is up to the next read.
            --stop;
            s.held_cr = true;
        }
        if (stop > begin) {
            s.pos = begin;
            s.end = stop;
            return true;
        }
    }
}

input_stream* attach(input_stream& s, int fd, open_mode mode, bool terminal, std::size_t max_read) {
    s.fd = fd;
    s.in_use = true;
    s.text = mode == open_mode::text;
    s.terminal = terminal;
    s.max_read = std::max<std::size_t>(max_read, 1);
    s.at_eof = s.failed = s.ended = s.held_cr = false;
    s.pos = s.end = s.buffer.data();
    return &s;
}

input_stream* free_slot() {
    for (auto& s : file_streams) {
        if (!s.in_use) return &s;
    }
    return nullptr;
}

} // namespace

input_stream* open_input(const char* name, open_mode mode) {
    // Wildcards are never expanded, and no file may be opened by one.
    if (std::strpbrk(name, "*?") != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    input_stream* slot = free_slot();
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    int fd = -1;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EACCES : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    const bool terminal = S_ISCHR(st.st_mode) && ::isatty(fd) == 1;
    return attach(*slot, fd, mode, terminal, input_buffer_size);
}

input_stream* standard_input() {
    input_stream& s = standard_input_stream;
    if (!s.in_use) attach(s, STDIN_FILENO, open_mode::text, ::isatty(STDIN_FILENO) == 1, input_buffer_size);
    return &s;
}

input_stream* attach_input(int fd, open_mode mode, std::size_t max_read) {
    input_stream* slot = free_slot();
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    return attach(*slot, fd, mode, ::isatty(fd) == 1, max_read);
}

std::size_t read_input(void* buffer, std::size_t count, input_stream* stream) {
    input_stream& s = *stream;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (s.pos == s.end && !refill(s)) break;
        const std::size_t k = std::min(static_cast<std::size_t>(s.end - s.pos), count - done);
        std::memcpy(out + done, s.pos, k);
        s.pos += k;
        done += k;
    }
    return done;
}

std::size_t read_line(char* buffer, std::size_t size, input_stream* stream) {
    if (size == 0) return 0;
    input_stream& s = *stream;
    const std::size_t limit = size - 1;
    std::size_t done = 0;
    while (done < limit) {
        if (s.pos == s.end && !refill(s)) break;
        const std::size_t available = std::min(static_cast<std::size_t>(s.end - s.pos), limit - done);
        const void* newline = std::memchr(s.pos, lf, available);
        const std::size_t k =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - s.pos) + 1 : available;
        std::memcpy(buffer + done, s.pos, k);
        s.pos += k;
        done += k;
        if (newline != nullptr) break;
    }
    // Like fgets, a read error yields nothing, even after part of a line.
    if (s.failed) return 0;
    buffer[done] = '\0';
    return done;
}

bool input_error(const input_stream* stream) { return stream->failed; }

void close_input(input_stream* stream) {
    // Standard input stays open; the operating system releases it at exit.
    if (stream == &standard_input_stream) return;
    ::close(stream->fd);
    stream->in_use = false;
    stream->fd = -1;
}

// ---------------------------------------------------------------------------
// Output

namespace {

constexpr std::size_t output_buffer_size = 4096;

// The buffer holds the bytes as the program wrote them; LF becomes CR LF on
// the way out.
struct output_stream {
    int fd;
    std::span<char, output_buffer_size> buffer;
    bool decided = false;
    bool terminal = false;
    std::size_t used = 0;
};

// Zero-filled storage, so that the buffers take no room in the binary.
std::array<char, output_buffer_size> stdout_buffer;
std::array<char, output_buffer_size> stderr_buffer;
output_stream standard_output{STDOUT_FILENO, stdout_buffer};
output_stream standard_error{STDERR_FILENO, stderr_buffer};
const char* program_name_for_errors = "hashpin";

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes [data, data + size) with each LF as CR LF. Returns false if a write failed.
bool write_translated(int fd, const char* data, std::size_t size) {
    std::array<char, 2 * output_buffer_size> out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > out.size()) {
            if (!write_all(fd, out.data(), used)) return false;
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
    }
    return write_all(fd, out.data(), used);
}

[[noreturn]] void stdout_failed();

void flush(output_stream& o) {
    const std::size_t used = o.used;
    o.used = 0;
    if (used == 0) return;
    if (!write_translated(o.fd, o.buffer.data(), used) && &o == &standard_output) stdout_failed();
    // A failed write on standard error has nowhere to be reported.
}

// A list that may have lost lines must not end in success.
[[noreturn]] void stdout_failed() {
    print_error("%s: write error on stdout\n", program_name_for_errors);
    flush(standard_error);
    std::exit(2);
}

void put(output_stream& o, char c) {
    if (o.used == o.buffer.size()) flush(o);
    o.buffer[o.used++] = c;
}

void put(output_stream& o, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put(o, text[i]);
}

void pad(output_stream& o, char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(o, c);
}

void vformat(output_stream& o, const char* format, va_list args) {
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(o, *f);
            continue;
        }
        ++f;
        bool left = false;
        bool zero = false;
        for (;; ++f) {
            if (*f == '-') {
                left = true;
            } else if (*f == '0') {
                zero = true;
            } else {
                break;
            }
        }
        std::size_t width = 0;
        if (*f == '*') {
            const int w = va_arg(args, int);
            if (w < 0) left = true;
            width = w < 0 ? 0U - static_cast<unsigned>(w) : static_cast<unsigned>(w);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<std::size_t>(*f++ - '0');
        }

        std::array<char, 24> digits{};
        const char* text = digits.data();
        std::size_t size = 0;
        bool negative = false;
        auto convert = [&](unsigned long value, unsigned base) {
            char* p = digits.data() + digits.size();
            do {
                *--p = "0123456789abcdef"[value % base];
                value /= base;
            } while (value != 0);
            text = p;
            size = static_cast<std::size_t>(digits.data() + digits.size() - p);
        };
        switch (*f) {
        case 'c':
            digits[0] = static_cast<char>(va_arg(args, int));
            size = 1;
            break;
        case 's':
            text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            size = std::strlen(text);
            break;
        case 'd': {
            const long value = va_arg(args, int);
            negative = value < 0;
            convert(static_cast<unsigned long>(negative ? -value : value), 10);
            break;
        }
        case 'u':
            convert(va_arg(args, unsigned), 10);
            break;
        case 'x':
            convert(va_arg(args, unsigned), 16);
            break;
        case '%':
            put(o, '%');
            continue;
        default:
            // Not a conversion this program uses: shown as written.
            put(o, '%');
            if (*f == '\0') return;
            put(o, *f);
            continue;
        }
        const std::size_t total = size + (negative ? 1 : 0);
        const std::size_t fill = width > total ? width - total : 0;
        if (!left && !zero) pad(o, ' ', fill);
        if (negative) put(o, '-');
        if (!left && zero) pad(o, '0', fill);
        put(o, text, size);
        if (left) pad(o, ' ', fill);
    }
}

void vprint(output_stream& o, const char* format, va_list args) {
    if (!o.decided) {
        o.decided = true;
        o.terminal = ::isatty(o.fd) == 1;
    }
    vformat(o, format, args);
    // On a terminal every call's output is out before the call returns.
    if (o.terminal) flush(o);
}

} // namespace

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(standard_output, format, args);
    va_end(args);
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(standard_error, format, args);
    va_end(args);
}

void report_open_error(const char* name) {
    const char* text = std::strerror(errno);
    // The whole line in one write where it fits, past standard error's buffer.
    std::array<char, 1024> line;
    std::size_t used = 0;
    auto add = [&](const char* part) {
        for (; *part != '\0'; ++part) {
            if (used == line.size()) {
                write_translated(STDERR_FILENO, line.data(), used);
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
    write_translated(STDERR_FILENO, line.data(), used);
}

void set_program_name(const char* name) { program_name_for_errors = name; }

void flush_output() {
    flush(standard_output);
    flush(standard_error);
}

void exit_program(int status) {
    flush_output();
    std::exit(status);
}

} // namespace platform
