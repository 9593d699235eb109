// The CR LF join: its portable variant, and the choice among the variants
// this build has (text_join_impl.h) of the widest the processor supports,
// asked once, when the first chunk needs it (on 64-bit ARM, NEON is always
// there).
#include "platform/text_join.h"

#include <cstdint>

#include "platform/text_join_impl.h"

#if defined(HASHPIN_JOIN_X86)
#include <cpuid.h>
#endif

namespace platform {

namespace join {

namespace {

std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Eight bytes at a time: a byte of
// (here ^ CRs) | (next ^ LFs) is 0 exactly where a pair begins.
[[gnu::always_inline]] inline std::uint64_t pair_mask_portable(const unsigned char* p) {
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

} // namespace

byte_range join_cr_lf_portable(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<pair_mask_portable>(begin, stop);
    if (found.pairs == 0) return {begin, stop};
    return join_runs<pair_mask_portable>(begin, found, stop);
}

} // namespace join

namespace {

// The widest variant that this build and processor have.
join_level widest_here() {
#if defined(HASHPIN_JOIN_X86)
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0) return join_level::sse2;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return join_level::ssse3;
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned ymm_state = 0x06; // SSE and AVX registers
    constexpr unsigned zmm_state = 0xE6; // and the opmask, ZMM_Hi256 and Hi16_ZMM registers
    if ((xcr0 & ymm_state) != ymm_state || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_AVX2) == 0) {
        return join_level::ssse3;
    }
    if ((xcr0 & zmm_state) == zmm_state && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
        (c & bit_AVX512VBMI2) != 0) {
        return join_level::avx512;
    }
    return join_level::avx2;
#elif defined(HASHPIN_JOIN_NEON)
    return join_level::neon;
#else
    return join_level::portable;
#endif
}

// Whether the processor has a variant, given the widest it has: an x86 one
// up to the widest on x86, NEON on 64-bit ARM.
bool has(join_level level, join_level widest) {
    switch (level) {
    case join_level::portable:
        return true;
    case join_level::sse2:
    case join_level::ssse3:
    case join_level::avx2:
    case join_level::avx512:
        return level <= widest && widest != join_level::neon;
    case join_level::neon:
        return widest == join_level::neon;
    }
    return false;
}

// The variant in use: asked of the processor when the first chunk needs it,
// and lowered by the tests' limit.
bool chosen = false;
join_level in_use = join_level::portable;
join_level limit = any_join_level;

join_level level() {
    if (!chosen) {
        constexpr join_level every_level[] = {join_level::portable, join_level::sse2,   join_level::ssse3,
                                              join_level::avx2,     join_level::avx512, join_level::neon};
        const join_level widest = widest_here();
        for (const join_level l : every_level) {
            if (l <= limit && has(l, widest)) in_use = l;
        }
        chosen = true;
    }
    return in_use;
}

} // namespace

byte_range join_cr_lf(unsigned char* begin, unsigned char* stop) {
    if (stop - begin < 2) return {begin, stop};
    switch (level()) {
#if defined(HASHPIN_JOIN_X86)
    case join_level::sse2:
        return join::join_cr_lf_sse2(begin, stop);
    case join_level::ssse3:
        return join::join_cr_lf_ssse3(begin, stop);
    case join_level::avx2:
        return join::join_cr_lf_avx2(begin, stop);
    case join_level::avx512:
        return join::join_cr_lf_avx512(begin, stop);
#endif
#if defined(HASHPIN_JOIN_NEON)
    case join_level::neon:
        return join::join_cr_lf_neon(begin, stop);
#endif
    default:
        return join::join_cr_lf_portable(begin, stop);
    }
}

#if defined(HASHPIN_TESTING)
join_level limit_text_scan(join_level level) {
    limit = level;
    chosen = false;
    return platform::level();
}
#endif

} // namespace platform
