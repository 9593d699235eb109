#include "digest/md5.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "digest/md5_variants.h"
#include "platform/cpu/cpu.h"
#include "platform/input.h"

#if defined(__x86_64__) || defined(__i386__)
#define HASHPIN_MD5_BMI1 1
#endif

namespace {

// The auxiliary functions. F and G in the select form, which needs no complement.
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// Where a bit of z is 1 the result takes x's bit, elsewhere y's; in f it is x that chooses,
// between y and z.
constexpr std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step: p = q + ((p + fn(q, r, t) + word + constant) <<< shift).
template <int shift>
[[gnu::always_inline]] inline void step_f(std::uint32_t& p, std::uint32_t q, std::uint32_t r, std::uint32_t t,
                                          std::uint32_t word, std::uint32_t constant) {
    // The sums rely on unsigned wraparound modulo 2^32, and p is the one word a step changes.
    p = q + std::rotl(p + f(q, r, t) + word + constant, shift);
}
template <int shift>
[[gnu::always_inline]] inline void step_g(std::uint32_t& p, std::uint32_t q, std::uint32_t r, std::uint32_t t,
                                          std::uint32_t word, std::uint32_t constant) {
    p = q + std::rotl(p + g(q, r, t) + word + constant, shift);
}
template <int shift>
[[gnu::always_inline]] inline void step_h(std::uint32_t& p, std::uint32_t q, std::uint32_t r, std::uint32_t t,
                                          std::uint32_t word, std::uint32_t constant) {
    p = q + std::rotl(p + h(q, r, t) + word + constant, shift);
}
template <int shift>
[[gnu::always_inline]] inline void step_i(std::uint32_t& p, std::uint32_t q, std::uint32_t r, std::uint32_t t,
                                          std::uint32_t word, std::uint32_t constant) {
    p = q + std::rotl(p + i(q, r, t) + word + constant, shift);
}

// Built from shifts, so the result depends on neither the host's byte order nor alignment: bytes
// 01 02 03 04 give 0x04030201. The casts come before the shifts because a byte would otherwise
// promote to signed int.
std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The sixteen message words X[0] to X[15] of a block, each read from the
// block where a step needs it. (Copied out into an array first, the words go
// through vector registers and the stack, and the first steps wait for them.)
struct message_words {
    // Borrowed, not copied: the block must stay unchanged while the steps run.
    const std::uint8_t* block;
    std::uint32_t operator[](int j) const { return load_le32(block + 4 * j); }
};

// RFC 1321's compression of one 64-byte block: 64 steps written out, each
// with its message word, its constant T[i] and its rotation. Always inlined,
// into the block loop above all, so that a block costs no call (no pushes
// and pops of the registers it uses).
[[gnu::always_inline]] inline void md5_transform(std::uint32_t (&state)[4], const std::uint8_t (&block)[64]) {
    const message_words x{block};

    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];

    // One step a line, the columns aligned.
    // clang-format off
    // Round 1.
    step_f< 7>(a, b, c, d, x[ 0], 0xd76aa478);
    step_f<12>(d, a, b, c, x[ 1], 0xe8c7b756);
    step_f<17>(c, d, a, b, x[ 2], 0x242070db);
    step_f<22>(b, c, d, a, x[ 3], 0xc1bdceee);
    step_f< 7>(a, b, c, d, x[ 4], 0xf57c0faf);
    step_f<12>(d, a, b, c, x[ 5], 0x4787c62a);
    step_f<17>(c, d, a, b, x[ 6], 0xa8304613);
    step_f<22>(b, c, d, a, x[ 7], 0xfd469501);
    step_f< 7>(a, b, c, d, x[ 8], 0x698098d8);
    step_f<12>(d, a, b, c, x[ 9], 0x8b44f7af);
    step_f<17>(c, d, a, b, x[10], 0xffff5bb1);
    step_f<22>(b, c, d, a, x[11], 0x895cd7be);
    step_f< 7>(a, b, c, d, x[12], 0x6b901122);
    step_f<12>(d, a, b, c, x[13], 0xfd987193);
    step_f<17>(c, d, a, b, x[14], 0xa679438e);
    step_f<22>(b, c, d, a, x[15], 0x49b40821);
    // Round 2.
    step_g< 5>(a, b, c, d, x[ 1], 0xf61e2562);
    step_g< 9>(d, a, b, c, x[ 6], 0xc040b340);
    step_g<14>(c, d, a, b, x[11], 0x265e5a51);
    step_g<20>(b, c, d, a, x[ 0], 0xe9b6c7aa);
    step_g< 5>(a, b, c, d, x[ 5], 0xd62f105d);
    step_g< 9>(d, a, b, c, x[10], 0x02441453);
    step_g<14>(c, d, a, b, x[15], 0xd8a1e681);
    step_g<20>(b, c, d, a, x[ 4], 0xe7d3fbc8);
    step_g< 5>(a, b, c, d, x[ 9], 0x21e1cde6);
    step_g< 9>(d, a, b, c, x[14], 0xc33707d6);
    step_g<14>(c, d, a, b, x[ 3], 0xf4d50d87);
    step_g<20>(b, c, d, a, x[ 8], 0x455a14ed);
    step_g< 5>(a, b, c, d, x[13], 0xa9e3e905);
    step_g< 9>(d, a, b, c, x[ 2], 0xfcefa3f8);
    step_g<14>(c, d, a, b, x[ 7], 0x676f02d9);
    step_g<20>(b, c, d, a, x[12], 0x8d2a4c8a);
    // Round 3.
    step_h< 4>(a, b, c, d, x[ 5], 0xfffa3942);
    step_h<11>(d, a, b, c, x[ 8], 0x8771f681);
    step_h<16>(c, d, a, b, x[11], 0x6d9d6122);
    step_h<23>(b, c, d, a, x[14], 0xfde5380c);
    step_h< 4>(a, b, c, d, x[ 1], 0xa4beea44);
    step_h<11>(d, a, b, c, x[ 4], 0x4bdecfa9);
    step_h<16>(c, d, a, b, x[ 7], 0xf6bb4b60);
    step_h<23>(b, c, d, a, x[10], 0xbebfbc70);
    step_h< 4>(a, b, c, d, x[13], 0x289b7ec6);
    step_h<11>(d, a, b, c, x[ 0], 0xeaa127fa);
    step_h<16>(c, d, a, b, x[ 3], 0xd4ef3085);
    step_h<23>(b, c, d, a, x[ 6], 0x04881d05);
    step_h< 4>(a, b, c, d, x[ 9], 0xd9d4d039);
    step_h<11>(d, a, b, c, x[12], 0xe6db99e5);
    step_h<16>(c, d, a, b, x[15], 0x1fa27cf8);
    step_h<23>(b, c, d, a, x[ 2], 0xc4ac5665);
    // Round 4.
    step_i< 6>(a, b, c, d, x[ 0], 0xf4292244);
    step_i<10>(d, a, b, c, x[ 7], 0x432aff97);
    step_i<15>(c, d, a, b, x[14], 0xab9423a7);
    step_i<21>(b, c, d, a, x[ 5], 0xfc93a039);
    step_i< 6>(a, b, c, d, x[12], 0x655b59c3);
    step_i<10>(d, a, b, c, x[ 3], 0x8f0ccc92);
    step_i<15>(c, d, a, b, x[10], 0xffeff47d);
    step_i<21>(b, c, d, a, x[ 1], 0x85845dd1);
    step_i< 6>(a, b, c, d, x[ 8], 0x6fa87e4f);
    step_i<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    step_i<15>(c, d, a, b, x[ 6], 0xa3014314);
    step_i<21>(b, c, d, a, x[13], 0x4e0811a1);
    step_i< 6>(a, b, c, d, x[ 4], 0xf7537e82);
    step_i<10>(d, a, b, c, x[11], 0xbd3af235);
    step_i<15>(c, d, a, b, x[ 2], 0x2ad7d2bb);
    step_i<21>(b, c, d, a, x[ 9], 0xeb86d391);
    // clang-format on

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// 64 bytes as one object that may stand for any bytes, for the block copy.
struct [[gnu::may_alias]] block_bytes {
    std::uint8_t bytes[64];
};
static_assert(sizeof(block_bytes) == sizeof(md5_context::block) && alignof(block_bytes) == 1);

// The block loop of md5_update: each whole block copied into the context's
// block, then compressed there. The copy is one assignment of 64 bytes, not
// a call of memcpy: GCC's optimisers take such a call for one that may touch
// anything, and then load the chaining words again from the context at the
// start of every block, just after the last block stored them, a
// store-to-load round trip on the chain. Across an assignment whose bytes
// they can see, they carry the words from one block to the next in
// registers (the context's state is still written at the end of each
// block); tests/md5_code_test.sh holds the built loops to that.
[[gnu::always_inline]] inline void compress_blocks(md5_context& context, const std::uint8_t* input,
                                                   std::size_t blocks) {
    for (; blocks != 0; --blocks, input += 64) {
        *reinterpret_cast<block_bytes*>(context.block) = *reinterpret_cast<const block_bytes*>(input);
        md5_transform(context.state, context.block);
    }
}

// The context's own block, compressed: for a block that md5_update completes
// from a part-filled one, and md5_final's one or two.
[[gnu::noinline]] void compress_context_block(md5_context& context) { md5_transform(context.state, context.block); }

// The block loop for every processor, and a copy of it compiled for BMI1,
// whose ANDN lets the compiler take G's select as (x & z) | (y & ~z), one
// operation shorter on the chain: a step of round 2 in 5 cycles instead of
// 6. The two are the same source; which instructions the compiler picks for
// it is the compiler's (docs/performance.md says what GCC and clang pick).
// A function compiled for one instruction set cannot be inlined into one for
// another, so each copy holds the whole loop, called once a md5_update.
void md5_blocks_plain(md5_context& context, const std::uint8_t* input, std::size_t blocks) {
    compress_blocks(context, input, blocks);
}
#if defined(HASHPIN_MD5_BMI1)
[[gnu::target("bmi")]] void md5_blocks_bmi1(md5_context& context, const std::uint8_t* input, std::size_t blocks) {
    compress_blocks(context, input, blocks);
}
#endif

// The block loops in the order of preference, each with the features it needs.
using block_loop = void (*)(md5_context& context, const std::uint8_t* input, std::size_t blocks);
struct block_variant {
    // cppcheck-suppress unusedStructMember ; read by the tests' hook alone
    md5_variant name;
    platform::cpu::feature_set needs;
    block_loop run;
};
constexpr std::array preference = {
#if defined(HASHPIN_MD5_BMI1)
    block_variant{md5_variant::bmi1, platform::cpu::feature::bmi1, md5_blocks_bmi1},
#endif
    block_variant{md5_variant::plain, 0, md5_blocks_plain},
};

#if defined(HASHPIN_TESTING)
md5_variants allowed_variants = every_md5_variant;
#endif

// The first block loop whose needs the processor meets (and that the tests allow).
const block_variant& choose() {
    const platform::cpu::feature_set here = platform::cpu::features();
    const auto* const found = std::find_if(preference.begin(), preference.end(), [here](const block_variant& v) {
#if defined(HASHPIN_TESTING)
        if ((allowed_variants & md5_only(v.name)) == 0) return false;
#endif
        return (v.needs & ~here) == 0;
    });
    return found != preference.end() ? *found : preference.back();
}

// The block loop in use: chosen when the first whole block is met.
const block_variant* in_use = nullptr;

} // namespace

#if defined(HASHPIN_TESTING)
md5_variant allow_md5_variants(md5_variants allowed) {
    allowed_variants = allowed;
    in_use = &choose();
    return in_use->name;
}
#endif

// A zero count also marks the block buffer as empty, which is why its bytes need no clearing.
void md5_init(md5_context& context) {
    context.bit_count[0] = 0;
    context.bit_count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void md5_update(md5_context& context, const std::uint8_t* input, std::uint32_t length) {
    if (length == 0) return; // also spares memcpy a null input
    const std::uint32_t old = context.bit_count[0];
    context.bit_count[0] = old + (length << 3);
    if (context.bit_count[0] < old) ++context.bit_count[1];
    context.bit_count[1] += length >> 29;

    const std::uint32_t fill = (old >> 3) & 63;
    if (fill != 0) {
        const std::uint32_t space = 64 - fill;
        if (length < space) {
            std::memcpy(context.block + fill, input, length);
            return;
        }
        std::memcpy(context.block + fill, input, space);
        compress_context_block(context);
        input += space;
        length -= space;
    }
    if (length >= 64) {
        if (in_use == nullptr) in_use = &choose();
        in_use->run(context, input, length / 64);
        input += length & ~std::uint32_t{63};
        length &= 63;
    }
    if (length != 0) std::memcpy(context.block, input, length);
}

void md5_final(md5_digest& digest, md5_context& context) {
    const std::uint32_t fill = (context.bit_count[0] >> 3) & 63;
    context.block[fill] = 0x80;
    const std::uint32_t rest = 63 - fill;
    if (rest < 8) {
        std::memset(context.block + fill + 1, 0, rest);
        compress_context_block(context);
        std::memset(context.block, 0, 56);
    } else {
        std::memset(context.block + fill + 1, 0, rest - 8);
    }
    store_le32(context.block + 56, context.bit_count[0]);
    store_le32(context.block + 60, context.bit_count[1]);
    compress_context_block(context);
    for (int j = 0; j < 4; ++j) store_le32(digest.data() + 4 * j, context.state[j]);
}

int digest_stream(platform::input_stream* stream, md5_digest& digest) {
    md5_context context;
    md5_init(context);
    std::uint8_t buffer[1024];
    std::size_t count = 0;
    // Reads of any size will do, as md5_update carries partial blocks over.
    while ((count = platform::read_input(buffer, sizeof buffer, stream)) > 0) {
        md5_update(context, buffer, static_cast<std::uint32_t>(count));
    }
    md5_final(digest, context);
    // A count of zero ends the loop on a failure as well as at the end of the data, so the error
    // indicator has to tell them apart.
    return platform::input_error(stream) ? -1 : 0;
}
