// The program's formatter against the C library's snprintf, on the formats
// that hashpin's messages use and the corners of their flags and widths.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/format.h"

namespace {

struct string_sink {
    std::string text;
    void put(char c) { text += c; }
    void put(const char* more, std::size_t size) { text.append(more, size); }
};

// The format is the case under test, a variable by design; some cases are
// formats that printf does not know, or arguments it leaves undefined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string ours(const char* format, ...) {
    string_sink sink;
    va_list args;
    va_start(args, format);
    platform::format(sink, format, args);
    va_end(args);
    return sink.text;
}

template <typename... Args>
void same_as_snprintf(const char* format, Args... args) {
    std::string expected(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, args...)) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), format, args...);
    expected.pop_back();
    EXPECT_EQ(ours(format, args...), expected) << "format \"" << format << "\"";
}
#pragma GCC diagnostic pop

TEST(format, matches_snprintf) {
    const std::string long_name(5000, 'n');
    // The program's own formats.
    same_as_snprintf("%s: can't open %s\n", "hashpin", "a name with spaces");
    same_as_snprintf("%s%s%c\n", "hashpin", ": illegal option -- ", 'x');
    same_as_snprintf("%s%s%c\n", "hashpin", ": illegal option -- ", static_cast<char>(0xE9));
    same_as_snprintf("%02x", 0U);
    same_as_snprintf("%02x", 0xAU);
    same_as_snprintf("%02x", 0xFFU);
    same_as_snprintf(" %c%s\n", '*', "file");
    same_as_snprintf("%-*s ", 14, "a");
    same_as_snprintf("%-*s ", 14, "exactly-14-chr");
    same_as_snprintf("%-*s ", 14, long_name.c_str());
    same_as_snprintf("%s: %d of %d file(s) failed MD5 check\n", "hashpin", 3, 12);
    same_as_snprintf("%s: unrecognized line: %s", "hashpin", "");
    // Flags, widths and conversions around them.
    same_as_snprintf("%5d|%-5d|%05d|%d", 42, 42, 42, -42);
    same_as_snprintf("%6d|%-6d|%06d", -42, -42, -42);
    same_as_snprintf("%d %d %d", 0, INT_MAX, INT_MIN);
    same_as_snprintf("%x %x", 0U, UINT_MAX);
    same_as_snprintf("%8x|%-8x|%08x|%1x", 0xBEEFU, 0xBEEFU, 0xBEEFU, 0xBEEFU);
    same_as_snprintf("%*d|%*d", 6, 7, -6, 7);
    same_as_snprintf("%-*s|%*s", -3, "ab", -4, "ab");
    same_as_snprintf("%3c|%-3c|", 'q', 'q');
    same_as_snprintf("%40s|%-40s|", "x", "y");
    same_as_snprintf("100%% sure, %s", "no args after");
    same_as_snprintf("no conversion at all");
    same_as_snprintf("%s", long_name.c_str());
}

// What the C library leaves undefined: the formatter's own choices.
TEST(format, its_own_choices) {
    EXPECT_EQ(ours("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(ours("a %q b"), "a %q b");
    // Unsigned decimal serves no message: not a conversion of this formatter.
    EXPECT_EQ(ours("a %u b", 7U), "a %u b");
    EXPECT_EQ(ours("ends in %"), "ends in %");
}

} // namespace
