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

// Items dealt to parts, each part's in their order, with the weight of each
// part's first k items (for the progress line).
class dealt_parts {
public:
    // Deals the items (by their weights) to at most wanted parts, never
    // more parts than items.
    void deal_out(const growing<std::uint64_t>& weights, std::size_t wanted);

    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] std::size_t size(std::size_t part) const { return start_[part + 1] - start_[part]; }
    // The index of part's k-th item.
    [[nodiscard]] std::uint32_t item(std::size_t part, std::size_t k) const { return items_[start_[part] + k]; }
    [[nodiscard]] std::uint64_t weight_before(std::size_t part, std::size_t k) const {
        return cumulative_[start_[part] + part + k];
    }
    [[nodiscard]] std::uint64_t total_weight() const { return total_; }

private:
    std::size_t count_ = 0;
    growing<std::size_t> start_;        // part p's items: items_[start_[p] .. start_[p + 1])
    growing<std::uint32_t> items_;      // each part's item indexes, in order
    growing<std::uint64_t> cumulative_; // each part's weights summed, from 0
    std::uint64_t total_ = 0;
};

} // namespace tree
