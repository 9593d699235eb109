/*
 * Expands a printf-like format into a sink, passing on literal text and converted values in pieces
 * rather than character by character. Each conversion first reads flags and width, then sets text,
 * size and negative, and a shared tail adds padding and sign. Numbers are built in a local buffer,
 * so nothing is allocated.
 */
#include "platform/format.h"

#include <array>
#include <cstring>

namespace platform {

namespace {

// Writes the fill in pieces of up to 32 characters: a count of 70 goes out as 32, 32 and 6.
void pad(format_sink& sink, char c, std::size_t count) {
    constexpr std::size_t piece = 32;
    static constexpr std::array<char, piece> spaces = [] {
        std::array<char, piece> a{};
        a.fill(' ');
        return a;
    }();
    static constexpr std::array<char, piece> zeros = [] {
        std::array<char, piece> a{};
        a.fill('0');
        return a;
    }();
    const char* fill = c == '0' ? zeros.data() : spaces.data();
    while (count > 0) {
        const std::size_t n = count < piece ? count : piece;
        sink.write(fill, n);
        count -= n;
    }
}

} // namespace

void format(format_sink& sink, const char* format, va_list args) {
    const char* f = format;
    while (*f != '\0') {
        // The text up to the next conversion, in one piece.
        const char* percent = std::strchr(f, '%');
        const std::size_t literal = percent != nullptr ? static_cast<std::size_t>(percent - f) : std::strlen(f);
        if (literal > 0) sink.write(f, literal);
        if (percent == nullptr) return;
        f = percent + 1;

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
            // A negative width means left alignment: -5 gives width 5. Negating as unsigned also
            // gives the right magnitude for INT_MIN, which an int cannot hold.
            width = w < 0 ? 0U - static_cast<unsigned>(w) : static_cast<unsigned>(w);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<std::size_t>(*f++ - '0');
        }

        // Holds one converted number; the longest, a 64-bit value in decimal, takes 20 digits.
        std::array<char, 24> digits{};
        const char* text = digits.data();
        std::size_t size = 0;
        bool negative = false;
        auto convert = [&](unsigned long value, unsigned base) {
            char* p = digits.data() + digits.size();
            // Digits come out lowest first, so they are stored backwards from the end. The test
            // comes last so that zero still yields "0".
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
            sink.write("%", 1);
            ++f;
            // Resumes the outer loop, skipping the padding below.
            continue;
        default:
            // Not a conversion this program uses: shown as written.
            sink.write("%", 1);
            // The format ended right after the '%' or its flags; stepping on would pass the
            // terminating NUL.
            if (*f == '\0') return;
            sink.write(f, 1);
            ++f;
            continue;
        }
        ++f;
        // The sign counts towards the width but is kept out of text, so that zeros can go between
        // it and the digits. For "%05d" and -42, total is 3 and fill is 2, giving "-0042"; "%5d"
        // gives "  -42". Left alignment overrides the zero flag and pads with spaces at the end.
        const std::size_t total = size + (negative ? 1 : 0);
        const std::size_t fill = width > total ? width - total : 0;
        if (!left && !zero) pad(sink, ' ', fill);
        if (negative) sink.write("-", 1);
        if (!left && zero) pad(sink, '0', fill);
        sink.write(text, size);
        if (left) pad(sink, ' ', fill);
    }
}

} // namespace platform
