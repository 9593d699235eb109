// Text mode's join: each CR directly followed by an LF is dropped, so that
// the pair becomes that LF. Every other byte stays, a CR at the very end of
// the data included (whether it starts a pair is for the caller to settle
// with the next data).
//
// The join works on whole blocks of 64 bytes, so it reaches past the data:
// the buffer that holds [begin, stop) must have join_room_before bytes in
// front of begin that the join may write, and join_room_after bytes behind
// stop that it may read. It writes nothing at or behind stop, so the bytes
// there may be data still to come. What the room in front holds, before and
// after, is of no importance, and the result never depends on the bytes
// behind stop.
#pragma once

#include <cstddef>

namespace platform {

// The block the scans work on, and the most the join writes in front of the
// data (its portable form moves the result down by this much).
inline constexpr std::size_t join_block = 64;
inline constexpr std::size_t join_room_before = 64;
// A block may begin at the last byte of the data and read one byte past its end.
inline constexpr std::size_t join_room_after = join_block;

struct byte_range {
    unsigned char* begin;
    unsigned char* end;
};

// Joins the CR LF pairs of [begin, stop), with the widest variant that the
// processor has; returns where the result lies, within
// [begin - join_room_before, stop).
byte_range join_cr_lf(unsigned char* begin, unsigned char* stop);

// The variants of the join, from the narrowest to the widest. A processor
// has the portable one and those of its own instruction set that it
// supports; a build with HASHPIN_PORTABLE_JOIN has the portable one alone.
// NEON stands last, apart from the x86 ones: no processor has both, and a
// limit below it leaves a 64-bit ARM processor the portable variant.
enum class join_level {
    portable, // 8 bytes at a time in general-purpose registers
    sse2,     // x86: 16-byte compares
    ssse3,    // x86: and a byte shuffle that packs each block
    avx2,     // x86: 32-byte compares
    avx512,   // x86: 64-byte compares and VBMI2's byte compress
    neon,     // 64-bit ARM: 16-byte compares and a byte table lookup that packs each block
};
// The end of that order: a limit at it is no limit.
inline constexpr join_level any_join_level = join_level::neon;

#if defined(HASHPIN_TESTING)
// For tests, fuzz targets and benchmarks, which link a build of the platform
// layer with its hooks: the join goes on with the widest variant the
// processor has at or below level (see join_level's order), so that every
// variant can be run; returns that variant.
join_level limit_text_scan(join_level level);

// Limits the join for the life of a scope, and lifts the limit at its end.
class join_limit {
public:
    explicit join_limit(join_level level) : level_(limit_text_scan(level)) {}
    ~join_limit() { limit_text_scan(any_join_level); }
    join_limit(const join_limit&) = delete;
    join_limit& operator=(const join_limit&) = delete;

    // The variant in use within the scope.
    [[nodiscard]] join_level level() const { return level_; }

private:
    join_level level_;
};
#endif

} // namespace platform
