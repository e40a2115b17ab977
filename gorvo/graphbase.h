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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gorvo/fail.h>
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

}  // namespace detail

// Validates a graph: no repeated node, no repeated neighbour (a loop read from
// input is a repeated neighbour), every neighbour in the graph, every edge
// stored at both ends.  Sorts the node vector and every list by address, then
// checks with adjacent comparisons and bisection, allocating nothing.  Cost:
// the sorts plus two binary searches per list entry, run in batches so that
// their cache misses overlap.  Ends the process on the first kind of
// violation found, in the order of the checks above.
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

        detail::Batched_Bisection<Node*, Graph> in_graph;
        for (Node* node : graph)
            for (Node* neighbour : *node)
                in_graph.search(graph, neighbour);
        if (!in_graph.all_found())
            fail("target node is not in graph");

        // Every neighbour is a node of the graph now, so its list can be read.
        detail::Batched_Bisection<Node*, Node> reverse_link;
        for (Node* node : graph)
            for (Node* neighbour : *node)
                reverse_link.search(*neighbour, node);
        if (!reverse_link.all_found())
            fail("reverse link doesn't exist");
    }

private:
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
