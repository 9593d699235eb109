// The CR LF join's SSSE3 variant: SSE2's compares, and SSSE3's byte shuffle
// packs each block from the first pair on. Compiled with -mssse3
// (CMakeLists.txt); the dispatch runs it only where the processor has it.
// The file is empty on other processors.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86)

#include "platform/join/sse2_scan.h"
#include "platform/join/ssse3_pack.h"

namespace platform::join {

joined_text join_cr_lf_ssse3(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_sse2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return pack_blocks<next_pairs_of<masks_sse2>>(begin, found);
}

} // namespace platform::join

#endif
