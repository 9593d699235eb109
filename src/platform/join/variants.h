// What the variants of the CR LF join share, for the dispatch (dispatch.cpp)
// and the variants' files (portable.cpp, x86.cpp, neon.cpp) alone: the
// constants, the helpers they finish a block with, the tables of the
// byte-shuffle packing, and each variant's entry point with the processor
// features it needs. A variant file includes this header and never the
// dispatch.
//
// Each variant finds the pairs of a 64-byte block as a mask, one bit per
// byte; most blocks hold none and cost one test. Where the bytes of a block
// with pairs cannot be packed in a register, join_runs writes each run of
// bytes between the pairs join_gap bytes lower than where it was read, in
// pieces of copy_piece bytes that may overshoot a run's end but never reach a
// byte not yet read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/join/join.h"

// The variants built: those of the instruction set the compiler targets,
// unless the build asks for the portable code alone (HASHPIN_PORTABLE_JOIN),
// so that it is compiled and tested there too.
#if !defined(HASHPIN_PORTABLE_JOIN)
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define HASHPIN_JOIN_X86 1
#endif
// Every 64-bit ARM processor has NEON. The NEON variant reads its pair mask
// in little-endian lane order, so a big-endian target joins with the
// portable variant.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define HASHPIN_JOIN_NEON 1
#endif
#endif

namespace platform::join {

inline constexpr unsigned char cr = '\r';
inline constexpr unsigned char lf = '\n';

inline constexpr std::size_t join_gap = join_room_before;
inline constexpr std::size_t copy_piece = 32;
static_assert(join_block == 64, "a pair mask has one bit for each byte of a block");
static_assert(copy_piece <= join_gap, "a piece copied down must not overwrite bytes still to be read");
static_assert(copy_piece <= join_room_after, "a piece read past the last run must stay in the room behind the data");

// A function that gives the pairs of the 64-byte block at p as a mask: bit k
// is set when p[k] is a CR and p[k + 1] an LF. It reads p[0] to p[64].
using pair_mask_function = std::uint64_t (*)(const unsigned char* p);

// The lowest n bits, n < 64.
constexpr std::uint64_t low_bits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// The pairs that begin in the 64 bytes at block and before last.
template <pair_mask_function pair_mask>
[[gnu::always_inline]] inline std::uint64_t pairs_before(const unsigned char* block, const unsigned char* last) {
    const std::uint64_t pairs = pair_mask(block);
    const auto left = static_cast<std::size_t>(last - block);
    return left < 64 ? pairs & low_bits(left) : pairs;
}

// The first block from begin on that holds a pair of [begin, stop), and its
// pairs; no pairs when the data holds none.
struct first_pairs {
    unsigned char* block;
    std::uint64_t pairs;
};
template <pair_mask_function pair_mask>
[[gnu::always_inline]] inline first_pairs find_first_pairs(unsigned char* begin, const unsigned char* stop) {
    const unsigned char* const last = stop - 1; // a pair begins before this
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask(block)) == 0) block += 64;
    if (pairs == 0 && block < last) pairs = pairs_before<pair_mask>(block, last);
    return {block, pairs};
}

// Copies size bytes down by at least join_gap. Short runs go in whole pieces,
// which may write up to copy_piece - 1 bytes past the copy's end (still below
// the source) and read as far past the source's end (within the room behind
// the data); long ones (sparse pairs) are moved exactly.
inline void copy_down(unsigned char* to, const unsigned char* from, std::size_t size) {
    std::memcpy(to, from, copy_piece);
    if (size > copy_piece) [[unlikely]] {
        if (size > 8 * copy_piece) {
            std::memmove(to, from, size);
        } else {
            for (std::size_t done = copy_piece; done < size; done += copy_piece) {
                std::memcpy(to + done, from + done, copy_piece);
            }
        }
    }
}

// Joins the pairs from the first block that holds one (found by
// find_first_pairs) to stop, writing the result join_gap bytes lower than the
// data, run by run between the pairs.
template <pair_mask_function pair_mask>
byte_range join_runs(unsigned char* begin, first_pairs found, const unsigned char* stop) {
    unsigned char* block = found.block;
    unsigned char* const first = block + std::countr_zero(found.pairs);
    std::uint64_t pairs = found.pairs & (found.pairs - 1);
    const unsigned char* const last = stop - 1;
    unsigned char* const out_begin = begin - join_gap;
    std::memmove(out_begin, begin, static_cast<std::size_t>(first - begin));
    unsigned char* out = out_begin + (first - begin);
    // The next run of bytes to keep: from the LF of the last pair to the CR of the next.
    const unsigned char* run = first + 1;
    for (;;) {
        while (pairs != 0) {
            unsigned char* const pair = block + std::countr_zero(pairs);
            pairs &= pairs - 1;
            const auto size = static_cast<std::size_t>(pair - run);
            copy_down(out, run, size);
            out += size;
            run = pair + 1;
        }
        block += 64;
        if (block >= last) break;
        pairs = pairs_before<pair_mask>(block, last);
    }
    const auto size = static_cast<std::size_t>(stop - run);
    copy_down(out, run, size);
    return {out_begin, out + size};
}

// The packing of a block by a byte shuffle (SSSE3's PSHUFB, NEON's TBL): each
// 8 bytes are packed by a table entry for their 8 bits of the pair mask, with
// no branch on where the pairs fall.

// For each 8-bit mask of bytes to drop, the shuffle indices of the bytes
// kept, then 0x80, which both instructions read as a zero byte.
constexpr std::array<std::uint64_t, 256> make_pack_indices() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t indices = 0;
        int kept = 0;
        for (int k = 0; k < 8; ++k) {
            if ((mask >> k & 1) == 0) indices |= std::uint64_t(k) << (8 * kept++);
        }
        for (; kept < 8; ++kept) indices |= std::uint64_t{0x80} << (8 * kept);
        table[mask] = indices;
    }
    return table;
}
alignas(64) inline constexpr std::array<std::uint64_t, 256> pack_indices = make_pack_indices();

// For each 8-bit mask of bytes to drop, how many are kept (a table: POPCNT
// is not in every x86-64, and a load is shorter than NEON's count).
constexpr std::array<unsigned char, 256> make_kept_counts() {
    std::array<unsigned char, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) table[mask] = static_cast<unsigned char>(8 - std::popcount(mask));
    return table;
}
alignas(64) inline constexpr std::array<unsigned char, 256> kept_counts = make_kept_counts();

// The processor features that variants need, one bit each. A feature that
// needs registers of its own counts only where the operating system saves
// them (XGETBV's XCR0).
using feature_set = unsigned;
namespace feature {
inline constexpr feature_set sse2 = 1U << 0;         // every x86-64
inline constexpr feature_set ssse3 = 1U << 1;        // CPUID 1, ECX bit 9
inline constexpr feature_set popcnt = 1U << 2;       // CPUID 1, ECX bit 23
inline constexpr feature_set avx2 = 1U << 3;         // AVX and AVX2, with the YMM registers saved
inline constexpr feature_set avx512_vbmi2 = 1U << 4; // AVX-512 F, BW and VBMI2, with the ZMM and opmask registers saved
inline constexpr feature_set neon = 1U << 5;         // every 64-bit ARM processor
} // namespace feature

// A variant: its name, the features it needs, and its entry point, which
// takes data of at least 2 bytes and keeps the contract of join_cr_lf.
using join_function = byte_range (*)(unsigned char* begin, unsigned char* stop);
struct variant {
    join_variant name;
    feature_set needs;
    join_function join;
};

// The variants, each with its needs (the dispatch's order of preference is
// its own).
byte_range join_cr_lf_portable(unsigned char* begin, unsigned char* stop);
inline constexpr variant portable_variant{join_variant::portable, 0, join_cr_lf_portable};
#if defined(HASHPIN_JOIN_X86)
byte_range join_cr_lf_sse2(unsigned char* begin, unsigned char* stop);
byte_range join_cr_lf_ssse3(unsigned char* begin, unsigned char* stop);
byte_range join_cr_lf_avx2(unsigned char* begin, unsigned char* stop);
byte_range join_cr_lf_avx512(unsigned char* begin, unsigned char* stop);
inline constexpr variant sse2_variant{join_variant::sse2, feature::sse2, join_cr_lf_sse2};
inline constexpr variant ssse3_variant{join_variant::ssse3, feature::ssse3, join_cr_lf_ssse3};
inline constexpr variant avx2_variant{join_variant::avx2, feature::avx2, join_cr_lf_avx2};
// Compiled with POPCNT too, which counts what each block keeps.
inline constexpr variant avx512_variant{join_variant::avx512, feature::avx512_vbmi2 | feature::popcnt,
                                        join_cr_lf_avx512};
#endif
#if defined(HASHPIN_JOIN_NEON)
byte_range join_cr_lf_neon(unsigned char* begin, unsigned char* stop);
inline constexpr variant neon_variant{join_variant::neon, feature::neon, join_cr_lf_neon};
#endif

} // namespace platform::join
