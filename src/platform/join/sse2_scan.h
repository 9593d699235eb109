// The SSE2 scan of a block, for the variant files that build on it
// (sse2.cpp and ssse3.cpp), each of which compiles its own copy for its own
// instruction set (variants.h).
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "platform/join/variants.h"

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
[[gnu::noinline]] inline block_masks masks_sse2_out_of_line(const unsigned char* p) { return masks_sse2(p); }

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

} // namespace

} // namespace platform::join
