// Edge-iterator "forward" triangle listing (Schank and Wagner, 2005).
//
// Nodes are numbered by their position in the graph's node vector, which is
// the processing order; no reordering by degree is done.  Each node keeps in
// forward_inArray the neighbours at lower positions whose turn has come, in
// increasing position.  Every edge is visited once from its lower end
// (source) to its higher end (target), and the two ends' arrays are merged:
// each common node w closes the triangle (source, target, w), with w the
// lowest of the three.  So every triangle is reported exactly once.
//
// Precondition: a simple undirected graph stored at both ends (no loops, no
// repeated edges), as the consistency check guarantees.
// Cost: O(sum over edges of the two array lengths), at most O(m^1.5) for a
// good order; memory: one array entry per edge at most, live at a time.
//
// The order is the caller's, and on graphs with hubs a random one costs
// several times the merge steps of a degree order.  count_triangles
// (static_graph.h) counts the same triangles per node in degree order, on
// threads, without events, for callers who may choose the order.
#ifndef GORVO_K3_EI_FORWARD_H
#define GORVO_K3_EI_FORWARD_H

#include <cstdint>
#include <vector>

#include <gorvo/graphbase.h>
#include <gorvo/k3algorithm.h>

namespace gorvo {

// `Allocator` decides where the forward arrays' storage comes from.
template <typename Node, typename Allocator = std::allocator<Node*>>
struct T_K3_Forward_NodeAttributes {
    std::uint32_t forward_index;
    std::vector<Node*, Allocator> forward_inArray;
};

template <typename Node, typename Graph>
class T_K3_Forward_Algorithm : public T_K3_Algorithm<Node, Graph> {
public:
    void run(Graph& g) override
    {
        graph = &g;
        _triangles = 0;
        _tops = 0;
        const std::uint64_t nodes = g.size();
        std::uint32_t index = 0;
        for (Node* node : g) {
            reserve_lower(*node, index, nodes);
            node->forward_index = index++;
            node->forward_inArray.clear();
        }
        for (Node* source : g) {
            const std::uint32_t position = source->forward_index;
            for (Node* target : *source)
                if (target->forward_index > position)
                    forwardEdgeEvent(source, target);
            source->forward_inArray.clear();
        }
    }

    std::int64_t triangles() override { return static_cast<std::int64_t>(_triangles); }

    // Does nothing; derived classes override it to use the triangles.
    void triangle_event(Node*, Node*, Node*) override {}

    std::int64_t triangle_ops() override { return static_cast<std::int64_t>(_tops); }

    // Merges the position-sorted arrays of the edge's two ends, then records
    // source as an already processed lower neighbour of target.  Every step
    // advances one cursor and counts one merge step; a match advances the
    // target's cursor.
    virtual void forwardEdgeEvent(Node* source, Node* target)
    {
        auto& targets = target->forward_inArray;
        const auto& sources = source->forward_inArray;
        auto sit = sources.begin();
        auto tit = targets.begin();
        const auto send = sources.end();
        const auto tend = targets.end();
        std::uint64_t steps = 0;
        while (sit != send && tit != tend) {
            if (*sit == *tit) {
                ++_triangles;
                triangle_event(source, target, *tit);
            }
            if ((*sit)->forward_index < (*tit)->forward_index)
                ++sit;
            else
                ++tit;
            ++steps;
        }
        _tops += steps;
        append(targets, source);
    }

private:
    // The node at position `index` of `nodes` collects its lower neighbours,
    // about index / nodes of its list in a random order.  Reserving that
    // share, with the room a grown list would have, spares most arrays
    // their growth in steps: each step a copy, and a freed block for the
    // heap to sort out.  A node whose array outgrows it grows as usual.
    static void reserve_lower(Node& node, std::uint32_t index, std::uint64_t nodes)
    {
        const std::uint64_t expected = node.size() * std::uint64_t{index} / nodes;
        if (expected > 0 && node.forward_inArray.capacity() < expected)
            node.forward_inArray.reserve(grown_capacity(expected));
    }

    Graph* graph = nullptr;
    std::uint64_t _triangles = 0;
    std::uint64_t _tops = 0;
};

}  // namespace gorvo

#endif
