// The CR LF join's AVX2 variant: each block's masks from 32-byte compares
// (half the instructions of SSE2's), packed by SSSE3's byte shuffle from the
// first pair on, except the blocks with no pair, which are written down from
// the registers their scan loaded. Compiled with -mavx2 (CMakeLists.txt); the dispatch runs it
// only where the processor has it and the system saves its registers. The
// file is empty on other processors.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86)

#include <cstdint>

#include <immintrin.h>

#include "platform/join/ssse3_pack.h"

namespace platform::join {

namespace {

// The 32-byte compares' masks gathered into one, bit k for byte k.
[[gnu::always_inline]] inline std::uint64_t mask_of(const __m256i (&v)[2]) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v[0]))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v[1]))) << 32;
}

// A block as its scan sees it: its bytes, as loaded, and the compares that
// give its masks. Reads p[0] to p[64].
struct block_look {
    __m256i bytes[2];
    __m256i pairs[2];
    __m256i ctrl_zs[2];
};
[[gnu::always_inline]] inline block_look look_at(const unsigned char* p) {
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    const __m256i ctrl_zs = _mm256_set1_epi8(static_cast<char>(ctrl_z_byte));
    block_look look;
    for (int i = 0; i < 2; ++i) {
        look.bytes[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1));
        look.pairs[i] = _mm256_and_si256(_mm256_cmpeq_epi8(look.bytes[i], crs), _mm256_cmpeq_epi8(next, lfs));
        look.ctrl_zs[i] = _mm256_cmpeq_epi8(look.bytes[i], ctrl_zs);
    }
    return look;
}

// Whether the block holds a pair or a Ctrl-Z: one test.
[[gnu::always_inline]] inline bool holds_either(const block_look& look) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(look.pairs[0], look.pairs[1]),
                                        _mm256_or_si256(look.ctrl_zs[0], look.ctrl_zs[1]));
    return _mm256_testz_si256(any, any) == 0;
}

[[gnu::always_inline]] inline block_masks masks_of(const block_look& look) {
    return {mask_of(look.pairs), mask_of(look.ctrl_zs)};
}

// The block's masks (variants.h); a block with neither a pair nor a Ctrl-Z
// costs one test. Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks scan_avx2(const unsigned char* p) {
    const block_look look = look_at(p);
    if (!holds_either(look)) return {0, 0};
    return masks_of(look);
}

// The next block's pairs for pack_blocks: after the first pair every block
// moves down, and most blocks of data that is not text hold neither a pair
// nor a Ctrl-Z; each such block is written down from the registers that
// its scan loaded, not loaded again. A store stays below block + 64, all of
// which the scan has read.
[[gnu::always_inline]] inline std::uint64_t next_pairs_avx2(unsigned char*& out, unsigned char*& block,
                                                            unsigned char*& stop, unsigned char*& ctrl_z) {
    // Whole blocks with the byte after them in the data.
    while (stop - block > 64) {
        const block_look look = look_at(block);
        if (holds_either(look)) return end_at_ctrl_z(block, masks_of(look), stop, ctrl_z);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), look.bytes[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), look.bytes[1]);
        out += 64;
        block += 64;
    }
    return pairs_before<scan_avx2>(block, stop, ctrl_z);
}

} // namespace

joined_text join_cr_lf_avx2(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_avx2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return pack_blocks<next_pairs_avx2>(begin, found);
}

} // namespace platform::join

#endif
