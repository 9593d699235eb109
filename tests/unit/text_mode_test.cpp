// Reading through the platform layer: text mode's CR LF and Ctrl-Z rules on
// files, pipes and terminals, binary mode, and the error indicator.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/join/join.h"
#include "platform/text_mode.h"
#include "stream_fixture.h"
#include "text_model.h"

namespace platform {
// How the tests name a variant of the join.
void PrintTo(join_variant variant, std::ostream* os) {
    constexpr const char* names[] = {"portable", "sse2", "ssse3",           "avx2",
                                     "avx512",   "neon", "avx512_emulated", "neon_emulated"};
    *os << names[static_cast<int>(variant)];
}
} // namespace platform

namespace {

using platform::open_mode;

std::string read_all(platform::input_stream* s, std::size_t piece) {
    std::string out;
    std::vector<char> buffer(piece);
    std::size_t n = 0;
    while ((n = platform::read_input(buffer.data(), piece, s)) > 0) out.append(buffer.data(), n);
    return out;
}

std::string read_lines(platform::input_stream* s, std::size_t size) {
    std::string out;
    std::vector<char> buffer(size);
    std::size_t n = 0;
    while ((n = platform::read_line(buffer.data(), size, s)) > 0) {
        EXPECT_LE(n, size - 1);
        EXPECT_EQ(buffer[n], '\0');
        const std::string line(buffer.data(), n);
        // A piece ends at its first LF or at the size limit.
        EXPECT_TRUE(line.find('\n') == std::string::npos || line.find('\n') == n - 1) << line;
        out += line;
    }
    return out;
}

struct text_case {
    const char* name;
    std::string raw;
    std::string text; // delivered in text mode
};

const std::vector<text_case> text_cases = {
    {"empty", "", ""},
    {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
    {"only pairs", "\r\n\r\n\r\n", "\n\n\n"},
    {"lone CR stays", "a\rb", "a\rb"},
    {"CR as the last byte stays", "ab\r", "ab\r"},
    {"CR CR LF", "\r\r\n", "\r\n"},
    {"LF CR", "\n\r", "\n\r"},
    {"Ctrl-Z ends the data",
     std::string("ab\x1a"
                 "cd\r\n",
                 7),
     "ab"},
    {"Ctrl-Z first",
     std::string("\x1a"
                 "abc",
                 4),
     ""},
    {"CR before Ctrl-Z is the last byte", std::string("a\r\x1a\n", 4), "a\r"},
    {"NUL bytes are data", std::string("a\0\r\n\0", 5), std::string("a\0\n\0", 4)},
    {"bytes above 127", "\xff\xfe\r\n\x80", "\xff\xfe\n\x80"},
};

TEST(text_mode, rules_hold_for_every_read_size) {
    for (const auto& c : text_cases) {
        for (const std::size_t max_read : {1U, 2U, 3U, 5U, 65536U}) {
            for (const std::size_t piece : {1U, 2U, 1024U}) {
                SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(max_read) + ", pieces of " +
                             std::to_string(piece));
                auto* s = stream_over(c.raw, open_mode::text, max_read);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(read_all(s, piece), c.text);
                EXPECT_FALSE(platform::input_error(s));
                platform::close_input(s);

                auto* b = stream_over(c.raw, open_mode::binary, max_read);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(read_all(b, piece), c.raw);
                platform::close_input(b);
            }
        }
    }
}

using variant = platform::join_variant;

// Why this build or processor has no such variant of the CR LF join, or null
// when it has it: asked of the processor here rather than of the code under
// test. The emulated variants run on any processor, where SIMDe was found.
const char* missing_join(variant level) {
    if (level == variant::portable) return nullptr;
    if (level == variant::avx512_emulated || level == variant::neon_emulated) {
#if defined(HASHPIN_JOIN_EMULATION)
        return nullptr;
#else
        return "SIMDe was not found when this build was configured (install libsimde-dev)";
#endif
    }
#if defined(HASHPIN_PORTABLE_JOIN)
    return "this build has the portable join alone (HASHPIN_PORTABLE_JOIN)";
#elif defined(__x86_64__) || defined(__i386__)
    switch (level) {
    case variant::ssse3:
        return __builtin_cpu_supports("ssse3") ? nullptr : "the processor lacks SSSE3";
    case variant::avx2:
        return __builtin_cpu_supports("avx2") ? nullptr : "the processor lacks AVX2";
    case variant::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
                       __builtin_cpu_supports("popcnt")
                   ? nullptr
                   : "the processor lacks AVX-512 with VBMI2, or POPCNT";
    case variant::neon:
        return "a 64-bit ARM variant, and this is not a 64-bit ARM processor";
    default:
        return nullptr; // every x86-64 has SSE2
    }
#elif defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return level == variant::neon ? nullptr : "an x86 variant, and this is not an x86 processor";
#elif defined(__aarch64__)
    return level == variant::neon ? "the NEON variant is built for little-endian processors alone"
                                  : "an x86 variant, and this is not an x86 processor";
#else
    return level == variant::neon ? "a 64-bit ARM variant, and this is not a 64-bit ARM processor"
                                  : "an x86 variant, and this is not an x86 processor";
#endif
}

// Whether what was read is what the model delivers; if not, where the two
// first part, with a few bytes around it. (GoogleTest's own message for two
// strings is a diff that takes time and memory quadratic in their length:
// for data of 200,000 bytes, more memory than a machine has.)
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const auto at = static_cast<std::size_t>(g - got.begin());
    const std::size_t from = at > 8 ? at - 8 : 0;
    return ::testing::AssertionFailure() << "read " << got.size() << " bytes, the model " << want.size()
                                         << "; first difference at byte " << at << ": read "
                                         << ::testing::PrintToString(got.substr(from, 24)) << ", the model "
                                         << ::testing::PrintToString(want.substr(from, 24));
}

class join_variant : public ::testing::TestWithParam<variant> {};

// Pairs, lone CRs and a late Ctrl-Z at every position relative to the
// boundaries between reads and between the scan's 64-byte blocks, against
// the byte-at-a-time rules, with each variant of the join.
TEST_P(join_variant, matches_the_rules_on_cr_dense_data) {
    const platform::join_limit limit(platform::join_only(GetParam()));
    if (const char* why = missing_join(GetParam())) {
        EXPECT_NE(limit.variant(), GetParam()) << "the join runs a variant that is not there";
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(limit.variant(), GetParam()) << "the join does not run a variant that is there";
    std::mt19937 random(12345);
    const char alphabet[] = {'\r', '\r', '\n', 'x', '\x1a'};
    for (int round = 0; round < 200; ++round) {
        std::string raw;
        // Short data against short reads; long data against long reads.
        const bool long_data = round % 4 == 0;
        const std::size_t length = long_data ? random() % 200000 : random() % 300;
        // Dense or sparse pairs; Ctrl-Z rarely, so that most data runs long before it.
        const unsigned sparse = long_data ? 1U << (random() % 10) : 1U;
        const unsigned ctrl_z_odds = long_data ? 1000000U : 100U;
        for (std::size_t i = 0; i < length; ++i) {
            if (random() % ctrl_z_odds == 0) {
                raw += alphabet[4];
            } else {
                raw += random() % sparse != 0 ? 'y' : alphabet[random() % 4];
            }
        }
        const std::size_t max_read = long_data ? 1 + random() % 70000 : 1 + random() % 70;
        SCOPED_TRACE("round " + std::to_string(round));
        auto* s = stream_over(raw, open_mode::text, max_read);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(same_bytes(read_all(s, 1 + random() % 50), text_mode_model(raw)));
        platform::close_input(s);

        auto* l = stream_over(raw, open_mode::text, max_read);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(same_bytes(read_lines(l, 2 + random() % 40), text_mode_model(raw)));
        platform::close_input(l);
    }
}

// The join's contract, held to directly: at every length up to a few blocks
// and every position against a 64-byte boundary, the result lies within the
// room in front and the data, and the room behind is left as it was. That
// room begins with an LF, so that a variant that took a CR at the end of the
// data and the LF behind it for a pair would show, then a Ctrl-Z, which is
// not the data's, and no two of its bytes next to each other are the same, so
// that bytes moved down over it would.
TEST_P(join_variant, writes_nothing_at_or_past_the_data) {
    const platform::join_limit limit(platform::join_only(GetParam()));
    if (const char* why = missing_join(GetParam())) GTEST_SKIP() << why;
    ASSERT_EQ(limit.variant(), GetParam());
    constexpr std::size_t longest = 4 * platform::join_block + 3;
    constexpr std::size_t before = platform::join_room_before;
    constexpr std::size_t after = platform::join_room_after;
    std::mt19937 random(2024);
    const char alphabet[] = {'\r', '\r', '\n', 'x'};
    std::vector<unsigned char> buffer(before + platform::join_block + longest + after);
    std::vector<unsigned char> behind(after);
    for (std::size_t k = 0; k < after; ++k) behind[k] = k == 0 ? '\n' : static_cast<unsigned char>(0x80 + k);
    behind[1] = 0x1A;
    for (std::size_t length = 1; length <= longest; ++length) {
        for (const std::size_t offset : {0U, 1U, 31U, 63U}) {
            std::string raw;
            for (std::size_t i = 0; i < length; ++i) raw += alphabet[random() % 4];
            if (random() % 2 == 0) raw.back() = '\r';
            unsigned char* const begin = buffer.data() + before + offset;
            unsigned char* const stop = begin + length;
            std::copy(raw.begin(), raw.end(), begin);
            std::copy(behind.begin(), behind.end(), stop);
            SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset));
            const platform::joined_text joined = platform::join_text(begin, stop);
            EXPECT_EQ(joined.ctrl_z, nullptr);
            ASSERT_GE(joined.text.begin, begin - before);
            ASSERT_LE(joined.text.begin, joined.text.end);
            ASSERT_LE(joined.text.end, stop);
            EXPECT_TRUE(same_bytes(std::string(joined.text.begin, joined.text.end), text_mode_model(raw)));
            EXPECT_TRUE(std::equal(behind.begin(), behind.end(), stop)) << "the join wrote behind the data";
        }
    }
}

// The first Ctrl-Z ends the data, found in the join's own pass: at every
// position of data up to a few blocks long (so at every position of a
// 64-byte block, and as the first and the last byte of the data), with and
// without a CR right before it (which stays a CR) and with more pairs and
// Ctrl-Zs before and after it, the join reports where it is, delivers the
// text before it and writes nothing at or past it.
TEST_P(join_variant, ends_at_the_first_ctrl_z) {
    const platform::join_limit limit(platform::join_only(GetParam()));
    if (const char* why = missing_join(GetParam())) GTEST_SKIP() << why;
    ASSERT_EQ(limit.variant(), GetParam());
    constexpr std::size_t longest = 3 * platform::join_block + 2;
    constexpr std::size_t before = platform::join_room_before;
    constexpr std::size_t after = platform::join_room_after;
    std::mt19937 random(1026);
    const char before_z[] = {'\r', '\r', '\n', 'x'};
    const char after_z[] = {'\r', '\n', 'x', '\x1a'};
    std::vector<unsigned char> buffer(before + platform::join_block + longest + after);
    for (std::size_t length = 1; length <= longest; ++length) {
        for (const std::size_t offset : {0U, 63U}) {
            for (std::size_t z = 0; z < length; ++z) {
                for (const bool cr_before : {false, true}) {
                    if (cr_before && z == 0) continue;
                    std::string raw;
                    for (std::size_t i = 0; i < length; ++i)
                        raw += i < z ? before_z[random() % 4] : after_z[random() % 4];
                    raw[z] = '\x1a';
                    if (cr_before) raw[z - 1] = '\r';
                    unsigned char* const begin = buffer.data() + before + offset;
                    unsigned char* const stop = begin + length;
                    std::copy(raw.begin(), raw.end(), begin);
                    std::fill(stop, stop + after, static_cast<unsigned char>('\n'));
                    const std::vector<unsigned char> from_z(begin + z, stop + after);
                    SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset) +
                                 ", Ctrl-Z at " + std::to_string(z) + (cr_before ? " after a CR" : ""));
                    const platform::joined_text joined = platform::join_text(begin, stop);
                    ASSERT_EQ(joined.ctrl_z, begin + z);
                    ASSERT_GE(joined.text.begin, begin - before);
                    ASSERT_LE(joined.text.begin, joined.text.end);
                    ASSERT_LE(joined.text.end, begin + z);
                    ASSERT_TRUE(same_bytes(std::string(joined.text.begin, joined.text.end), text_mode_model(raw)));
                    ASSERT_TRUE(std::equal(from_z.begin(), from_z.end(), begin + z))
                        << "the join wrote at or past the Ctrl-Z";
                }
            }
        }
    }
}

std::string join_name(const ::testing::TestParamInfo<variant>& info) { return ::testing::PrintToString(info.param); }

INSTANTIATE_TEST_SUITE_P(text_mode, join_variant,
                         ::testing::Values(variant::portable, variant::sse2, variant::ssse3, variant::avx2,
                                           variant::avx512, variant::neon, variant::avx512_emulated,
                                           variant::neon_emulated),
                         join_name);

// Text mode's rules on one chunk, apart from any stream: what a CR held back
// from the last chunk becomes, which CR is held back for the next, and where
// a Ctrl-Z cuts.
TEST(text_mode, one_chunk_at_a_time) {
    using platform::ctrl_z_at;
    struct chunk_case {
        std::string raw;
        bool held_before;
        std::string text;
        bool held_after;
        ctrl_z_at ctrl_z;
    };
    const chunk_case cases[] = {
        {"a\r\nb", false, "a\nb", false, ctrl_z_at::nowhere},  {"ab\r", false, "ab", true, ctrl_z_at::nowhere},
        {"\nx", true, "\nx", false, ctrl_z_at::nowhere},       {"x", true, "\rx", false, ctrl_z_at::nowhere},
        {"\r", true, "\r", true, ctrl_z_at::nowhere},          {"\r\r\n", false, "\r\n", false, ctrl_z_at::nowhere},
        {"a\r\x1a\nb", false, "a\r", false, ctrl_z_at::later}, {"a\x1a\x1a", false, "a", false, ctrl_z_at::later},
        {"\x1a\n", true, "\r", false, ctrl_z_at::first_byte},  {"\x1a", false, "", false, ctrl_z_at::first_byte},
    };
    for (const chunk_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raw) + (c.held_before ? " after a held CR" : ""));
        std::vector<unsigned char> buffer(platform::text_room_before + c.raw.size() + platform::text_room_after, 'x');
        unsigned char* const begin = buffer.data() + platform::text_room_before;
        std::copy(c.raw.begin(), c.raw.end(), begin);
        bool held = c.held_before;
        const platform::text_chunk got = platform::text_from_chunk(begin, begin + c.raw.size(), held);
        EXPECT_EQ(std::string(got.text.begin, got.text.end), c.text);
        EXPECT_EQ(held, c.held_after);
        EXPECT_EQ(got.ctrl_z, c.ctrl_z);
    }
    // A Ctrl-Z at every position of a chunk of a few blocks, after a held CR
    // or not, and right after a CR or not: the text before it, that CR kept
    // (neither joined nor held back), and where it was.
    for (std::size_t length = 1; length <= 3 * platform::join_block; ++length) {
        for (std::size_t z = 0; z < length; ++z) {
            for (const bool held_before : {false, true}) {
                std::string raw(length, 'x');
                for (std::size_t i = 0; i < length; i += 3) raw[i] = '\r';
                for (std::size_t i = 1; i < length; i += 3) raw[i] = '\n';
                raw[z] = '\x1a';
                if (z > 0) raw[z - 1] = '\r';
                std::vector<unsigned char> buffer(platform::text_room_before + length + platform::text_room_after);
                unsigned char* const begin = buffer.data() + platform::text_room_before;
                std::copy(raw.begin(), raw.end(), begin);
                bool held = held_before;
                const platform::text_chunk got = platform::text_from_chunk(begin, begin + length, held);
                ASSERT_EQ(std::string(got.text.begin, got.text.end), text_mode_model((held_before ? "\r" : "") + raw))
                    << "length " << length << ", Ctrl-Z at " << z << (held_before ? " after a held CR" : "");
                ASSERT_FALSE(held);
                ASSERT_EQ(got.ctrl_z, z == 0 ? ctrl_z_at::first_byte : ctrl_z_at::later);
            }
        }
    }
    // At the end of the data a held CR is delivered as it is, once.
    unsigned char at = 0;
    bool held = true;
    platform::byte_range last = platform::text_at_end(&at, held);
    EXPECT_EQ(std::string(last.begin, last.end), "\r");
    EXPECT_FALSE(held);
    last = platform::text_at_end(&at, held);
    EXPECT_EQ(last.begin, last.end);
}

TEST(text_mode, ctrl_z_ends_a_file_for_good) {
    // Ctrl-Z lands in a later read than the data before it, and the data after
    // it spans many reads.
    const std::string raw = std::string(100, 'a') + '\x1a' + std::string(200000, 'b');
    auto* s = stream_over(raw, open_mode::text, 64);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s, 1024), std::string(100, 'a'));
    char c = 0;
    EXPECT_EQ(platform::read_input(&c, 1, s), 0U);
    platform::close_input(s);
}

TEST(text_mode, pipe_delivers_the_same) {
    int fds[2];
    ASSERT_EQ(test_fd::make_pipe(fds), 0);
    const std::string raw = std::string("one\r\ntwo\rthree\r") + '\x1a' + "four\r\n";
    ASSERT_TRUE(test_fd::write_all(fds[1], raw));
    test_fd::close(fds[1]);
    auto* s = platform::attach_input(fds[0], open_mode::text, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s, 3), "one\ntwo\rthree\r");
    platform::close_input(s);
}

TEST(text_mode, read_lines_in_pieces) {
    const std::string raw = "short\r\n" + std::string(10, 'x') + "\r\nlast";
    auto* s = stream_over(raw, open_mode::text, 3);
    ASSERT_NE(s, nullptr);
    char buffer[8];
    std::vector<std::string> lines;
    std::size_t n = 0;
    while ((n = platform::read_line(buffer, sizeof buffer, s)) > 0) lines.emplace_back(buffer, n);
    EXPECT_EQ(lines, (std::vector<std::string>{"short\n", "xxxxxxx", "xxx\n", "last"}));
    platform::close_input(s);
}

TEST(text_mode, read_error_sets_the_indicator) {
    const int fd = test_fd::unreadable();
    ASSERT_GE(fd, 0);
    auto* s = platform::attach_input(fd, open_mode::text, 65536);
    ASSERT_NE(s, nullptr);
    char buffer[16];
    EXPECT_EQ(platform::read_input(buffer, sizeof buffer, s), 0U);
    EXPECT_TRUE(platform::input_error(s));
    EXPECT_EQ(platform::read_line(buffer, sizeof buffer, s), 0U);
    platform::close_input(s);
}

TEST(text_mode, opening_refuses_directories_and_wildcards) {
    struct open_case {
        std::string name;
        int error;
    };
    // Every failure comes down to one of four causes.
    for (const auto& c : {open_case{"/", EACCES}, open_case{".", EACCES}, open_case{"*", EINVAL},
                          open_case{"/etc/host?", EINVAL}, open_case{"/no/such/file", ENOENT}, open_case{"", ENOENT},
                          open_case{"/proc/self/exe/x", ENOENT}, open_case{std::string(256, 'n'), ENOENT}}) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(platform::open_input(c.name.c_str(), open_mode::text), nullptr);
        EXPECT_EQ(errno, c.error);
    }
}

// A terminal, through a pseudo-terminal: each line is one read. Ctrl-Z cuts
// only the read it is in; a read that begins with it is the end of the file.
TEST(text_mode, terminal_ctrl_z_ends_only_its_read) {
#if defined(_WIN32)
    GTEST_SKIP() << "not on Windows: typing on a terminal needs a pseudo-terminal";
#else
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHO | IEXTEN);
    mode.c_lflag |= ICANON;
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

    const std::string typed = std::string("abc\x1a"
                                          "def\n") +
                              "gh\r\n" + "\x1a\n" + "never\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    auto* s = platform::attach_input(slave, open_mode::text, 65536);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s, 1024), "abcgh\n");
    EXPECT_FALSE(platform::input_error(s));
    platform::close_input(s);
    close(master);
#endif
}

} // namespace
