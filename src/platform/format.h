// The program's formatter: the subset of printf's formats that hashpin's
// messages use. Flags '-' and '0', a width (digits or '*'), and the
// conversions c, s, d, u, x and %%. A conversion it does not know is written
// as it stands. A null string is written as "(null)".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// Where formatted text goes, a piece at a time.
class format_sink {
public:
    virtual void write(const char* text, std::size_t size) = 0;

protected:
    format_sink() = default;
    ~format_sink() = default;
    format_sink(const format_sink&) = default;
    format_sink& operator=(const format_sink&) = default;
};

void format(format_sink& sink, const char* format, va_list args);

} // namespace platform
