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
#include <vector>

#include <gorvo/fail.h>
#include <gorvo/random.h>

namespace gorvo {

template <typename Node>
class Vector_Node : public std::vector<Node*> {};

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
template <typename Pointer>
inline void append(std::vector<Pointer>& list, Pointer value)
{
    if (list.size() == list.capacity())
        list.reserve(grown_capacity(list.capacity()));
    list.push_back(value);
}

template <typename Node>
class Vector_Graph : public std::vector<Node*> {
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
    { graph.size() } -> std::convertible_to<std::size_t>;
    { graph[0] } -> std::convertible_to<Node*>;
};

// Validates a graph: no repeated node, no repeated neighbour (a loop read from
// input is a repeated neighbour), every neighbour in the graph, every edge
// stored at both ends.  Sorts the node vector and every list by address, then
// checks with adjacent comparisons and bisection, allocating nothing.  Cost:
// the sorts plus two binary searches per list entry.  Ends the process on the
// first violation, in the order of the checks above.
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
        for (Node* node : graph)
            for (Node* neighbour : *node)
                if (!contains(graph, neighbour, before))
                    fail("target node is not in graph");
        for (Node* node : graph) {
            const Node& list = *node;
            for (std::size_t j = 0; j < list.size(); ++j) {
                prefetch_list(list, j + prefetch_distance);
                if (!contains(*list[j], node, before))
                    fail("reverse link doesn't exist");
            }
        }
    }

private:
    // Sorting the lists and searching the neighbours' lists visit nodes in
    // no order that the hardware could foresee: the node a few entries
    // ahead is requested early, and the one half as far ahead, whose node
    // should have arrived by then, has the middle of its list requested,
    // where every search of it starts.
    static constexpr std::size_t prefetch_distance = 8;

    template <typename Vector>
    static void prefetch_list(const Vector& nodes, std::size_t ahead)
    {
        if (ahead < nodes.size())
            __builtin_prefetch(nodes[ahead]);
        const std::size_t half = ahead - prefetch_distance / 2;
        if (half < nodes.size()) {
            const Node& list = *nodes[half];
            __builtin_prefetch(list.data() + list.size() / 2);
        }
    }

    template <typename Sorted>
    static bool contains(const Sorted& sorted, Node* wanted, std::less<Node*> before)
    {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), wanted, before);
        return it != sorted.end() && *it == wanted;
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
