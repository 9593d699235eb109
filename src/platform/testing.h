// Hooks of the platform layer for the tests, the fuzz targets and the
// benchmarks; the program itself never calls them.
#pragma once

#include <cstddef>

#include "platform/input.h"

namespace platform {

// Opens a stream over a descriptor that is already open, with each read of
// the descriptor limited to max_read bytes (at least 1), so that CR LF pairs
// and Ctrl-Z bytes fall on the boundaries between reads. close_input closes
// the descriptor.
input_stream* attach_input(int fd, open_mode mode, std::size_t max_read);

// Text mode joins CR LF pairs with the widest variant that the processor has:
// 0 the base one (SSE2, or portable code off x86 and in a build that forces
// it), 1 SSSE3, 2 AVX2, 3 AVX-512 with VBMI2. Lowers that limit to level and
// returns the level now in use, so that the tests can run every variant.
int limit_text_scan(int level);

} // namespace platform
