#include "tree/parts.h"

#include <algorithm>

namespace tree {

namespace {

// A min-heap of parts by load, then by number.
struct load {
    std::uint64_t weight;
    std::uint32_t part;
};
bool lighter(const load& a, const load& b) { return a.weight != b.weight ? a.weight < b.weight : a.part < b.part; }
bool heavier(const load& a, const load& b) { return lighter(b, a); }

} // namespace

void deal(const growing<std::uint64_t>& weights, std::size_t parts, growing<std::uint32_t>& part_of) {
    const std::size_t count = weights.size();
    part_of.resize(count);
    growing<std::uint32_t> order;
    order.resize(count);
    for (std::size_t n = 0; n < count; ++n) order[n] = static_cast<std::uint32_t>(n);
    // (std::sort rather than a stable sort, which would want the C++
    // library's memory: the order of the items breaks ties.)
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return weights[a] != weights[b] ? weights[a] > weights[b] : a < b;
    });
    growing<load> heap;
    for (std::size_t p = 0; p < parts; ++p) heap.push({0, static_cast<std::uint32_t>(p)});
    std::make_heap(heap.begin(), heap.end(), heavier);
    for (const std::uint32_t item : order) {
        std::pop_heap(heap.begin(), heap.end(), heavier);
        load& least = heap.back();
        part_of[item] = least.part;
        least.weight += weights[item];
        std::push_heap(heap.begin(), heap.end(), heavier);
    }
}

} // namespace tree
