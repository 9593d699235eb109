// What the processor can do, asked once for the whole program: the join's
// dispatch (join/dispatch.cpp) and the digest engine's choice of block loop
// (digest/md5.cpp) both read it here. A room of its own below the join and
// the engine, which includes nothing of the layer.
#pragma once

namespace platform::cpu {

// The processor features that a variant may need, one bit each. A feature
// that needs registers of its own counts only where the operating system
// saves them (XGETBV's XCR0).
using feature_set = unsigned;
namespace feature {
inline constexpr feature_set sse2 = 1U << 0;         // every x86-64
inline constexpr feature_set ssse3 = 1U << 1;        // CPUID 1, ECX bit 9
inline constexpr feature_set popcnt = 1U << 2;       // CPUID 1, ECX bit 23
inline constexpr feature_set avx2 = 1U << 3;         // AVX and AVX2, with the YMM registers saved
inline constexpr feature_set avx512_vbmi2 = 1U << 4; // AVX-512 F, BW and VBMI2, with the ZMM and opmask registers saved
inline constexpr feature_set neon = 1U << 5;         // every 64-bit ARM processor
inline constexpr feature_set bmi1 = 1U << 6;         // CPUID 7, EBX bit 3: ANDN among others
} // namespace feature

// The features of this processor, of those above: asked of it (CPUID and
// XGETBV on x86) the first time, then remembered.
feature_set features();

} // namespace platform::cpu
