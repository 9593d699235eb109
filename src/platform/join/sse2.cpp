// The CR LF join's SSE2 variant, which every x86-64 has: 16-byte compares
// find each block's pairs, and the runs between them are copied down.
// Compiled for the baseline x86-64 (CMakeLists.txt); the file is empty
// elsewhere.
#include "platform/join/variants.h"

#if defined(HASHPIN_JOIN_X86)

#include "platform/join/sse2_scan.h"

namespace platform::join {

joined_text join_cr_lf_sse2(unsigned char* begin, unsigned char* stop) {
    const first_pairs found = find_first_pairs<scan_sse2>(begin, stop);
    if (found.pairs == 0) return {{begin, found.stop}, found.ctrl_z};
    return join_runs<masks_sse2>(begin, found);
}

} // namespace platform::join

#endif
