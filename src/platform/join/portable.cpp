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

// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Eight bytes at a time: a byte of
// (here ^ CRs) | (next ^ LFs) is 0 exactly where a pair begins.
[[gnu::always_inline]] inline std::uint64_t pair_mask_portable(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    std::uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t z = (load_le64(p + 8 * i) ^ (ones * cr)) | (load_le64(p + 8 * i + 1) ^ (ones * lf));
        // The top bit of each byte that is 0, then those 8 bits gathered into one byte.
        const std::uint64_t zero = ~(((z & low7) + low7) | z | low7);
        mask |= ((zero >> 7) * 0x0102040810204080 >> 56) << (8 * i);
    }
    return mask;
}

} // namespace

byte_range join_cr_lf_portable(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<pair_mask_portable>(begin, stop);
    if (found.pairs == 0) return {begin, stop};
    return join_runs<pair_mask_portable>(begin, found, stop);
}

} // namespace platform::join
