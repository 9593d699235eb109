// What the variants of the CR LF join share, for the dispatch (dispatch.cpp)
// and the variants' files (portable.cpp, sse2.cpp, ssse3.cpp, avx2.cpp,
// avx512.cpp, neon.cpp) alone: the constants, the helpers they finish a block
// with, the tables of the byte-shuffle packing, and each variant's entry
// point with the processor features it needs. A variant file includes this
// header and never the dispatch.
//
// Each variant file is compiled for its own instruction set (CMakeLists.txt),
// and so is each copy of a helper that it inlines or calls: the helpers have
// internal linkage (an unnamed namespace), so that the linker can never keep
// a copy compiled for a wider set in place of the one of a narrower file.
//
// Each variant finds the pairs and the Ctrl-Zs of a 64-byte block as two
// masks, one bit per byte, in one pass; most blocks hold neither and cost one
// test. At the first Ctrl-Z the data ends: the block that holds it is the
// last one joined, cut there. Where the bytes of a block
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

#include "platform/cpu/cpu.h"
#include "platform/join/join.h"

// The variants built: those of the instruction set the compiler targets,
// unless the build asks for the portable code alone (HASHPIN_PORTABLE_JOIN),
// so that it is compiled and tested there too.
#if !defined(HASHPIN_PORTABLE_JOIN) && !defined(HASHPIN_JOIN_EMULATED)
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

// What the variants share, one copy for each variant file (see the top).
namespace {

inline constexpr unsigned char cr = '\r';
inline constexpr unsigned char lf = '\n';
inline constexpr unsigned char ctrl_z_byte = 0x1A;

inline constexpr std::size_t join_gap = join_room_before;
inline constexpr std::size_t copy_piece = 32;
static_assert(join_block == 64, "a block's masks have one bit for each of its bytes");
static_assert(copy_piece <= join_gap, "a piece copied down must not overwrite bytes still to be read");
static_assert(copy_piece <= join_room_after, "a piece read past the last run must stay in the room behind the data");

// What a variant's scan finds in the 64-byte block at p, as two masks: bit
// k of pairs is set when p[k] is a CR and p[k + 1] an LF, bit k of ctrl_zs
// when p[k] is a Ctrl-Z. It reads p[0] to p[64]. A block with neither (most
// blocks) costs one test.
struct block_masks {
    std::uint64_t pairs;
    std::uint64_t ctrl_zs;
};
using block_scan_function = block_masks (*)(const unsigned char* p);

// The lowest n bits, n < 64.
constexpr std::uint64_t low_bits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// The masks of a block with left bytes of data in it (1 to 64; more count
// as 64): the Ctrl-Zs among those bytes, and the pairs that begin before the
// last of them.
[[gnu::always_inline]] inline block_masks in_data(block_masks found, std::size_t left) {
    if (left <= 64) {
        const std::uint64_t data = ~std::uint64_t{0} >> (64 - left);
        found.ctrl_zs &= data;
        found.pairs &= data >> 1;
    }
    return found;
}

// At the block's first Ctrl-Z, if it holds one, the data ends: stop and
// ctrl_z are set there. Returns the block's pairs before it (a CR right
// before a Ctrl-Z begins none).
[[gnu::always_inline]] inline std::uint64_t end_at_ctrl_z(unsigned char* block, block_masks found, unsigned char*& stop,
                                                          unsigned char*& ctrl_z) {
    if (found.ctrl_zs == 0) [[likely]]
        return found.pairs;
    const int at = std::countr_zero(found.ctrl_zs);
    stop = ctrl_z = block + at;
    return found.pairs & low_bits(static_cast<std::size_t>(at));
}

// The pairs of the block at block (before stop) that begin in the data,
// which ends at the block's first Ctrl-Z if it holds one (stop and ctrl_z
// then set there).
template <block_scan_function scan>
[[gnu::always_inline]] inline std::uint64_t pairs_before(unsigned char* block, unsigned char*& stop,
                                                         unsigned char*& ctrl_z) {
    return end_at_ctrl_z(block, in_data(scan(block), static_cast<std::size_t>(stop - block)), stop, ctrl_z);
}

// The first block from begin on that holds a pair or a Ctrl-Z of
// [begin, stop), and its pairs before the Ctrl-Z; no pairs when the data
// holds none. The data's end: its first Ctrl-Z if the scan met one.
struct first_pairs {
    unsigned char* block;
    std::uint64_t pairs;
    unsigned char* stop;   // the first Ctrl-Z, or the stop given
    unsigned char* ctrl_z; // the first Ctrl-Z, or null
};
template <block_scan_function scan>
[[gnu::always_inline]] inline first_pairs find_first_pairs(unsigned char* begin, unsigned char* stop) {
    unsigned char* block = begin;
    unsigned char* ctrl_z = nullptr;
    block_masks found{};
    // Whole blocks, each with the byte after it in the data.
    while (stop - block > 64 && ((found = scan(block)).pairs | found.ctrl_zs) == 0) block += 64;
    const std::uint64_t pairs =
        stop - block > 64 ? end_at_ctrl_z(block, found, stop, ctrl_z) : pairs_before<scan>(block, stop, ctrl_z);
    return {block, pairs, stop, ctrl_z};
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
// find_first_pairs) to the data's end, writing the result join_gap bytes
// lower than the data, run by run between the pairs.
template <block_scan_function scan>
joined_text join_runs(unsigned char* begin, first_pairs found) {
    unsigned char* block = found.block;
    unsigned char* stop = found.stop;
    unsigned char* ctrl_z = found.ctrl_z;
    unsigned char* const first = block + std::countr_zero(found.pairs);
    std::uint64_t pairs = found.pairs & (found.pairs - 1);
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
        if (block >= stop) break;
        pairs = pairs_before<scan>(block, stop, ctrl_z);
    }
    const auto size = static_cast<std::size_t>(stop - run);
    copy_down(out, run, size);
    return {{out_begin, out + size}, ctrl_z};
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

} // namespace

// The processor features that variants need (platform/cpu).
using cpu::feature_set;
namespace feature = cpu::feature;

// A variant: its name, the features it needs, and its entry point, which
// takes data of at least 1 byte and keeps the contract of join_text.
using join_function = joined_text (*)(unsigned char* begin, unsigned char* stop);
struct variant {
    join_variant name;
    feature_set needs;
    join_function join;
};

// The variants, each with its needs (the dispatch's order of preference is
// its own).
joined_text join_cr_lf_portable(unsigned char* begin, unsigned char* stop);
inline constexpr variant portable_variant{join_variant::portable, 0, join_cr_lf_portable};
#if defined(HASHPIN_JOIN_X86)
joined_text join_cr_lf_sse2(unsigned char* begin, unsigned char* stop);
joined_text join_cr_lf_ssse3(unsigned char* begin, unsigned char* stop);
joined_text join_cr_lf_avx2(unsigned char* begin, unsigned char* stop);
joined_text join_cr_lf_avx512(unsigned char* begin, unsigned char* stop);
inline constexpr variant sse2_variant{join_variant::sse2, feature::sse2, join_cr_lf_sse2};
inline constexpr variant ssse3_variant{join_variant::ssse3, feature::ssse3, join_cr_lf_ssse3};
inline constexpr variant avx2_variant{join_variant::avx2, feature::avx2, join_cr_lf_avx2};
// Compiled with POPCNT too, which counts what each block keeps.
inline constexpr variant avx512_variant{join_variant::avx512, feature::avx512_vbmi2 | feature::popcnt,
                                        join_cr_lf_avx512};
#endif
#if defined(HASHPIN_JOIN_NEON)
joined_text join_cr_lf_neon(unsigned char* begin, unsigned char* stop);
inline constexpr variant neon_variant{join_variant::neon, feature::neon, join_cr_lf_neon};
#endif
// The tests' build where SIMDe is installed (HASHPIN_JOIN_EMULATION): the
// AVX-512 and NEON files compiled a second time over SIMDe's portable
// intrinsics, without their instruction sets (HASHPIN_JOIN_EMULATED in those
// files), so that their code runs on any processor. They need nothing, and
// come after every native variant in the order of preference.
#if defined(HASHPIN_JOIN_EMULATION)
joined_text join_cr_lf_avx512_emulated(unsigned char* begin, unsigned char* stop);
joined_text join_cr_lf_neon_emulated(unsigned char* begin, unsigned char* stop);
inline constexpr variant avx512_emulated_variant{join_variant::avx512_emulated, 0, join_cr_lf_avx512_emulated};
inline constexpr variant neon_emulated_variant{join_variant::neon_emulated, 0, join_cr_lf_neon_emulated};
#endif

} // namespace platform::join
