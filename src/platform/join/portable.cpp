// The CR LF join's portable variant, which every processor has: the pairs of
// a block found 8 bytes at a time in general-purpose registers.
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/join/variants.h"

namespace platform::join {

namespace {

// Eight bytes, the first the lowest: one load, and on a big-endian
// processor a byte swap (a loop of byte loads and shifts is not always
// merged into one load).
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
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
// of here ^ Ctrl-Zs where a Ctrl-Z is. Whether a block holds a Ctrl-Z at all
// takes the shorter test (x - 1) & ~x, whose top bits are set, for each 8
// bytes, when one of them is 0 (and may be above it, which the test does not
// need); the Ctrl-Zs' mask is gathered only for a block that holds one.
// Reads p[0] to p[64].
[[gnu::always_inline]] inline block_masks scan_portable(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t ctrl_zs = ones * ctrl_z_byte;
    block_masks found{0, 0};
    std::uint64_t any_ctrl_z = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t here = load_le64(p + 8 * i);
        const std::uint64_t pairs = (here ^ (ones * cr)) | (load_le64(p + 8 * i + 1) ^ (ones * lf));
        found.pairs |= gathered(zero_bytes(pairs)) << (8 * i);
        const std::uint64_t z = here ^ ctrl_zs;
        any_ctrl_z |= (z - ones) & ~z;
    }
    if ((any_ctrl_z & ones << 7) != 0) [[unlikely]] {
        for (int i = 0; i < 8; ++i) found.ctrl_zs |= gathered(zero_bytes(load_le64(p + 8 * i) ^ ctrl_zs)) << (8 * i);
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
