// The CR LF join's portable variant, which every processor has: the pairs of
// a block found 8 bytes at a time in general-purpose registers.
#include <cstdint>

#include "platform/join/variants.h"

namespace platform::join {

namespace {

std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The top bit of each byte of x that is 0.
constexpr std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    return ~(((x & low7) + low7) | x | low7);
}

// The top bits of zero_bytes gathered into one byte, bit k for byte k.
constexpr std::uint64_t gathered(std::uint64_t tops) { return (tops >> 7) * 0x0102040810204080 >> 56; }

// The block's masks (variants.h), eight bytes at a time: a byte of
// (here ^ CRs) | (next ^ LFs) is 0 exactly where a pair begins, and a byte
// of here ^ Ctrl-Zs where a Ctrl-Z is. Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks scan_portable(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t pair_tops[8];
    std::uint64_t ctrl_z_tops[8];
    std::uint64_t any = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t here = load_le64(p + 8 * i);
        pair_tops[i] = zero_bytes((here ^ (ones * cr)) | (load_le64(p + 8 * i + 1) ^ (ones * lf)));
        ctrl_z_tops[i] = zero_bytes(here ^ (ones * ctrl_z_byte));
        any |= pair_tops[i] | ctrl_z_tops[i];
    }
    if (any == 0) return {0, 0};
    block_masks found{0, 0};
    for (int i = 0; i < 8; ++i) {
        found.pairs |= gathered(pair_tops[i]) << (8 * i);
        found.ctrl_zs |= gathered(ctrl_z_tops[i]) << (8 * i);
    }
    return found;
}

} // namespace

joined_text join_cr_lf_portable(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_portable>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return join_runs<scan_portable>(begin, found);
}

} // namespace platform::join
