#include "platform/text_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/testing.h"

// The SIMD variants are built wherever the compiler targets x86 with SSE2,
// unless the build asks for the portable code alone (HASHPIN_PORTABLE_JOIN),
// so that it is compiled and tested too.
#if defined(__SSE2__) && !defined(HASHPIN_PORTABLE_JOIN)
#define HASHPIN_SSE2_JOIN 1
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#define HASHPIN_X86_SIMD 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif

namespace platform {

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

// Each variant finds the pairs of a 64-byte block as a mask, one bit per
// byte; most blocks hold none and cost one test. Where the processor has
// SSSE3, the bytes of each block with pairs are packed in place by a byte
// shuffle. Without it, the portable join writes each run of bytes between the
// pairs join_gap bytes lower than where it was read, in pieces of copy_piece
// bytes that may overshoot a run's end but never reach a byte not yet read.
constexpr std::size_t join_gap = join_room_before;
constexpr int widest_level = 3;
constexpr std::size_t copy_piece = 32;
static_assert(join_block == 64, "a pair mask has one bit for each byte of a block");
static_assert(copy_piece <= join_gap, "a piece copied down must not overwrite bytes still to be read");
static_assert(copy_piece <= join_room_after, "a piece read past the last run must stay in the room behind the data");

#if defined(HASHPIN_SSE2_JOIN)
// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Most blocks hold no pair, and cost one test.
[[gnu::always_inline]] inline std::uint64_t pair_mask(const unsigned char* p) {
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    __m128i pairs[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1));
        pairs[i] = _mm_and_si128(_mm_cmpeq_epi8(here, crs), _mm_cmpeq_epi8(next, lfs));
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(pairs[0], pairs[1]), _mm_or_si128(pairs[2], pairs[3]));
    if (_mm_movemask_epi8(any) == 0) return 0;
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(pairs[i]))) << (16 * i);
    }
    return mask;
}
#else
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Eight bytes at a time: a byte of
// (here ^ CRs) | (next ^ LFs) is 0 exactly where a pair begins.
[[gnu::always_inline]] inline std::uint64_t pair_mask(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    std::uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t z = (load_le64(p + 8 * i) ^ (ones * cr)) | (load_le64(p + 8 * i + 1) ^ (ones * lf));
        // The top bit of each byte that is 0, then those 8 bits gathered into one byte.
        const std::uint64_t zero = ~(((z & low7) + low7) | z | low7);
        mask |= ((zero >> 7) * 0x0102040810204080 >> 56) << (8 * i);
    }
    return mask;
}
#endif

// The lowest n bits, n < 64.
constexpr std::uint64_t low_bits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// The pairs that begin in the 64 bytes at block and before last.
[[gnu::always_inline]] inline std::uint64_t pairs_before(const unsigned char* block, const unsigned char* last) {
    const std::uint64_t pairs = pair_mask(block);
    const auto left = static_cast<std::size_t>(last - block);
    return left < 64 ? pairs & low_bits(left) : pairs;
}

// Copies size bytes down by at least join_gap. Short runs go in whole pieces,
// which may write up to copy_piece - 1 bytes past the copy's end (still below
// the source) and read as far past the source's end (within the room behind
// the data); long ones (sparse pairs) are moved exactly.
void copy_down(unsigned char* to, const unsigned char* from, std::size_t size) {
    std::memcpy(to, from, copy_piece);
    if (size > copy_piece) [[unlikely]] {
        if (size > 8 * copy_piece) {
            std::memmove(to, from, size);
        } else {
            for (std::size_t done = copy_piece; done < size; done += copy_piece) {
                std::memcpy(to + done, from + done, copy_piece);
            }
        }
    }
}

// Joins the pairs from the one at first on, writing the result join_gap bytes
// lower than the data, run by run between the pairs. pairs holds those of the
// 64-byte block at block, first's bit cleared.
byte_range join_runs(unsigned char* begin, unsigned char* first, unsigned char* block, std::uint64_t pairs,
                     const unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* const out_begin = begin - join_gap;
    std::memmove(out_begin, begin, static_cast<std::size_t>(first - begin));
    unsigned char* out = out_begin + (first - begin);
    // The next run of bytes to keep: from the LF of the last pair to the CR of the next.
    unsigned char* run = first + 1;
    for (;;) {
        while (pairs != 0) {
            unsigned char* const pair = block + std::countr_zero(pairs);
            pairs &= pairs - 1;
            const auto size = static_cast<std::size_t>(pair - run);
            copy_down(out, run, size);
            out += size;
            run = pair + 1;
        }
        block += 64;
        if (block >= last) break;
        pairs = pairs_before(block, last);
    }
    const auto size = static_cast<std::size_t>(stop - run);
    copy_down(out, run, size);
    return {out_begin, out + size};
}

#if defined(HASHPIN_X86_SIMD)
// With SSSE3's byte shuffle, each 8 bytes are packed by a table entry for
// their 8 bits of the pair mask, with no branch on where the pairs fall. (The
// loop over the pairs of join_runs mispredicts its end about once per block
// where pairs are frequent: it costs CR LF text some 15% of the time that
// hashing it takes, the packing about 2%.)

// For each 8-bit mask of bytes to drop, the pshufb indices of the bytes kept.
constexpr std::array<std::uint64_t, 256> make_pack_indices() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t indices = 0;
        int kept = 0;
        for (int k = 0; k < 8; ++k) {
            if ((mask >> k & 1) == 0) indices |= std::uint64_t(k) << (8 * kept++);
        }
        for (; kept < 8; ++kept) indices |= std::uint64_t{0x80} << (8 * kept);
        table[mask] = indices;
    }
    return table;
}
alignas(64) constexpr std::array<std::uint64_t, 256> pack_indices = make_pack_indices();

// For each 8-bit mask of bytes to drop, how many are kept (a table: POPCNT
// is not in every x86-64).
constexpr std::array<unsigned char, 256> make_kept_counts() {
    std::array<unsigned char, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) table[mask] = static_cast<unsigned char>(8 - std::popcount(mask));
    return table;
}
alignas(64) constexpr std::array<unsigned char, 256> kept_counts = make_kept_counts();

// What the processor offers beyond SSE2, asked when the first chunk needs
// it: 0 nothing, 1 SSSE3, 2 SSSE3 and AVX2 (with the system saving the YMM
// registers), 3 those and AVX-512 with VBMI2's byte compress (with the system
// saving the mask and ZMM registers too); -1 not yet asked.
int simd_level = -1;
int simd_limit = widest_level; // lowered by the tests, to run every variant

int simd() {
    if (simd_level < 0) {
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        int level = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0) {
            level = 1;
            if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
                unsigned xcr0 = 0;
                unsigned xcr0_high = 0;
                asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
                constexpr unsigned ymm_state = 0x06; // SSE and AVX registers
                constexpr unsigned zmm_state = 0xE6; // and the opmask, ZMM_Hi256 and Hi16_ZMM registers
                if ((xcr0 & ymm_state) == ymm_state && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
                    (b & bit_AVX2) != 0) {
                    level = 2;
                    if ((xcr0 & zmm_state) == zmm_state && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
                        (c & bit_AVX512VBMI2) != 0) {
                        level = 3;
                    }
                }
            }
        }
        simd_level = level;
    }
    return std::min(simd_level, simd_limit);
}

// Writes the 64 bytes at block to out, less the CR of each pair in pairs;
// returns the new end of the output. Every store stays below the next 16
// bytes to be loaded, so out may lie anywhere up to block.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned char*
pack_block(unsigned char* out, const unsigned char* block, std::uint64_t pairs) {
    if (pairs == 0) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v[i]);
        return out + 64;
    }
    const __m128i high_half = _mm_set_epi64x(0x0808080808080808, 0);
    for (int i = 0; i < 4; ++i) {
        const auto low = static_cast<unsigned>(pairs >> (16 * i)) & 0xff;
        const auto high = static_cast<unsigned>(pairs >> (16 * i + 8)) & 0xff;
        const __m128i indices = _mm_add_epi8(
            _mm_set_epi64x(static_cast<long long>(pack_indices[high]), static_cast<long long>(pack_indices[low])),
            high_half);
        const __m128i packed =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), indices);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += kept_counts[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += kept_counts[high];
    }
    return out;
}

// Packs the last block, which stops short of 64 bytes, without writing at or
// past stop: through a block of its own.
[[gnu::target("ssse3")]] unsigned char* pack_last_block(unsigned char* out, const unsigned char* block,
                                                        std::uint64_t pairs, const unsigned char* stop) {
    alignas(16) std::array<unsigned char, join_block> packed;
    const unsigned char* const packed_end = pack_block(packed.data(), block, pairs);
    // The pairs all lie in the data, so the bytes past stop are the last ones packed.
    const auto kept =
        static_cast<std::size_t>(packed_end - packed.data()) - (join_block - static_cast<std::size_t>(stop - block));
    std::memcpy(out, packed.data(), kept);
    return out + kept;
}

// Packs in place from the block that holds the first pair to stop; returns
// the new end.
[[gnu::target("ssse3")]] unsigned char* pack_blocks(unsigned char* block, std::uint64_t pairs, unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* out = block;
    for (;;) {
        if (stop - block < 64) return pack_last_block(out, block, pairs, stop);
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return out;
        pairs = pairs_before(block, last);
    }
}

// pair_mask on AVX2's 32-byte registers: half the instructions.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t pair_mask_avx2(const unsigned char* p) {
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    __m256i pairs[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1));
        pairs[i] = _mm256_and_si256(_mm256_cmpeq_epi8(here, crs), _mm256_cmpeq_epi8(next, lfs));
    }
    const __m256i any = _mm256_or_si256(pairs[0], pairs[1]);
    if (_mm256_testz_si256(any, any) != 0) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(pairs[0]))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(pairs[1]))) << 32;
}

// join_cr_lf with the AVX2 scan and the SSSE3 packing.
[[gnu::target("avx2")]] byte_range join_cr_lf_avx2(unsigned char* begin, unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask_avx2(block)) == 0) block += 64;
    if (pairs == 0) {
        if (block >= last) return {begin, stop};
        pairs = pair_mask_avx2(block) & low_bits(static_cast<std::size_t>(last - block));
        if (pairs == 0) return {begin, stop};
    }
    unsigned char* out = block;
    for (;;) {
        if (stop - block < 64) return {begin, pack_last_block(out, block, pairs, stop)};
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return {begin, out};
        pairs = pair_mask_avx2(block);
        if (last - block < 64) pairs &= low_bits(static_cast<std::size_t>(last - block));
    }
}

// With AVX-512: the pair mask of a block in two compares, and VBMI2's byte
// compress packs the block in one instruction (in a register; compressing
// straight to memory is slow on some processors). Every block after the first
// pair is written back, shifted down by the pairs before it.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt"), gnu::always_inline]] inline std::uint64_t
pair_mask_avx512(const unsigned char* p) {
    const __m512i here = _mm512_loadu_si512(p);
    const __m512i next = _mm512_loadu_si512(p + 1);
    return _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(cr))) &
           _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(static_cast<char>(lf)));
}

[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] byte_range join_cr_lf_avx512(unsigned char* begin,
                                                                                    unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask_avx512(block)) == 0) block += 64;
    if (pairs == 0) {
        if (block >= last) return {begin, stop};
        pairs = pair_mask_avx512(block) & low_bits(static_cast<std::size_t>(last - block));
        if (pairs == 0) return {begin, stop};
    }
    unsigned char* out = block;
    for (;;) {
        const __m512i bytes = _mm512_loadu_si512(block);
        const auto left = static_cast<std::size_t>(stop - block);
        if (left < 64) {
            // The last block: only its bytes of data are kept, and nothing is written past them.
            const std::uint64_t keep = ~pairs & low_bits(left);
            const auto kept = static_cast<std::size_t>(std::popcount(keep));
            _mm512_mask_storeu_epi8(out, low_bits(kept), _mm512_maskz_compress_epi8(keep, bytes));
            return {begin, out + kept};
        }
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~pairs, bytes));
        out += 64 - std::popcount(pairs);
        block += 64;
        if (block >= stop) return {begin, out};
        pairs = pair_mask_avx512(block);
        if (last - block < 64) pairs &= low_bits(static_cast<std::size_t>(last - block));
    }
}
#endif

} // namespace

byte_range join_cr_lf(unsigned char* begin, unsigned char* stop) {
    if (stop - begin < 2) return {begin, stop};
#if defined(HASHPIN_X86_SIMD)
    const int level = simd();
    if (level == 3) return join_cr_lf_avx512(begin, stop);
    if (level == 2) return join_cr_lf_avx2(begin, stop);
#endif
    const unsigned char* const last = stop - 1; // a pair begins before this
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask(block)) == 0) block += 64;
    if (pairs == 0 && (block >= last || (pairs = pairs_before(block, last)) == 0)) return {begin, stop};
#if defined(HASHPIN_X86_SIMD)
    if (level == 1) return {begin, pack_blocks(block, pairs, stop)};
#endif
    return join_runs(begin, block + std::countr_zero(pairs), block, pairs & (pairs - 1), stop);
}

int limit_text_scan(int level) {
#if defined(HASHPIN_X86_SIMD)
    simd_limit = std::clamp(level, 0, widest_level);
    return simd();
#else
    static_cast<void>(level);
    return 0;
#endif
}

} // namespace platform
