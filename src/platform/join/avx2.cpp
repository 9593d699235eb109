// The CR LF join's AVX2 variant: each block's masks from 32-byte compares
// (half the instructions of SSE2's), packed by SSSE3's byte shuffle from the
// first pair on. Compiled with -mavx2 (CMakeLists.txt); the dispatch runs it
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

// The block's masks (variants.h); a block with neither a pair nor a Ctrl-Z
// costs one test. Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks scan_avx2(const unsigned char* p) {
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

} // namespace

joined_text join_cr_lf_avx2(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_avx2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return pack_blocks<scan_avx2>(begin, found);
}

} // namespace platform::join

#endif
