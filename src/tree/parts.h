// Dealing the work to parts: by weight (bytes), the heaviest first, each to
// the part that has the least so far, so that one big file keeps one part
// busy while the others share the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/memory.h"

namespace tree {

// The weight of a file of this size: its bytes, and a page for opening it.
inline std::uint64_t weight_of(std::uint64_t size) { return size + 4096; }

// Gives each item (by its weight) a part, 0 to parts - 1: the heaviest item
// first, to the part with the least weight so far (the lowest-numbered on a
// tie); items of the same weight in their order.
void deal(const growing<std::uint64_t>& weights, std::size_t parts, growing<std::uint32_t>& part_of);

} // namespace tree
