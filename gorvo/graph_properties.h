// Triangle statistics of an undirected graph: per node the triangles it is a
// corner of; in total the triangles, the connected triples (paths of two
// edges, counted at their middle node), the transitivity 3 * triangles /
// triples and the average local clustering coefficient over the nodes of
// degree 2 or more (nodes of degree 0 or 1 have no coefficient and are left
// out, not counted as 0).  A ratio of 0 / 0 is a quiet NaN.
//
// The triangles are listed by the forward algorithm and counted at their
// corners in triangle_event; the figures derived from the counts come from
// clustering.h, in single precision.  Precondition: as for T_K3_Forward_Algorithm.
// Cost: the listing, three increments per triangle and one pass over nodes.
#ifndef GORVO_GRAPH_PROPERTIES_H
#define GORVO_GRAPH_PROPERTIES_H

#include <cstdint>

#include <gorvo/clustering.h>
#include <gorvo/k3_ei_forward.h>

namespace gorvo {

template <typename Node, typename Allocator = std::allocator<Node*>>
struct T_triangle_properties_NodeAttributes : public T_K3_Forward_NodeAttributes<Node, Allocator> {
    std::uint64_t triangles;
};

template <typename Node, typename Graph>
class T_triangle_properties : private T_K3_Forward_Algorithm<Node, Graph> {
    using Forward = T_K3_Forward_Algorithm<Node, Graph>;

public:
    void run(Graph& g) override
    {
        for (Node* node : g)
            node->triangles = 0;
        Forward::run(g);

        Clustering_Totals totals;
        for (Node* n : g)
            totals.add(n->triangles, n->size());
        _triangles = totals.triangles();
        _triples = totals.triples;
        _cc = totals.average<float>();
    }

    // Computed from single-precision operands on every call.
    float transitivity() const { return gorvo::transitivity<float>(_triangles, _triples); }

    // The same quotient of the same single-precision operands, divided in
    // double precision and not rounded to single: what a report prints with
    // six significant digits.
    double transitivity_unrounded() const { return transitivity_quotient(_triangles, _triples); }

    float clustering_coefficient() const { return _cc; }
    std::int64_t triples() const { return static_cast<std::int64_t>(_triples); }
    std::int64_t triangles() override { return static_cast<std::int64_t>(_triangles); }

private:
    void triangle_event(Node* a, Node* b, Node* c) override
    {
        ++a->triangles;
        ++b->triangles;
        ++c->triangles;
    }

    std::uint64_t _triangles = 0;
    std::uint64_t _triples = 0;
    float _cc = 0;
};

}  // namespace gorvo

#endif
