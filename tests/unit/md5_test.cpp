// The engine against RFC 1321's test suite and the padding boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "digest/md5.h"
#include "digest/md5_variants.h"

// How the tests name a block loop of the engine.
void PrintTo(md5_variant variant, std::ostream* os) { *os << (variant == md5_variant::bmi1 ? "bmi1" : "plain"); }

namespace {

std::string hex(const md5_digest& digest) {
    std::string out;
    for (const auto byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

std::string md5_of_pieces(std::string_view data, std::size_t piece) {
    md5_context context;
    md5_init(context);
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        md5_update(context, reinterpret_cast<const std::uint8_t*>(data.data() + at), static_cast<std::uint32_t>(n));
    }
    md5_digest digest;
    md5_final(digest, context);
    return hex(digest);
}

std::string md5_of(std::string_view data) { return md5_of_pieces(data, data.size() == 0 ? 1 : data.size()); }

struct vector_case {
    std::string message;
    const char* digest;
};

// RFC 1321, appendix A.5, plus the lengths around the padding boundaries
// (55 bytes: one closing block; 56 and 63: two; 64: a full block first).
const std::vector<vector_case> vectors = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

// Why this build or processor has no such block loop, or null when it has
// it: asked of the processor here rather than of the code under test.
const char* missing_block_loop(md5_variant variant) {
    if (variant == md5_variant::plain) return nullptr;
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("bmi") ? nullptr : "the processor lacks BMI1";
#else
    return "an x86 block loop, and this is not an x86 processor";
#endif
}

// Each block loop, where the processor has it, and the plain one in its
// place where it does not.
class md5_blocks : public ::testing::TestWithParam<md5_variant> {
protected:
    void SetUp() override {
        if (const char* why = missing_block_loop(GetParam())) {
            EXPECT_NE(limit_.variant(), GetParam()) << "the engine runs a block loop that is not there";
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(limit_.variant(), GetParam()) << "the engine does not run a block loop that is there";
    }

private:
    md5_limit limit_{md5_only(GetParam())};
};

TEST_P(md5_blocks, known_digests_in_any_split) {
    for (const auto& v : vectors) {
        SCOPED_TRACE("length " + std::to_string(v.message.size()));
        EXPECT_EQ(md5_of(v.message), v.digest);
        for (const std::size_t piece : {1U, 3U, 63U, 64U, 65U}) EXPECT_EQ(md5_of_pieces(v.message, piece), v.digest);
    }
}

TEST_P(md5_blocks, pieces_straddling_blocks_match_one_call) {
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
    // (The digest was computed once with md5sum, of the same bytes.)
    const std::string whole = "d599bdb011acc3f06ab1190bca6ca55a";
    EXPECT_EQ(md5_of(data), whole);
    for (const std::size_t piece : {1U, 7U, 60U, 100U, 1024U, 4999U}) EXPECT_EQ(md5_of_pieces(data, piece), whole);
}

std::string variant_name(const ::testing::TestParamInfo<md5_variant>& info) {
    return ::testing::PrintToString(info.param);
}
INSTANTIATE_TEST_SUITE_P(md5, md5_blocks, ::testing::Values(md5_variant::plain, md5_variant::bmi1), variant_name);

TEST(md5, zero_length_update_changes_nothing) {
    md5_context context;
    md5_init(context);
    md5_update(context, reinterpret_cast<const std::uint8_t*>("ab"), 2);
    md5_update(context, nullptr, 0);
    md5_update(context, reinterpret_cast<const std::uint8_t*>("c"), 1);
    md5_update(context, nullptr, 0);
    md5_digest digest;
    md5_final(digest, context);
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// The bit count's low word wraps after 2^29 bytes; reaching that point by
// hashing would take half a gigabyte, so the context is set just short of it.
TEST(md5, bit_count_carries_into_the_high_word) {
    md5_context context;
    md5_init(context);
    context.bit_count[0] = 0xFFFFFE00U; // 2^29 - 64 bytes fed, block empty
    const std::vector<std::uint8_t> block(64, 'x');
    md5_update(context, block.data(), 64);
    EXPECT_EQ(context.bit_count[0], 0U);
    EXPECT_EQ(context.bit_count[1], 1U);

    // The same wrap from a part-filled block.
    md5_context big;
    md5_init(big);
    big.bit_count[0] = 0xFFFFFFF8U; // one byte short of 2^29 bytes
    md5_update(big, block.data(), 1);
    EXPECT_EQ(big.bit_count[0], 0U);
    EXPECT_EQ(big.bit_count[1], 1U);
}

// size bytes of zeros, from the system rather than the heap: pages that are
// only read cost no memory where the system maps them all to its one page of
// zeros (Linux, unless the kernel is told not to).
struct zero_bytes {
    explicit zero_bytes(std::size_t size) : size_(size) {
#if defined(_WIN32)
        data_ = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
#else
        data_ = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (data_ == MAP_FAILED) data_ = nullptr;
#endif
    }
    ~zero_bytes() {
        if (data_ == nullptr) return;
#if defined(_WIN32)
        VirtualFree(data_, 0, MEM_RELEASE);
#else
        munmap(data_, size_);
#endif
    }
    zero_bytes(const zero_bytes&) = delete;
    zero_bytes& operator=(const zero_bytes&) = delete;
    [[nodiscard]] const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }

private:
    std::size_t size_;
    void* data_ = nullptr;
};

// One update of 512 MiB or more: eight times its length needs more than 32
// bits, and the bits above them go to the high word of the count. (The
// digest was computed once with md5sum, of as many zero bytes from /dev/zero.)
TEST(md5, one_update_of_512_mib_or_more) {
    const std::uint32_t length = (std::uint32_t{1} << 29) + 5;
    const zero_bytes zeros(length);
    ASSERT_NE(zeros.data(), nullptr) << "no room for " << length << " bytes of address space";
    md5_context context;
    md5_init(context);
    md5_update(context, zeros.data(), length);
    EXPECT_EQ(context.bit_count[0], 40U);
    EXPECT_EQ(context.bit_count[1], 1U);
    md5_digest digest;
    md5_final(digest, context);
    EXPECT_EQ(hex(digest), "53f83c490b7435d7e205466bfd984882");
}

// The closing block ends with the message length in bits, low word then high
// word, each least significant byte first. Messages of 4 GiB and more, whose
// high word is not 0, are set up by the bit count alone; the expected digest
// comes from feeding the same closing bytes through md5_update by hand.
TEST(md5, closing_block_carries_both_words_of_the_length) {
    struct length_case {
        std::uint32_t low;
        std::uint32_t high;
    };
    for (const auto& c :
         {length_case{0x18U, 1U}, length_case{0x1C0U, 0x12345678U}, length_case{0xFFFFFFF8U, 0xFFFFFFFFU},
          length_case{0x200U, 0x80000000U}, length_case{0x1F8U, 0U}}) {
        SCOPED_TRACE(std::to_string(c.high) + ":" + std::to_string(c.low));
        md5_context context;
        md5_init(context);
        context.bit_count[0] = c.low;
        context.bit_count[1] = c.high;
        const std::size_t fill = (c.low >> 3) % 64;
        for (std::size_t k = 0; k < fill; ++k) context.block[k] = static_cast<std::uint8_t>('a' + k % 26);

        md5_context by_hand = context;
        std::vector<std::uint8_t> closing = {0x80};
        while ((fill + closing.size()) % 64 != 56) closing.push_back(0);
        for (const std::uint32_t word : {c.low, c.high}) {
            for (int k = 0; k < 4; ++k) closing.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        }
        md5_update(by_hand, closing.data(), static_cast<std::uint32_t>(closing.size()));
        md5_digest expected;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expected[k] = static_cast<std::uint8_t>(by_hand.state[k / 4] >> (8 * (k % 4)));
        }

        md5_digest digest;
        md5_final(digest, context);
        EXPECT_EQ(hex(digest), hex(expected));
    }
}

} // namespace
