// Graph model, consistency check and shuffle.
//
// A graph is a vector of owning pointers to individually allocated nodes; a
// node is its own adjacency list, a vector of non-owning pointers to its
// neighbours.  Node identity is pointer identity, and nodes never move, so any
// vector of node pointers may be reordered freely.  Per-node data of an
// algorithm is mixed into the application's node type by inheriting the
// algorithm's *_NodeAttributes structure.
//
// This is the library's general graph: any node type, any order, triangles
// as events (k3_ei_forward.h).  Its compact sibling, Static_Graph
// (static_graph.h), stores only the edges, ranked by degree, for callers
// that may leave the order to the library and want only the counts; both
// count the same triangles.  README.md in this folder compares them.
#ifndef GORVO_GRAPHBASE_H
#define GORVO_GRAPHBASE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gorvo/detail/address_lookup.h>
#include <gorvo/detail/batched_bisection.h>
#include <gorvo/detail/prefetch.h>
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

// Validates a graph: no repeated node, no repeated neighbour (a loop read from
// input is a repeated neighbour), every neighbour in the graph, every edge
// stored at both ends.  Sorts the node vector and every list by address, then
// checks with adjacent comparisons, a lookup of each list entry among the
// nodes by its address (Address_Lookup: a table of 2 to 4 bytes per node)
// and, for the entries above their own node, a bisection in the neighbour's
// list.  Cost: the sorts plus, per list entry, a lookup and half a binary
// search, run in batches so that their cache misses overlap.  Ends the
// process on the first kind of violation found, in the order of the checks
// above.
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
            detail::prefetch(graph[ahead]);
        const std::size_t half = ahead - prefetch_distance / 2;
        if (half < graph.size()) {
            const Node& list = *graph[half];
            detail::prefetch(list.data() + list.size() / 2);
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
