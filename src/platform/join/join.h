// Text mode's join: the data ends at its first Ctrl-Z, and each CR directly
// followed by an LF before it is dropped, so that the pair becomes that LF.
// Every other byte stays, a CR at the very end of the data included (whether
// it starts a pair is for the caller to settle with the next data), and so
// does a CR right before the Ctrl-Z (no pair: the data ends there). The
// same pass over the data that finds the pairs finds the Ctrl-Z.
//
// The join works on whole blocks of 64 bytes, so it reaches past the data:
// the buffer that holds [begin, stop) must have join_room_before bytes in
// front of begin that the join may write, and join_room_after bytes behind
// stop that it may read. It writes nothing at or behind stop, nor at or
// behind the first Ctrl-Z, so the bytes there may be data still to come.
// What the room in front holds, before and after, is of no importance, and
// the result never depends on the bytes behind stop (a Ctrl-Z there is not
// the data's).
//
// This header is the join's contract and entry point. The rest of the room:
// dispatch.cpp chooses a variant; portable.cpp, sse2.cpp, ssse3.cpp,
// avx2.cpp, avx512.cpp and neon.cpp hold the variants, one file for each
// instruction set; variants.h holds what they share and what each one
// needs, sse2_scan.h and ssse3_pack.h what two x86 files share.
#pragma once

#include <cstddef>

namespace platform {

// The block the scans work on, and the most the join writes in front of the
// data: a variant that cannot pack a block in a register (the portable one,
// SSE2) writes its result this much lower than the data.
inline constexpr std::size_t join_block = 64;
inline constexpr std::size_t join_room_before = 64;
// A block may begin at the last byte of the data and read one byte past its end.
inline constexpr std::size_t join_room_after = join_block;

struct byte_range {
    unsigned char* begin;
    unsigned char* end;
};

// The join's result: where the joined text lies, within
// [begin - join_room_before, stop), and where the data's first Ctrl-Z was
// (the text is then what came before it), or null where it has none.
struct joined_text {
    byte_range text;
    unsigned char* ctrl_z;
};

// Joins the CR LF pairs of [begin, stop) up to its first Ctrl-Z, with the
// first variant, in the order of preference, whose needs the processor meets.
joined_text join_text(unsigned char* begin, unsigned char* stop);

// The variants of the join, by name. A build has the portable one and those
// of the instruction set it targets (none more with HASHPIN_PORTABLE_JOIN);
// the processor has those of them whose features it has.
enum class join_variant : unsigned char {
    portable, // 8 bytes at a time in general-purpose registers
    sse2,     // x86: 16-byte compares
    ssse3,    // x86: and a byte shuffle that packs each block
    avx2,     // x86: 32-byte compares
    avx512,   // x86: 64-byte compares and VBMI2's byte compress
    neon,     // 64-bit ARM: 16-byte compares and a byte table lookup that packs each block
    // The AVX-512 and NEON variants' code over SIMDe's portable versions of
    // their intrinsics, for any processor: in the tests' build alone
    // (HASHPIN_TESTING), where SIMDe is installed.
    avx512_emulated,
    neon_emulated,
};
inline constexpr unsigned join_variant_count = 8;
static_assert(static_cast<unsigned>(join_variant::neon_emulated) + 1 == join_variant_count,
              "the last variant is counted");

#if defined(HASHPIN_TESTING)
// For tests, fuzz targets and benchmarks, which link a build of the platform
// layer with its hooks.

// A set of variants: bit k for the variant numbered k.
using join_variants = unsigned;
constexpr join_variants join_only(join_variant variant) { return 1U << static_cast<unsigned>(variant); }
// Every variant that the program itself may run; an emulated one runs only
// where it is allowed by name.
inline constexpr join_variants every_join_variant = join_only(join_variant::avx512_emulated) - 1;

// The join goes on with the first variant, in the order of preference, that
// is allowed and whose needs the processor meets, or with the portable one
// where none is (so that any one variant can be run, and one the build or
// processor lacks is not); returns that variant.
join_variant allow_join_variants(join_variants allowed);

// Allows the join some variants for the life of a scope, and every one again
// at its end.
class join_limit {
public:
    explicit join_limit(join_variants allowed) : variant_(allow_join_variants(allowed)) {}
    ~join_limit() { allow_join_variants(every_join_variant); }
    join_limit(const join_limit&) = delete;
    join_limit& operator=(const join_limit&) = delete;

    // The variant in use within the scope.
    [[nodiscard]] join_variant variant() const { return variant_; }

private:
    join_variant variant_;
};
#endif

} // namespace platform
