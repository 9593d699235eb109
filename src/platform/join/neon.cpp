// The CR LF join's variant for 64-bit ARM: NEON, which every such processor
// has, so the dispatch (dispatch.cpp) always picks it there. Each block's
// pairs come from 16-byte compares, and blocks from the first pair on are
// packed in place by TBL with the indices of variants.h, as the SSSE3
// variant packs them with PSHUFB. Built for little-endian targets alone
// (variants.h): the pair mask is gathered in little-endian lane order.
//
// The tests' build compiles this file a second time over SIMDe's portable
// versions of the same intrinsics, for any processor (HASHPIN_JOIN_EMULATED),
// so that this code is tested on other processors too (qemu's 64-bit ARM
// stays the real test): there its entry point is join_cr_lf_neon_emulated.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_NEON) || defined(HASHPIN_JOIN_EMULATED)

#if defined(HASHPIN_JOIN_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#else
#include <arm_neon.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace platform::join {

namespace {

// The compares of the 64-byte block at p: byte k of the four vectors of
// crs is all ones when p[k] is a CR, of lfs when p[k + 1] is an LF, and of
// ctrl_zs when p[k] is a Ctrl-Z. Reads p[0] to p[64].
struct block_compares {
    uint8x16_t crs[4];
    uint8x16_t lfs[4];
    uint8x16_t ctrl_zs[4];
};
[[gnu::always_inline]] inline block_compares compare_block(const unsigned char* p) {
    block_compares found;
    for (int i = 0; i < 4; ++i) {
        const uint8x16_t here = vld1q_u8(p + 16 * i);
        found.crs[i] = vceqq_u8(here, vdupq_n_u8(cr));
        found.lfs[i] = vceqq_u8(vld1q_u8(p + 16 * i + 1), vdupq_n_u8(lf));
        found.ctrl_zs[i] = vceqq_u8(here, vdupq_n_u8(ctrl_z_byte));
    }
    return found;
}

// The bytes where a pair begins.
struct block_vectors {
    uint8x16_t v[4];
};
[[gnu::always_inline]] inline block_vectors pairs_of(const block_compares& found) {
    block_vectors pairs;
    for (int i = 0; i < 4; ++i) pairs.v[i] = vandq_u8(found.crs[i], found.lfs[i]);
    return pairs;
}

// Any byte of four vectors, byte by byte.
[[gnu::always_inline]] inline uint8x16_t any_of(const uint8x16_t (&v)[4]) {
    return vorrq_u8(vorrq_u8(v[0], v[1]), vorrq_u8(v[2], v[3]));
}

// Four compares as a mask, bit k for byte k, in the lower half; the upper
// half nonzero exactly when other has a byte set. NEON has no instruction
// that gathers a bit of each byte (as x86's PMOVMSKB does): each byte keeps
// its own bit of 8, and three rounds of pairwise additions sum each 8 bytes
// into one; the last round's upper half sums other's bytes in pairs (each
// 0 or 0xff, so that a sum is 0 only when both are).
[[gnu::always_inline]] inline uint64x2_t mask_and_any(const block_vectors& compares, uint8x16_t other) {
    const uint8x16_t bits = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201)); // 1, 2, 4, ... 128, twice
    uint8x16_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = vandq_u8(compares.v[i], bits);
    const uint8x16_t sums = vpaddq_u8(vpaddq_u8(v[0], v[1]), vpaddq_u8(v[2], v[3]));
    return vreinterpretq_u64_u8(vpaddq_u8(sums, other));
}
[[gnu::always_inline]] inline std::uint64_t mask_of(const block_vectors& compares) {
    return vgetq_lane_u64(mask_and_any(compares, vdupq_n_u8(0)), 0);
}

// Whether a vector has any byte set: each 16-bit lane narrowed to 8 bits
// (SHRN), shorter in latency than the maximum across the vector (UMAXV).
[[gnu::always_inline]] inline bool any_set(uint8x16_t v) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0) != 0;
}

// The block's masks (variants.h). Reads p[0] to p[64]. Most blocks hold
// neither a pair nor a Ctrl-Z, and cost one test, on a pair or a Ctrl-Z in
// one select a byte (BSL): where a byte is a CR (so no Ctrl-Z), whether the
// next is an LF; elsewhere whether it is a Ctrl-Z. The pairs are then those
// that are no Ctrl-Z (BIC), so that the select may take the place of the
// CRs' compares, which nothing else needs.
[[gnu::always_inline]] inline block_masks scan_neon(const unsigned char* p) {
    const block_compares found = compare_block(p);
    block_vectors either;
    for (int i = 0; i < 4; ++i) either.v[i] = vbslq_u8(found.crs[i], found.lfs[i], found.ctrl_zs[i]);
    if (!any_set(any_of(either.v))) return {0, 0};
    block_vectors pairs;
    for (int i = 0; i < 4; ++i) pairs.v[i] = vbicq_u8(either.v[i], found.ctrl_zs[i]);
    const block_vectors ctrl_zs{{found.ctrl_zs[0], found.ctrl_zs[1], found.ctrl_zs[2], found.ctrl_zs[3]}};
    return {mask_of(pairs), any_set(any_of(ctrl_zs.v)) ? mask_of(ctrl_zs) : 0};
}

// Writes the 64 bytes at block to out, less the CR of each pair in pairs;
// returns the new end of the output. Each 8 bytes are packed by TBL on their
// 16 bytes with a table entry's indices (those of the upper 8 moved up by 8),
// and every store stays below the next 16 bytes to be loaded, so out may lie
// anywhere up to block. A block without pairs goes the same way (entry 0
// keeps all 8 bytes): no branch.
[[gnu::always_inline]] inline unsigned char* pack_block(unsigned char* out, const unsigned char* block,
                                                        std::uint64_t pairs) {
    const uint8x8_t upper_half = vdup_n_u8(8);
    for (int i = 0; i < 4; ++i) {
        const uint8x16_t bytes = vld1q_u8(block + 16 * i);
        const auto low = static_cast<unsigned>(pairs >> (16 * i)) & 0xff;
        const auto high = static_cast<unsigned>(pairs >> (16 * i + 8)) & 0xff;
        vst1_u8(out, vqtbl1_u8(bytes, vcreate_u8(pack_indices[low])));
        out += kept_counts[low];
        vst1_u8(out, vqtbl1_u8(bytes, vadd_u8(vcreate_u8(pack_indices[high]), upper_half)));
        out += kept_counts[high];
    }
    return out;
}

// Packs the last block, which stops short of 64 bytes, without writing at or
// past stop: through a block of its own. (The SSSE3 one in ssse3_pack.h is
// the same around another pack_block.)
unsigned char* pack_last_block(unsigned char* out, const unsigned char* block, std::uint64_t pairs,
                               const unsigned char* stop) {
    std::array<unsigned char, join_block> packed;
    const unsigned char* const packed_end = pack_block(packed.data(), block, pairs);
    // The pairs all lie in the data, so the bytes past stop are the last ones packed.
    const auto kept =
        static_cast<std::size_t>(packed_end - packed.data()) - (join_block - static_cast<std::size_t>(stop - block));
    std::memcpy(out, packed.data(), kept);
    return out + kept;
}

// (Inlined into the entry point, which thus holds the loops.)
[[gnu::always_inline]] inline joined_text join_neon(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_neon>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    unsigned char* block = found.block;
    std::uint64_t pairs = found.pairs;
    stop = found.stop;
    unsigned char* ctrl_z = found.ctrl_z;
    unsigned char* out = block;
    // From the first pair on nearly every block of ordinary text holds one,
    // so each block is taken the same way, with no branch but the loop's and
    // the one out of it at a Ctrl-Z: the next block's compares first (while
    // that block and the byte after it lie in the data), from bytes that
    // packing this one leaves alone; at a Ctrl-Z in them, the rest is left
    // to the loop below; else this block packed.
    while (stop - block > 128) {
        const block_compares next_block = compare_block(block + 64);
        const uint64x2_t next = mask_and_any(pairs_of(next_block), any_of(next_block.ctrl_zs));
        if (vgetq_lane_u64(next, 1) != 0) break;
        out = pack_block(out, block, pairs);
        block += 64;
        pairs = vgetq_lane_u64(next, 0);
    }
    for (;;) {
        if (stop - block < 64) return {{begin, pack_last_block(out, block, pairs, stop)}, ctrl_z};
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return {{begin, out}, ctrl_z};
        pairs = pairs_before<scan_neon>(block, stop, ctrl_z);
    }
}

} // namespace

#if defined(HASHPIN_JOIN_EMULATED)
joined_text join_cr_lf_neon_emulated(unsigned char* begin, unsigned char* stop) { return join_neon(begin, stop); }
#else
joined_text join_cr_lf_neon(unsigned char* begin, unsigned char* stop) { return join_neon(begin, stop); }
#endif

} // namespace platform::join

#endif
