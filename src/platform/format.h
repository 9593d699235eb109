// The program's formatter: the subset of printf's formats that hashpin's
// messages use. Flags '-' and '0', a width (digits or '*'), and the
// conversions c, s, d, x and %%. A conversion it does not know is written
// as it stands. A null string is written as "(null)". Marked as printf-like,
// so that the compiler checks every format that reaches it.
//
// It writes into any sink that has put(char) and put(const char*, size); as a
// template, it costs no call per character on the program's output path.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace platform {

namespace format_detail {

// The digits of value in the given base, written backwards from end; returns
// where they begin.
template <unsigned base>
char* digits_of(unsigned long long value, char* end) {
    do {
        *--end = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return end;
}

template <typename Sink>
void pad(Sink& sink, char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sink.put(c);
}

} // namespace format_detail

template <typename Sink>
[[gnu::format(printf, 2, 0)]] void format(Sink& sink, const char* format, va_list args) {
    using format_detail::digits_of;
    using format_detail::pad;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            sink.put(*f);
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

        std::array<char, 24> digits; // filled before it is read
        char* const digits_end = digits.data() + digits.size();
        const char* text = digits.data();
        std::size_t size = 0;
        bool negative = false;
        switch (*f) {
        case 'c':
            // Read through text, which points at digits.
            // cppcheck-suppress unreadVariable
            digits[0] = static_cast<char>(va_arg(args, int));
            size = 1;
            break;
        case 's':
            text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            size = std::strlen(text);
            break;
        case 'd': {
            // Widened first: the magnitude of INT_MIN does not fit in an int,
            // nor in a long where long is 32 bits (Windows).
            const long long value = va_arg(args, int);
            negative = value < 0;
            text = digits_of<10>(static_cast<unsigned long long>(negative ? -value : value), digits_end);
            size = static_cast<std::size_t>(digits_end - text);
            break;
        }
        case 'x':
            text = digits_of<16>(va_arg(args, unsigned), digits_end);
            size = static_cast<std::size_t>(digits_end - text);
            break;
        case '%':
            sink.put('%');
            continue;
        default:
            // Not a conversion this program uses: shown as written.
            sink.put('%');
            if (*f == '\0') return;
            sink.put(*f);
            continue;
        }
        const std::size_t total = size + (negative ? 1 : 0);
        const std::size_t fill = width > total ? width - total : 0;
        if (!left && !zero) pad(sink, ' ', fill);
        if (negative) sink.put('-');
        if (!left && zero) pad(sink, '0', fill);
        sink.put(text, size);
        if (left) pad(sink, ' ', fill);
    }
}

} // namespace platform
