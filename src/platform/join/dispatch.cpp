// The choice among the CR LF join's variants, and nothing else: the first of
// this build's variants, in the order of preference, whose needs
// (variants.h) the processor meets. The processor is asked once, when the
// first chunk needs the join: by CPUID and XGETBV on x86; every 64-bit ARM
// processor has NEON.
#include <algorithm>
#include <array>

#include "platform/join/join.h"
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86)
#include <cpuid.h>
#endif

namespace platform {

namespace {

using join::feature_set;
namespace feature = join::feature;

// The features of this processor that the variants of this build may need.
feature_set processor_features() {
#if defined(HASHPIN_JOIN_X86)
    feature_set found = feature::sse2; // the compiler targets it
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
    if ((c & bit_SSSE3) != 0) found |= feature::ssse3;
    if ((c & bit_POPCNT) != 0) found |= feature::popcnt;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return found;
    // The registers that the operating system saves and restores.
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned ymm_state = 0x06; // SSE and AVX registers
    constexpr unsigned zmm_state = 0xE6; // and the opmask, ZMM_Hi256 and Hi16_ZMM registers
    if ((xcr0 & ymm_state) != ymm_state || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return found;
    if ((b & bit_AVX2) != 0) found |= feature::avx2;
    if ((xcr0 & zmm_state) == zmm_state && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
        (c & bit_AVX512VBMI2) != 0) {
        found |= feature::avx512_vbmi2;
    }
    return found;
#elif defined(HASHPIN_JOIN_NEON)
    return feature::neon;
#else
    return 0;
#endif
}

// This build's variants in the order of preference, the widest first; the
// portable one, which needs nothing, last.
constexpr std::array preference = {
#if defined(HASHPIN_JOIN_X86)
    join::avx512_variant, // 64-byte compares, packed by VBMI2's compress
    join::avx2_variant,   // 32-byte compares, packed by SSSE3's byte shuffle
    join::ssse3_variant,  // 16-byte compares, packed by the byte shuffle
    join::sse2_variant,   // 16-byte compares, runs copied down
#endif
#if defined(HASHPIN_JOIN_NEON)
    join::neon_variant,
#endif
    join::portable_variant,
};

#if defined(HASHPIN_TESTING)
join_variants allowed_variants = every_join_variant;
#endif

// The first variant in the order of preference whose needs the processor
// meets (and that the tests allow).
const join::variant& choose() {
    const feature_set here = processor_features();
    const auto* const found = std::find_if(preference.begin(), preference.end(), [here](const join::variant& v) {
#if defined(HASHPIN_TESTING)
        if ((allowed_variants & join_only(v.name)) == 0) return false;
#endif
        return (v.needs & ~here) == 0;
    });
    return found != preference.end() ? *found : join::portable_variant;
}

// The variant in use: chosen when the first chunk needs it.
const join::variant* in_use = nullptr;

} // namespace

joined_text join_text(unsigned char* begin, unsigned char* stop) {
    if (begin == stop) return {{begin, stop}, nullptr};
    if (in_use == nullptr) in_use = &choose();
    return in_use->join(begin, stop);
}

#if defined(HASHPIN_TESTING)
join_variant allow_join_variants(join_variants allowed) {
    allowed_variants = allowed;
    in_use = &choose();
    return in_use->name;
}
#endif

} // namespace platform
