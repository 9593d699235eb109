// The CR LF join's variants for x86 processors: SSE2, which every x86-64
// has, and SSSE3, AVX2 and AVX-512 with VBMI2, each compiled for its own
// instruction set (a function attribute), so that the program runs on any
// x86-64 and the dispatch (dispatch.cpp) picks the widest the processor has.
//
// GCC does not inline a function compiled for one instruction set into one
// compiled for another (nor one for a wider set into one for a narrower).
// So the AVX2 and AVX-512 variants write out their search for the first pair
// instead of taking find_first_pairs from variants.h, and pack_last_block is
// written out here and again, for TBL, in neon.cpp: shared, each would cost
// a call per block.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86)

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace platform::join {

namespace {

// The 16-byte compares' masks gathered into one, bit k for byte k.
[[gnu::always_inline]] inline std::uint64_t mask_of(const __m128i (&v)[4]) {
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[i]))) << (16 * i);
    }
    return mask;
}

// The 16-byte compares of the 64-byte block at p: byte k of pairs is all
// ones when p[k] is a CR and p[k + 1] an LF, of zs when p[k] is a Ctrl-Z.
// Reads p[0] to p[64].
[[gnu::always_inline]] inline void compare_block_sse2(const unsigned char* p, __m128i (&pairs)[4], __m128i (&zs)[4]) {
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    const __m128i ctrl_zs = _mm_set1_epi8(static_cast<char>(ctrl_z_byte));
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1));
        pairs[i] = _mm_and_si128(_mm_cmpeq_epi8(here, crs), _mm_cmpeq_epi8(next, lfs));
        zs[i] = _mm_cmpeq_epi8(here, ctrl_zs);
    }
}

// The block's masks (variants.h) from 16-byte compares, with no test on
// the pairs first: for the blocks after the first pair (join_runs, the SSSE3
// packing), which in text nearly all hold one. Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks masks_sse2(const unsigned char* p) {
    __m128i pairs[4];
    __m128i zs[4];
    compare_block_sse2(p, pairs, zs);
    block_masks found{mask_of(pairs), 0};
    const __m128i any_z = _mm_or_si128(_mm_or_si128(zs[0], zs[1]), _mm_or_si128(zs[2], zs[3]));
    if (_mm_movemask_epi8(any_z) != 0) [[unlikely]] {
        found.ctrl_zs = mask_of(zs);
    }
    return found;
}

// The same out of line, for a block found to hold a pair or a Ctrl-Z.
[[gnu::noinline]] block_masks masks_sse2_out_of_line(const unsigned char* p) { return masks_sse2(p); }

// The same for the search for the first pair, where most blocks hold
// neither a pair nor a Ctrl-Z and cost one test, on the compares' union
// alone: the exact masks come out of line, so that the loop keeps no
// compare in a register for them (SSE2's compares overwrite an operand, and
// each kept one costs a copy).
[[gnu::always_inline]] inline block_masks scan_sse2(const unsigned char* p) {
    __m128i pairs[4];
    __m128i zs[4];
    compare_block_sse2(p, pairs, zs);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(pairs[0], zs[0]), _mm_or_si128(pairs[1], zs[1])),
                                     _mm_or_si128(_mm_or_si128(pairs[2], zs[2]), _mm_or_si128(pairs[3], zs[3])));
    if (_mm_movemask_epi8(any) == 0) return {0, 0};
    return masks_sse2_out_of_line(p);
}

// With SSSE3's byte shuffle, each block is packed by the tables of
// variants.h, with no branch on where the pairs fall (join_runs's loop over
// the pairs mispredicts its end where pairs are frequent; docs/performance.md
// gives the cost of each).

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
// past stop: through a block of its own. (Written out again in neon.cpp: see
// the top of this file.)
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

// Packs in place from the block that holds the first pair (found by
// find_first_pairs) to the data's end.
[[gnu::target("ssse3")]] joined_text pack_blocks(unsigned char* begin, first_pairs found) {
    unsigned char* block = found.block;
    std::uint64_t pairs = found.pairs;
    unsigned char* stop = found.stop;
    unsigned char* ctrl_z = found.ctrl_z;
    unsigned char* out = block;
    for (;;) {
        if (stop - block < 64) return {{begin, pack_last_block(out, block, pairs, stop)}, ctrl_z};
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return {{begin, out}, ctrl_z};
        pairs = pairs_before<masks_sse2>(block, stop, ctrl_z);
    }
}

// The 32-byte compares' masks gathered into one, bit k for byte k.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t mask_of(const __m256i (&v)[2]) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v[0]))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v[1]))) << 32;
}

// The scan on AVX2's 32-byte registers: half the instructions.
[[gnu::target("avx2"), gnu::always_inline]] inline block_masks scan_avx2(const unsigned char* p) {
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    const __m256i ctrl_zs = _mm256_set1_epi8(static_cast<char>(ctrl_z_byte));
    __m256i pairs[2];
    __m256i zs[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1));
        pairs[i] = _mm256_and_si256(_mm256_cmpeq_epi8(here, crs), _mm256_cmpeq_epi8(next, lfs));
        zs[i] = _mm256_cmpeq_epi8(here, ctrl_zs);
    }
    const __m256i any = _mm256_or_si256(_mm256_or_si256(pairs[0], pairs[1]), _mm256_or_si256(zs[0], zs[1]));
    if (_mm256_testz_si256(any, any) != 0) return {0, 0};
    return {mask_of(pairs), mask_of(zs)};
}

// With AVX-512: the block's masks in three compares, and VBMI2's byte
// compress packs the block in one instruction (in a register; compressing
// straight to memory is slow on some processors). Every block after the first
// pair is written back, shifted down by the pairs before it.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt"), gnu::always_inline]] inline block_masks
scan_avx512(const unsigned char* p) {
    const __m512i here = _mm512_loadu_si512(p);
    const __m512i next = _mm512_loadu_si512(p + 1);
    return {_mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(cr))) &
                _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(static_cast<char>(lf))),
            _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(ctrl_z_byte)))};
}

} // namespace

joined_text join_cr_lf_sse2(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_sse2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return join_runs<masks_sse2>(begin, found);
}

joined_text join_cr_lf_ssse3(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_sse2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return pack_blocks(begin, found);
}

// join_text with the AVX2 scan and the SSSE3 packing. The search for the
// first pair is written out, not taken from find_first_pairs: see the top of
// this file.
[[gnu::target("avx2")]] joined_text join_cr_lf_avx2(unsigned char* begin, unsigned char* stop) {
    unsigned char* block = begin;
    unsigned char* ctrl_z = nullptr;
    block_masks found{};
    while (stop - block > 64 && ((found = scan_avx2(block)).pairs | found.ctrl_zs) == 0) block += 64;
    if (stop - block <= 64) found = in_data(scan_avx2(block), static_cast<std::size_t>(stop - block));
    std::uint64_t pairs = end_at_ctrl_z(block, found, stop, ctrl_z);
    if (pairs == 0) return {{begin, stop}, ctrl_z};
    unsigned char* out = block;
    for (;;) {
        if (stop - block < 64) return {{begin, pack_last_block(out, block, pairs, stop)}, ctrl_z};
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return {{begin, out}, ctrl_z};
        pairs = end_at_ctrl_z(block, in_data(scan_avx2(block), static_cast<std::size_t>(stop - block)), stop, ctrl_z);
    }
}

// The search for the first pair written out, as in join_cr_lf_avx2.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] joined_text join_cr_lf_avx512(unsigned char* begin,
                                                                                     unsigned char* stop) {
    unsigned char* block = begin;
    unsigned char* ctrl_z = nullptr;
    block_masks found{};
    while (stop - block > 64 && ((found = scan_avx512(block)).pairs | found.ctrl_zs) == 0) block += 64;
    if (stop - block <= 64) found = in_data(scan_avx512(block), static_cast<std::size_t>(stop - block));
    std::uint64_t pairs = end_at_ctrl_z(block, found, stop, ctrl_z);
    if (pairs == 0) return {{begin, stop}, ctrl_z};
    unsigned char* out = block;
    for (;;) {
        const __m512i bytes = _mm512_loadu_si512(block);
        const auto left = static_cast<std::size_t>(stop - block);
        if (left < 64) {
            // The last block: only its bytes of data are kept, and nothing is written past them.
            const std::uint64_t keep = ~pairs & low_bits(left);
            const auto kept = static_cast<std::size_t>(std::popcount(keep));
            _mm512_mask_storeu_epi8(out, low_bits(kept), _mm512_maskz_compress_epi8(keep, bytes));
            return {{begin, out + kept}, ctrl_z};
        }
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~pairs, bytes));
        out += 64 - std::popcount(pairs);
        block += 64;
        if (block >= stop) return {{begin, out}, ctrl_z};
        pairs = end_at_ctrl_z(block, in_data(scan_avx512(block), static_cast<std::size_t>(stop - block)), stop, ctrl_z);
    }
}
} // namespace platform::join

#endif
