// The choice among the CR LF join's variants, and nothing else: the first of
// this build's variants, in the order of preference, whose needs
// (variants.h) the processor meets (platform/cpu, which asks it once for the
// whole program), chosen when the first chunk needs the join.
#include <algorithm>
#include <array>

#include "platform/join/join.h"
#include "platform/join/variants.h"

namespace platform {

namespace {

using join::feature_set;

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
#if defined(HASHPIN_JOIN_EMULATION)
    join::avx512_emulated_variant,
    join::neon_emulated_variant,
#endif
    join::portable_variant,
};

#if defined(HASHPIN_TESTING)
join_variants allowed_variants = every_join_variant;
#endif

// The first variant in the order of preference whose needs the processor
// meets (and that the tests allow).
const join::variant& choose() {
    const feature_set here = cpu::features();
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
