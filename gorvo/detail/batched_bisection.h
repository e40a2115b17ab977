// Lower-bound searches in sorted vectors, run many at a time so that their
// cache misses overlap; the graph check uses it for its two passes of
// membership tests.
#ifndef GORVO_DETAIL_BATCHED_BISECTION_H
#define GORVO_DETAIL_BATCHED_BISECTION_H

#include <algorithm>
#include <cstddef>
#include <functional>

#include <gorvo/detail/prefetch.h>

namespace gorvo::detail {

// Bisection in sorted vectors of pointers, many searches at a time.  One
// search into a large vector is a chain of cache misses, each waiting for
// the last; the searches of a batch take their steps in turn, so the misses
// of one step of all of them are under way together.  Searches are queued
// with the vector to search and the value wanted; all_found() tells whether
// every search queued so far found its value.  Allocates nothing.
template <typename Pointer, typename Sorted, std::size_t batch_size = 32>
class Batched_Bisection {
public:
    // Queues a search for `wanted` in `sorted`, ascending by std::less.
    // The vector's own header is requested now, so that it has arrived when
    // the batch runs.
    void search(const Sorted& sorted, Pointer wanted)
    {
        prefetch(&sorted);
        queued_[count_] = {&sorted, wanted};
        if (++count_ == batch_size)
            run_batch();
    }

    bool all_found()
    {
        if (count_ > 0)
            run_batch();
        return !missed_;
    }

private:
    struct Search {
        const Sorted* sorted;
        Pointer wanted;
    };

    // The lower_bound of each search, in steps that halve every search's
    // range at once: a range of length l keeps its upper ceil(l/2) entries
    // or its lower ones, so after ceil(log2(longest)) steps each range is one
    // entry, the last below `wanted` or the first of the vector.
    void run_batch()
    {
        const std::less<Pointer> before;
        const Pointer* base[batch_size];
        const Pointer* end[batch_size];
        std::size_t length[batch_size];
        Pointer wanted[batch_size];
        std::size_t searches = 0;
        std::size_t longest = 0;
        for (std::size_t k = 0; k < count_; ++k) {
            const Sorted& sorted = *queued_[k].sorted;
            if (sorted.empty()) {
                missed_ = true;
                continue;
            }
            base[searches] = sorted.data();
            length[searches] = sorted.size();
            end[searches] = base[searches] + length[searches];
            wanted[searches] = queued_[k].wanted;
            longest = std::max(longest, length[searches]);
            ++searches;
        }
        count_ = 0;
        for (; longest > 1; longest -= longest / 2)
            for (std::size_t k = 0; k < searches; ++k) {
                const std::size_t half = length[k] / 2;
                // A mask, not a branch: the comparison is a coin toss, and
                // a mispredicted branch would wait for the very load that
                // the other searches should be overlapping.
                base[k] += half & (std::size_t{0} - before(base[k][half], wanted[k]));
                length[k] -= half;
            }
        // The lower bound is the entry left, or the one after it when the
        // entry left is below `wanted`; that one may be the end.
        for (std::size_t k = 0; k < searches; ++k) {
            const Pointer* bound = base[k] + before(*base[k], wanted[k]);
            if (bound == end[k] || *bound != wanted[k])
                missed_ = true;
        }
    }

    Search queued_[batch_size];
    std::size_t count_ = 0;
    bool missed_ = false;
};

}  // namespace gorvo::detail

#endif
