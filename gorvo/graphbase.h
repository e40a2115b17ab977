// Graph model, consistency check and shuffle.
//
// A graph is a vector of owning pointers to individually allocated nodes; a
// node is its own adjacency list, a vector of non-owning pointers to its
// neighbours.  Node identity is pointer identity, and nodes never move, so any
// vector of node pointers may be reordered freely.  Per-node data of an
// algorithm is mixed into the application's node type by inheriting the
// algorithm's *_NodeAttributes structure.
#ifndef GORVO_GRAPHBASE_H
#define GORVO_GRAPHBASE_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gorvo/fail.h>
#include <gorvo/large_pages.h>
#include <gorvo/random.h>

namespace gorvo {

// A node's list; `Allocator` decides where list storage comes from.
template <typename Node, typename Allocator = std::allocator<Node*>>
class Vector_Node : public std::vector<Node*, Allocator> {};

// Capacity for a list of pointers that is full at `capacity`: a quarter more,
// at least four more, and odd.  Lists are many and mostly short, so the
// vector's doubling would leave a third of their storage unused on average;
// growing by a quarter leaves about a tenth, at the price of about four
// copies of each entry while its list grows instead of one.  An odd count of
// 8-byte entries plus the heap's 8-byte header fills the heap's 16-byte
// granules exactly.
inline std::size_t grown_capacity(std::size_t capacity)
{
    return (capacity + std::max<std::size_t>(capacity / 4, 4)) | 1;
}

// Appends to a vector of pointers, growing it by grown_capacity.
template <typename Pointer, typename Allocator>
inline void append(std::vector<Pointer, Allocator>& list, Pointer value)
{
    if (list.size() == list.capacity())
        list.reserve(grown_capacity(list.capacity()));
    list.push_back(value);
}

// The node vector; `Allocator` decides where its storage comes from.
template <typename Node, typename Allocator = std::allocator<Node*>>
class Vector_Graph : public std::vector<Node*, Allocator> {
public:
    ~Vector_Graph() { clear(); }

    // Deletes every node, last position first, each removed from the vector
    // before it is deleted; null entries are dropped.  Capacity is kept.
    void clear()
    {
        while (!this->empty()) {
            Node* node = this->back();
            this->pop_back();
            delete node;
        }
    }
};

// What every algorithm of the library needs of a node and a graph type.
template <typename Node, typename Graph>
concept Adjacency_Graph = requires(Node& node, Graph& graph) {
    { node.size() } -> std::convertible_to<std::size_t>;
    { node[0] } -> std::convertible_to<Node*>;
    { node.data() } -> std::convertible_to<Node* const*>;
    { graph.size() } -> std::convertible_to<std::size_t>;
    { graph[0] } -> std::convertible_to<Node*>;
    { graph.data() } -> std::convertible_to<Node* const*>;
};

namespace detail {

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
        __builtin_prefetch(&sorted);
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

// Membership in a sorted vector of distinct pointers, found by address
// rather than by bisection.  The addresses from the first pointer to the
// last are cut into equal slices, a power of two of them and at most one
// per pointer, and a table holds where each slice's pointers start in the
// vector.  A search reads the table and then, typically, one or two
// entries: two cache misses where a bisection of millions of entries takes
// a dozen.  Pointers crowded into one slice are bisected there, so no
// search costs more than a bisection of the whole vector.  Searches run in
// batches, each step's misses overlapping as in Batched_Bisection.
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
                __builtin_prefetch(&start_[slice[k]]);
        }
        std::uint32_t first[batch_size];
        std::uint32_t last[batch_size];
        for (std::size_t k = 0; k < searches; ++k) {
            if (slice[k] == no_slice)
                continue;
            first[k] = start_[slice[k]];
            last[k] = start_[slice[k] + 1];
            __builtin_prefetch(sorted_ + first[k]);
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

}  // namespace detail

// Validates a graph: no repeated node, no repeated neighbour (a loop read from
// input is a repeated neighbour), every neighbour in the graph, every edge
// stored at both ends.  Sorts the node vector and every list by address, then
// checks with adjacent comparisons, a lookup of each list entry among the
// nodes by its address (Address_Lookup: a table of 2 to 4 bytes per node)
// and, for the entries above their own node, a bisection in the neighbour's
// list.  Cost: the sorts plus, per list entry, a lookup and half a binary
// search, run in batches so that their cache misses overlap.  Ends the process on the first kind of violation found, in
// the order of the checks above.
template <typename Node, typename Graph>
    requires Adjacency_Graph<Node, Graph>
struct T_check_graph {
    void operator()(Graph& graph) const
    {
        const std::less<Node*> before;
        std::sort(graph.begin(), graph.end(), before);
        for (std::size_t i = 0; i < graph.size(); ++i) {
            prefetch_list(graph, i + prefetch_distance);
            std::sort(graph[i]->begin(), graph[i]->end(), before);
        }

        if (std::adjacent_find(graph.begin(), graph.end()) != graph.end())
            fail("multiple node occurence");
        for (Node* node : graph)
            if (std::adjacent_find(node->begin(), node->end()) != node->end())
                fail("multi edge occurence");

        if (!all_in_graph(graph))
            fail("target node is not in graph");

        if (!all_links_reversed(graph))
            fail("reverse link doesn't exist");
    }

private:
    // Whether every entry v of u's list has u in v's list, for lists sorted
    // by address without repeats and holding nodes of the graph only.  Only
    // the entries above their list's node are searched: each such u -> v
    // found reversed is a distinct entry below its node, v -> u, so if
    // every one is found and the entries below their node are exactly as
    // many, every one of those is such a reverse too.  An entry of a node
    // in its own list is its own reverse.
    static bool all_links_reversed(const Graph& graph)
    {
        const std::less<Node*> before;
        std::size_t above = 0;
        std::size_t below = 0;
        detail::Batched_Bisection<Node*, Node> reverse_link;
        for (Node* node : graph) {
            const auto below_end = std::lower_bound(node->begin(), node->end(), node, before);
            auto first_above = below_end;
            if (first_above != node->end() && *first_above == node)
                ++first_above;
            below += static_cast<std::size_t>(below_end - node->begin());
            above += static_cast<std::size_t>(node->end() - first_above);
            for (auto entry = first_above; entry != node->end(); ++entry)
                reverse_link.search(**entry, node);
        }
        return reverse_link.all_found() && above == below;
    }

    // Whether every list entry is a node of the graph, sorted by address.
    static bool all_in_graph(const Graph& graph)
    {
        if (graph.size() > UINT32_MAX) {
            detail::Batched_Bisection<Node*, Graph> in_graph;
            for (Node* node : graph)
                for (Node* neighbour : *node)
                    in_graph.search(graph, neighbour);
            return in_graph.all_found();
        }
        detail::Address_Lookup<Node*> in_graph(graph.data(), graph.size());
        for (Node* node : graph)
            for (Node* neighbour : *node)
                in_graph.search(neighbour);
        return in_graph.all_found();
    }

    // The lists are sorted in no order that the hardware could foresee: the
    // node a few positions ahead is requested early, and the one half as far
    // ahead, whose node should have arrived by then, has the middle of its
    // list requested.
    static constexpr std::size_t prefetch_distance = 8;

    static void prefetch_list(const Graph& graph, std::size_t ahead)
    {
        if (ahead < graph.size())
            __builtin_prefetch(graph[ahead]);
        const std::size_t half = ahead - prefetch_distance / 2;
        if (half < graph.size()) {
            const Node& list = *graph[half];
            __builtin_prefetch(list.data() + list.size() / 2);
        }
    }
};

// Puts the node vector and every adjacency list into random order, drawing
// from globalRandomStream.  Each position is exchanged with one drawn from the
// whole vector (or list), not from the remaining part as Fisher-Yates would:
// the processing order only has to be unpredictable, and the draw sequence is
// part of the tool's reproducible behaviour for a given byte stream.  A list is
// shuffled whenever its node stands at the current position, so it may be
// shuffled never, once or several times.  Draws: one per node and one per
// list entry visited; nothing is allocated.
template <typename Node, typename Graph>
    requires Adjacency_Graph<Node, Graph>
struct T_shuffle_graph {
    void operator()(Graph& graph) const
    {
        for (std::uint32_t i = 0; i < graph.size(); ++i) {
            std::uint32_t r;
            randomNumber(r, static_cast<std::uint32_t>(graph.size() - 1));
            std::swap(graph[i], graph[r]);
            Node& list = *graph[i];
            for (std::uint32_t j = 0; j < list.size(); ++j) {
                randomNumber(r, static_cast<std::uint32_t>(list.size() - 1));
                std::swap(list[j], list[r]);
            }
        }
    }
};

}  // namespace gorvo

#endif
