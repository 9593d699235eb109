// The packing of a block by SSSE3's byte shuffle, for the variant files that
// build on it (ssse3.cpp and avx2.cpp), each of which compiles its own copy
// for its own instruction set (variants.h): each 8 bytes are packed by the
// tables of variants.h, with no branch on where the pairs fall (join_runs's
// loop over the pairs mispredicts its end where pairs are frequent;
// docs/performance.md gives the cost of each).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "platform/join/variants.h"

namespace platform::join {

namespace {

// Writes the 64 bytes at block to out, less the CR of each pair in pairs;
// returns the new end of the output. Every store stays below the next 16
// bytes to be loaded, so out may lie anywhere up to block.
[[gnu::always_inline]] inline unsigned char* pack_block(unsigned char* out, const unsigned char* block,
                                                        std::uint64_t pairs) {
    if (pairs == 0) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v[i]);
        return out + 64;
    }
    const __m128i high_half = _mm_set_epi64x(0x0808080808080808, 0);
    for (int i = 0; i < 4; ++i) {
        const auto low = static_cast<unsigned>(pairs >> (16 * i)) & 0xff;
        const auto high = static_cast<unsigned>(pairs >> (16 * i + 8)) & 0xff;
        const __m128i indices = _mm_add_epi8(
            _mm_set_epi64x(static_cast<long long>(pack_indices[high]), static_cast<long long>(pack_indices[low])),
            high_half);
        const __m128i packed =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), indices);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += kept_counts[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += kept_counts[high];
    }
    return out;
}

// Packs the last block, which stops short of 64 bytes, without writing at or
// past stop: through a block of its own. (neon.cpp has its own around TBL.)
[[gnu::noinline]] inline unsigned char* pack_last_block(unsigned char* out, const unsigned char* block,
                                                        std::uint64_t pairs, const unsigned char* stop) {
    alignas(16) std::array<unsigned char, join_block> packed;
    const unsigned char* const packed_end = pack_block(packed.data(), block, pairs);
    // The pairs all lie in the data, so the bytes past stop are the last ones packed.
    const auto kept =
        static_cast<std::size_t>(packed_end - packed.data()) - (join_block - static_cast<std::size_t>(stop - block));
    std::memcpy(out, packed.data(), kept);
    return out + kept;
}

// How pack_blocks comes to the pairs of the next block, at block (below
// stop): as pairs_before does, or, in a variant of its own, after writing
// down to out, as they are scanned, the blocks that hold neither a pair nor
// a Ctrl-Z (out and block then moved past them).
using next_pairs_function = std::uint64_t (*)(unsigned char*& out, unsigned char*& block, unsigned char*& stop,
                                              unsigned char*& ctrl_z);
template <block_scan_function masks>
[[gnu::always_inline]] inline std::uint64_t next_pairs_of(unsigned char*& /*out*/, unsigned char*& block,
                                                          unsigned char*& stop, unsigned char*& ctrl_z) {
    return pairs_before<masks>(block, stop, ctrl_z);
}

// Packs in place from the block that holds the first pair (found by
// find_first_pairs) to the data's end, each later block's pairs from next_pairs.
template <next_pairs_function next_pairs>
joined_text pack_blocks(unsigned char* begin, first_pairs found) {
    unsigned char* block = found.block;
    std::uint64_t pairs = found.pairs;
    unsigned char* stop = found.stop;
    unsigned char* ctrl_z = found.ctrl_z;
    unsigned char* out = block;
    for (;;) {
        if (stop - block < 64) return {{begin, pack_last_block(out, block, pairs, stop)}, ctrl_z};
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) return {{begin, out}, ctrl_z};
        pairs = next_pairs(out, block, stop, ctrl_z);
    }
}

} // namespace

} // namespace platform::join
