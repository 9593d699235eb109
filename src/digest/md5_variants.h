// The digest engine's block loops by name: md5_update compresses its whole
// blocks with the first of them, in the order of preference, whose needs the
// processor meets (platform/cpu). Their source is one; the BMI1 copy is
// compiled for x86 processors with BMI1, the plain one for every processor.
#pragma once

enum class md5_variant : unsigned char {
    plain, // every processor
    bmi1,  // x86 with BMI1 (ANDN)
};
inline constexpr unsigned md5_variant_count = 2;
static_assert(static_cast<unsigned>(md5_variant::bmi1) + 1 == md5_variant_count, "the last variant is counted");

#if defined(HASHPIN_TESTING)
// For tests, fuzz targets and benchmarks, which link a build of the engine
// with its hooks.

// A set of block loops: bit k for the variant numbered k.
using md5_variants = unsigned;
constexpr md5_variants md5_only(md5_variant variant) { return 1U << static_cast<unsigned>(variant); }
inline constexpr md5_variants every_md5_variant = (1U << md5_variant_count) - 1;

// md5_update goes on with the first block loop, in the order of
// preference, that is allowed and whose needs the processor meets, or with
// the plain one where none is; returns that variant.
md5_variant allow_md5_variants(md5_variants allowed);

// Allows the engine some block loops for the life of a scope, and every one
// again at its end.
class md5_limit {
public:
    explicit md5_limit(md5_variants allowed) : variant_(allow_md5_variants(allowed)) {}
    ~md5_limit() { allow_md5_variants(every_md5_variant); }
    md5_limit(const md5_limit&) = delete;
    md5_limit& operator=(const md5_limit&) = delete;

    // The block loop in use within the scope.
    [[nodiscard]] md5_variant variant() const { return variant_; }

private:
    md5_variant variant_;
};
#endif
