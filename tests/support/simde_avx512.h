// The AVX-512 intrinsics of the join's AVX-512 variant over SIMDe's portable
// versions (Debian package libsimde-dev), under their usual names, for the
// tests' second build of that variant (src/platform/join/avx512.cpp), on
// processors without AVX-512. SIMDe 0.7 lacks two of them, written here from
// their definitions byte by byte.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstddef>
#include <cstdint>

// The bytes of a whose bits of k are set, in order, at the start; zeros after them.
inline simde__m512i hashpin_maskz_compress_epi8(simde__mmask64 k, simde__m512i a) {
    const simde__m512i_private from = simde__m512i_to_private(a);
    simde__m512i_private to{};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        if ((k >> i & 1) != 0) to.i8[kept++] = from.i8[i];
    }
    return simde__m512i_from_private(to);
}

// Byte i of a stored at p + i where bit i of k is set; nothing else written.
inline void hashpin_mask_storeu_epi8(void* p, simde__mmask64 k, simde__m512i a) {
    const simde__m512i_private from = simde__m512i_to_private(a);
    auto* const out = static_cast<std::int8_t*>(p);
    for (std::size_t i = 0; i < 64; ++i) {
        if ((k >> i & 1) != 0) out[i] = from.i8[i];
    }
}

#if !defined(_mm512_maskz_compress_epi8)
#define _mm512_maskz_compress_epi8(k, a) hashpin_maskz_compress_epi8(k, a)
#endif
#if !defined(_mm512_mask_storeu_epi8)
#define _mm512_mask_storeu_epi8(p, k, a) hashpin_mask_storeu_epi8(p, k, a)
#endif
