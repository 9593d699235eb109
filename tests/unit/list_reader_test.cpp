// The digest-list reader, one table row per kind of line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "checklist/checklist.h"
#include "stream_fixture.h"

namespace {

// Feeds small digest lists to read_list_line and compares the results, parsed digests, names and
// messages with a table. A row's bytes become a text-mode stream, from which read_all makes one
// call for each expected result and one more for the end. The table test reads each row twice: in
// the test process to check results, then under stderr_of to collect messages. Separate tests
// cover a list whose reads fail and the digit lookup hex_value.
const std::string digest_text = "900150983cd24fb0d6963f7d28e17f72";
// The bytes that digest_text spells, two digits to a byte: "90" gives 0x90. read_all expects them
// for any entry, so a row that yields an entry must use this digest.
const md5_digest digest_bytes = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};

struct read_result {
    list_line kind;
    std::string name; // checked for entries only
};

constexpr auto skip = list_line::skip;
constexpr auto text = list_line::text_entry;
constexpr auto binary = list_line::binary_entry;
constexpr auto unlisted = list_line::name_too_long;

struct list_case {
    const char* what;
    std::string list;                 // bytes of the list file, read in text mode
    // One element per call, not per line: an over-long line takes several. The final
    // list_line::end is left out because read_all expects it by itself.
    std::vector<read_result> results; // before the end
    std::string messages;
};

std::string n_chars(std::size_t n) { return std::string(n, 'n'); }
// This message ends in CR LF even when the list's last line has no LF. The "unrecognized line"
// message differs: it repeats the line with whatever ending it had, so a line cut off by the end
// of the list gives a message without one.
std::string too_long(const std::string& name) { return "hashpin: can't check " + name + ": name too long\r\n"; }

// Must stay above the table: objects in one source file are initialized in the order of their
// definitions, and the rows are built from this string.
const std::string d = digest_text;
// The boundary rows rest on two limits. A name may have 254 characters; one of 255 is reported and
// not listed. A line is read in pieces of at most 1023 bytes; digest and marker take 32 + 2 = 34,
// which leaves 989 for the name in the first piece. With 2500 name characters the line has 34 +
// 2500 + 1 = 2535 bytes, read as 1023, 1023 and 489, hence three results.
const std::vector<list_case> cases = {
    {"text entry", d + "  a.txt\r\n", {{text, "a.txt"}}, ""},
    {"binary entry", d + " *a.txt\r\n", {{binary, "a.txt"}}, ""},
    {"LF line ends too", d + "  a\n" + d + " *b\n", {{text, "a"}, {binary, "b"}}, ""},
    {"standard-input line", d + "\r\n", {{skip, ""}}, ""},
    {"empty line", "\r\n", {{skip, ""}}, ""},
    {"uppercase digits", "900150983CD24FB0D6963F7D28E17F72  a\n", {{skip, ""}}, ""},
    {"byte-order mark", "\xef\xbb\xbf" + d + "  a\n" + d + "  b\n", {{skip, ""}, {text, "b"}}, ""},
    {"leading space", " " + d + "  a\n", {{skip, ""}}, ""},
    {"31 digits", d.substr(0, 31) + "  a\n", {{skip, ""}}, ""},
    {"33rd digit", d + "0  a\n", {{skip, ""}}, ""},
    {"tab separator", d + "\t a\n", {{skip, ""}}, ""},
    {"one space, then the name", d + " a.txt\n", {{skip, ""}}, "hashpin: unrecognized line: " + d + " a.txt\r\n"},
    {"one space, then a star name", d + " *x\n", {{binary, "x"}}, ""},
    {"separator then line end", d + " \n", {{skip, ""}}, "hashpin: unrecognized line: " + d + " \r\n"},
    {"separator at the end of the list", d + " ", {{skip, ""}}, "hashpin: unrecognized line: " + d + " "},
    {"empty name", d + "  \n", {{skip, ""}}, ""},
    {"four spaces then a name", d + "    x\n", {{text, "  x"}}, ""},
    {"spaces and stars stay in the name", d + " * *a b* \n", {{binary, " *a b* "}}, ""},
    {"lone CR stays in the name", d + "  x\r\r\n", {{text, "x\r"}}, ""},
    {"name of 254", d + "  " + n_chars(254) + "\n", {{text, n_chars(254)}}, ""},
    {"name of 255", d + "  " + n_chars(255) + "\n", {{unlisted, ""}}, too_long(n_chars(255))},
    {"name of 300, binary", d + " *" + n_chars(300) + "\n", {{unlisted, ""}}, too_long(n_chars(300))},
    {"long name ending in CR", d + "  " + n_chars(254) + "\r\r\n", {{unlisted, ""}}, too_long(n_chars(254) + "\r")},
    {"NUL in a long name: skipped", d + "  " + n_chars(254) + std::string(1, '\0') + "\n", {{skip, ""}}, ""},
    {"long name after a bad marker: unrecognized",
     d + " +" + n_chars(300) + "\n",
     {{skip, ""}},
     "hashpin: unrecognized line: " + d + " +" + n_chars(300) + "\r\n"},
    {"last line without LF keeps its name", d + "  abc", {{text, "abc"}}, ""},
    {"last line of one character", d + " *a", {{binary, "a"}}, ""},
    {"last line of 254 without LF", d + "  " + n_chars(254), {{text, n_chars(254)}}, ""},
    {"last line of 255 without LF", d + "  " + n_chars(255), {{unlisted, ""}}, too_long(n_chars(255))},
    {"last line, nothing after the marker", d + "  ", {{skip, ""}}, ""},
    {"NUL in the name", d + "  a" + std::string(1, '\0') + "b\n" + d + "  c\n", {{skip, ""}, {text, "c"}}, ""},
    {"Ctrl-Z ends the list", d + "  a\n\x1a" + d + "  b\n", {{text, "a"}}, ""},
    // 1023 bytes: the first piece, reported with the name it holds; the rest reads as a line.
    {"over-long line in pieces",
     d + "  " + n_chars(1023 - 34) + d + "  tail\n",
     {{unlisted, ""}, {text, "tail"}},
     too_long(n_chars(1023 - 34))},
    {"over-long line, later pieces skipped",
     d + " *" + n_chars(2500) + "\n",
     {{unlisted, ""}, {skip, ""}, {skip, ""}},
     too_long(n_chars(1023 - 34))},
    {"over-long piece with a bad marker",
     d + " x" + n_chars(1023 - 34) + "more\n",
     {{skip, ""}, {skip, ""}},
     "hashpin: unrecognized line: " + d + " x" + n_chars(1023 - 34)},
};

// Without check it makes the same calls but compares no results, which suits the run under
// stderr_of: where that forks, a failed expectation in the child would not reach the test process.
void read_all(const list_case& c, bool check) {
    auto* list = stream_over(c.list, platform::open_mode::text);
    ASSERT_NE(list, nullptr);
    md5_digest digest{};
    char name[256];
    for (const auto& want : c.results) {
        // Refilled before each call so that a name left from the previous entry can't pass for a
        // new one, and so that any byte written for a non-entry shows: storing "ab" and its NUL
        // would leave 253 marks instead of 256.
        std::fill(std::begin(name), std::end(name), '#');
        const list_line kind = read_list_line(list, digest, name);
        if (!check) continue;
        EXPECT_EQ(kind, want.kind);
        if (kind == text || kind == binary) {
            EXPECT_EQ(digest, digest_bytes);
            // Building the string stops at the first NUL, so this also relies on the reader ending
            // the name; the rest of the array still holds marks.
            EXPECT_EQ(std::string(name), want.name);
        } else {
            EXPECT_EQ(std::count(std::begin(name), std::end(name), '#'), 256) << "name written for no entry";
        }
    }
    // One call past the row's results, so a row that lists too few of them fails here.
    const list_line last = read_list_line(list, digest, name);
    if (check) {
        EXPECT_EQ(last, list_line::end);
    }
    platform::close_input(list);
}

TEST(read_list_line, table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quietly([&] { read_all(c, true); });
        EXPECT_EQ(stderr_of([&] { read_all(c, false); }), c.messages);
    }
}

// A failed read gives the same result as a normal end of the list; only input_error tells them
// apart, and it has to be asked before the stream is closed.
TEST(read_list_line, list_read_error_is_the_end) {
    const int fd = test_fd::unreadable();
    ASSERT_GE(fd, 0);
    auto* list = platform::attach_input(fd, platform::open_mode::text, 65536);
    md5_digest digest{};
    char name[256];
    EXPECT_EQ(read_list_line(list, digest, name), list_line::end);
    EXPECT_TRUE(platform::input_error(list));
    platform::close_input(list);
}

TEST(hex_value, digits_and_lowercase_only) {
    // Every value's expectation from its place in the digits, not from ranges.
    constexpr std::string_view digits = "0123456789abcdef";
    // One slot for each argument from -128 to 255, stored at c + 128, since a byte above 127 may
    // arrive negative where char is signed. '0' (48) is at 176 and holds 0, 'a' (97) is at 225 and
    // holds 10, while 'A' (65) at 193 keeps -1.
    std::array<int, 384> want{};
    want.fill(-1);
    for (std::size_t v = 0; v < digits.size(); ++v)
        want[static_cast<unsigned char>(digits[v]) + 128] = static_cast<int>(v);
    for (int c = -128; c < 256; ++c) EXPECT_EQ(hex_value(c), want[static_cast<std::size_t>(c + 128)]) << c;
}

} // namespace
