// Membership tests by address in a sorted vector of node pointers; the graph
// check uses it to find every list entry among the nodes.
#ifndef GORVO_DETAIL_ADDRESS_LOOKUP_H
#define GORVO_DETAIL_ADDRESS_LOOKUP_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <gorvo/detail/prefetch.h>
#include <gorvo/large_pages.h>

namespace gorvo::detail {

// Membership in a sorted vector of distinct pointers, found by address
// rather than by bisection.  The addresses from the first pointer to the
// last are cut into equal slices, a power of two of them and at most one
// per pointer, and a table holds where each slice's pointers start in the
// vector.  A search reads the table and then, typically, one or two
// entries: two cache misses where a bisection of millions of entries takes
// a dozen.  Pointers crowded into one slice are bisected there, so no
// search costs more than a bisection of the whole vector.  Searches run in
// batches, each step's misses overlapping as in Batched_Bisection (batched_bisection.h).
// The table takes 2 to 4 bytes per pointer, in large pages.
template <typename Pointer, std::size_t batch_size = 32>
class Address_Lookup {
public:
    // `sorted` must stay unchanged while searches are made; fewer than
    // 2^32 entries.
    Address_Lookup(const Pointer* sorted, std::size_t count) : sorted_(sorted), count_(count)
    {
        if (count == 0)
            return;
        low_ = address(sorted[0]);
        const std::uintptr_t span = address(sorted[count - 1]) - low_;
        const std::size_t slices = std::bit_floor(count);
        while ((span >> shift_) >= slices)
            ++shift_;
        // start_[b]: the first entry in slice b or beyond; start_[slices]
        // is the end.
        start_.resize(slices + 1);
        std::size_t b = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t slice = (address(sorted[i]) - low_) >> shift_;
            while (b <= slice)
                start_[b++] = static_cast<std::uint32_t>(i);
        }
        while (b <= slices)
            start_[b++] = static_cast<std::uint32_t>(count);
    }

    void search(Pointer wanted)
    {
        queued_[queued_count_] = wanted;
        if (++queued_count_ == batch_size)
            run_batch();
    }

    bool all_found()
    {
        if (queued_count_ > 0)
            run_batch();
        return !missed_;
    }

private:
    static std::uintptr_t address(Pointer p) { return reinterpret_cast<std::uintptr_t>(p); }

    void run_batch()
    {
        const std::size_t searches = queued_count_;
        queued_count_ = 0;
        std::size_t slice[batch_size];
        for (std::size_t k = 0; k < searches; ++k) {
            const std::uintptr_t offset = address(queued_[k]) - low_;  // wraps below the first
            slice[k] = count_ == 0 || offset >> shift_ >= start_.size() - 1 ? no_slice : offset >> shift_;
            if (slice[k] != no_slice)
                prefetch(&start_[slice[k]]);
        }
        std::uint32_t first[batch_size];
        std::uint32_t last[batch_size];
        for (std::size_t k = 0; k < searches; ++k) {
            if (slice[k] == no_slice)
                continue;
            first[k] = start_[slice[k]];
            last[k] = start_[slice[k] + 1];
            prefetch(sorted_ + first[k]);
        }
        for (std::size_t k = 0; k < searches; ++k) {
            if (slice[k] == no_slice) {
                missed_ = true;
                continue;
            }
            const Pointer* end = sorted_ + last[k];
            const Pointer* found = std::lower_bound(sorted_ + first[k], end, queued_[k], std::less<Pointer>());
            if (found == end || *found != queued_[k])
                missed_ = true;
        }
    }

    static constexpr std::size_t no_slice = SIZE_MAX;

    const Pointer* sorted_;
    std::size_t count_;
    std::uintptr_t low_ = 0;
    unsigned shift_ = 0;
    std::vector<std::uint32_t, Large_Page_Allocator<std::uint32_t>> start_;
    Pointer queued_[batch_size];
    std::size_t queued_count_ = 0;
    bool missed_ = false;
};

}  // namespace gorvo::detail

#endif
