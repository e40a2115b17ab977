// Triangle statistics of an undirected graph: per node the triangles it is a
// corner of; in total the triangles, the connected triples (paths of two
// edges, counted at their middle node), the transitivity 3 * triangles /
// triples and the average local clustering coefficient over the nodes of
// degree 2 or more (nodes of degree 0 or 1 have no coefficient and are left
// out, not counted as 0).  A ratio of 0 / 0 is a quiet NaN.
//
// The triangles are listed by the forward algorithm and counted at their
// corners in triangle_event.  Precondition: as for T_K3_Forward_Algorithm.
// Cost: the listing, three increments per triangle and one pass over nodes.
#ifndef GORVO_GRAPH_PROPERTIES_H
#define GORVO_GRAPH_PROPERTIES_H

#include <cstdint>

#include <gorvo/k3_ei_forward.h>

namespace gorvo {

template <typename Node, typename Allocator = std::allocator<Node*>>
struct T_triangle_properties_NodeAttributes : public T_K3_Forward_NodeAttributes<Node, Allocator> {
    std::uint64_t triangles;
};

// 3 * triangles / triples, from operands each rounded to single precision
// (exact below 2^24) and divided in double precision.  0 / 0 is a NaN.
inline double transitivity_quotient(std::uint64_t triangles, std::uint64_t triples)
{
    return static_cast<double>(static_cast<float>(3 * triangles)) / static_cast<double>(static_cast<float>(triples));
}

template <typename Node, typename Graph>
class T_triangle_properties : private T_K3_Forward_Algorithm<Node, Graph> {
    using Forward = T_K3_Forward_Algorithm<Node, Graph>;

public:
    void run(Graph& g) override
    {
        for (Node* node : g)
            node->triangles = 0;
        Forward::run(g);

        long double cc = 0;
        std::int32_t cn = 0;
        _triangles = 0;
        _triples = 0;
        for (Node* n : g) {
            const std::uint64_t n_triangles = n->triangles;
            const std::uint64_t deg = n->size();
            const std::uint64_t n_triples = deg * (deg - 1) / 2;
            _triangles += n_triangles;
            _triples += n_triples;
            if (n_triples > 0) {
                cc += static_cast<double>(n_triangles) / static_cast<double>(n_triples);
                ++cn;
            }
        }
        _triangles /= 3;
        _cc = static_cast<float>(cc / cn);
    }

    // Computed from single-precision operands on every call.
    float transitivity() const
    {
        return static_cast<float>(3 * _triangles) / static_cast<float>(_triples);
    }

    // The same quotient of the same single-precision operands, divided in
    // double precision and not rounded to single: what a report prints with
    // six significant digits, which a float quotient gets wrong in the last
    // digit for about one graph in three hundred.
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
