// The CR LF join's AVX-512 variant, with VBMI2: a block's masks in three
// compares, and VBMI2's byte compress packs the block in one instruction (in
// a register; compressing straight to memory is slow on some processors).
// Every block after the first pair is written back, shifted down by the
// pairs before it. Compiled with AVX-512 F, BW, VBMI2 and POPCNT
// (CMakeLists.txt); the dispatch runs it only where the processor has them
// and the system saves their registers. The file is empty on other
// processors.
//
// The tests' build compiles this file a second time over SIMDe's portable
// versions of the same intrinsics, for any processor and without any of
// those instruction sets (HASHPIN_JOIN_EMULATED), so that this code is
// tested where no processor has AVX-512: there its entry point is
// join_cr_lf_avx512_emulated.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86) || defined(HASHPIN_JOIN_EMULATED)

#include <bit>
#include <cstdint>

#if defined(HASHPIN_JOIN_EMULATED)
#include "simde_avx512.h"
#else
#include <immintrin.h>
#endif

namespace platform::join {

namespace {

// The block's masks (variants.h). Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks scan_avx512(const unsigned char* p) {
    const __m512i here = _mm512_loadu_si512(p);
    const __m512i next = _mm512_loadu_si512(p + 1);
    return {_mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(cr))) &
                _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(static_cast<char>(lf))),
            _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(ctrl_z_byte)))};
}

// (Inlined into the entry point, which thus holds the loops.)
[[gnu::always_inline]] inline joined_text join_avx512(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_avx512>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    unsigned char* block = found.block;
    std::uint64_t pairs = found.pairs;
    stop = found.stop;
    unsigned char* ctrl_z = found.ctrl_z;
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
        pairs = pairs_before<scan_avx512>(block, stop, ctrl_z);
    }
}

} // namespace

#if defined(HASHPIN_JOIN_EMULATED)
joined_text join_cr_lf_avx512_emulated(unsigned char* begin, unsigned char* stop) { return join_avx512(begin, stop); }
#else
joined_text join_cr_lf_avx512(unsigned char* begin, unsigned char* stop) { return join_avx512(begin, stop); }
#endif

} // namespace platform::join

#endif
