/*
 * Spreads weighted items over parts greedily, then stores the result in flat arrays that are read
 * by part. deal names a part for each item; deal_out groups the item indexes by those names with a
 * counting sort and sums the weights within each part. The accessors index into these arrays, so
 * deal_out has to run first.
 */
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
// The standard heap functions keep the greatest element in front, so the reversed comparison puts
// the least load there.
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
        // The least load moves to the back, where its weight can grow without breaking the heap
        // order, and push_heap then puts it back in place. Weights 5, 4, 3 over two parts go to
        // parts 0, 1, 1. With items to deal, parts must be at least 1.
        std::pop_heap(heap.begin(), heap.end(), heavier);
        load& least = heap.back();
        part_of[item] = least.part;
        least.weight += weights[item];
        std::push_heap(heap.begin(), heap.end(), heavier);
    }
}

void dealt_parts::deal_out(const growing<std::uint64_t>& weights, std::size_t wanted) {
    const std::size_t n_items = weights.size();
    count_ = std::min(wanted, n_items);
    growing<std::uint32_t> part_of;
    deal(weights, count_, part_of);
    start_.resize(count_ + 1);
    // Counted one place up, so that the running sum leaves in start_[p] the number of items in
    // earlier parts: parts 0, 1, 1 give 0, 1, 2, then 0, 1, 3.
    for (const std::uint32_t p : part_of) ++start_[p + 1];
    for (std::size_t p = 0; p < count_; ++p) start_[p + 1] += start_[p];
    growing<std::size_t> filled;
    filled.resize(count_);
    items_.resize(n_items);
    for (std::size_t n = 0; n < n_items; ++n) {
        const std::uint32_t p = part_of[n];
        items_[start_[p] + filled[p]++] = static_cast<std::uint32_t>(n);
    }
    // Each part has one entry more than its items, the leading 0, so part p's entries begin p
    // places after start_[p]: weights 5, 4, 3 dealt as 0, 1, 1 give 0, 5, 0, 4, 7.
    cumulative_.resize(n_items + count_);
    for (std::size_t p = 0; p < count_; ++p) {
        std::uint64_t sum = 0;
        const std::size_t base = start_[p] + p;
        cumulative_[base] = 0;
        for (std::size_t k = start_[p]; k < start_[p + 1]; ++k) {
            sum += weights[items_[k]];
            cumulative_[base + (k - start_[p]) + 1] = sum;
        }
        total_ += sum;
    }
}

} // namespace tree
