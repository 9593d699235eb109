// The join's variant and the engine's block loop, limited through the
// environment, for the benchmark builds of hashpin (bench/CMakeLists.txt)
// alone: HASHPIN_BENCH_JOIN names one variant of the join (portable, sse2,
// ssse3, avx2, avx512, neon), HASHPIN_BENCH_MD5 one block loop (plain,
// bmi1); empty or unset, no limit. The program users get reads no
// environment and has no such hook.
#pragma once

#include <cstdlib>
#include <cstring>

#include "digest/md5_variants.h"
#include "platform/join/join.h"

namespace bench_limits {

inline constexpr const char* join_names[] = {"portable", "sse2", "ssse3",           "avx2",
                                             "avx512",   "neon", "avx512_emulated", "neon_emulated"};
inline constexpr const char* md5_names[] = {"plain", "bmi1"};
static_assert(sizeof join_names / sizeof join_names[0] == platform::join_variant_count, "every variant is named");
static_assert(sizeof md5_names / sizeof md5_names[0] == md5_variant_count, "every block loop is named");

// The number of the name in names, or -1.
template <unsigned count>
int find(const char* const (&names)[count], const char* name) {
    for (unsigned k = 0; k < count; ++k) {
        if (std::strcmp(names[k], name) == 0) return static_cast<int>(k);
    }
    return -1;
}

struct choice {
    platform::join_variant join;
    md5_variant md5;
    bool bad_name; // a variable named no variant: the defaults stay
};

// Applies the limits that the environment asks for; returns what is then
// chosen (a variant that the processor lacks is not: the next one is).
inline choice apply() {
    choice made{platform::allow_join_variants(platform::every_join_variant), allow_md5_variants(every_md5_variant),
                false};
    if (const char* name = std::getenv("HASHPIN_BENCH_JOIN"); name != nullptr && *name != '\0') {
        const int k = find(join_names, name);
        if (k < 0) {
            made.bad_name = true;
        } else {
            made.join = platform::allow_join_variants(platform::join_only(static_cast<platform::join_variant>(k)));
        }
    }
    if (const char* name = std::getenv("HASHPIN_BENCH_MD5"); name != nullptr && *name != '\0') {
        const int k = find(md5_names, name);
        if (k < 0) {
            made.bad_name = true;
        } else {
            made.md5 = allow_md5_variants(md5_only(static_cast<md5_variant>(k)));
        }
    }
    return made;
}

} // namespace bench_limits
