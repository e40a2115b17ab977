// The figures derived from per-node degree and triangle counts, whichever
// kernel counted them (T_triangle_properties on the node-object graph,
// count_triangles on Static_Graph):
//
//   triples at a node     d (d - 1) / 2: its pairs of neighbours, the
//                         connected triples (paths of two edges) centred there
//   local coefficient     T / (d (d - 1) / 2): the share of those pairs that
//                         are joined; none (NaN) below degree 2
//   transitivity          3 * triangles / triples, over the whole graph
//   average coefficient   the mean local coefficient over the nodes of
//                         degree 2 or more; nodes of degree 0 or 1 have no
//                         coefficient and are left out, not counted as 0
//
// Precision is a parameter, because the two callers promise different
// values and each must keep its own:
//   float   what the borvelin program prints: local coefficients divided
//           in single precision, the average rounded to single precision;
//           the transitivity from single-precision operands
//           (transitivity_quotient for the value the summary prints);
//   double  what networkx computes and the Python package returns: local
//           coefficients and the average in double precision.
// Either way the average is summed in extended precision from local
// coefficients divided in double precision.
//
// Cost: constant per node; no allocation.
#ifndef GORVO_CLUSTERING_H
#define GORVO_CLUSTERING_H

#include <concepts>
#include <cstdint>
#include <limits>

namespace gorvo {

// Connected triples centred at a node of this degree; 0 below degree 2.
constexpr std::uint64_t triples_at(std::uint64_t degree)
{
    return degree * (degree - (degree > 0)) / 2;
}

// Local clustering coefficient of a node with `triangles` triangles and
// this degree, both operands rounded to Real and divided in Real; a quiet
// NaN below degree 2.
template <std::floating_point Real>
Real local_clustering(std::uint64_t triangles, std::uint64_t degree)
{
    const std::uint64_t triples = triples_at(degree);
    if (triples == 0)
        return std::numeric_limits<Real>::quiet_NaN();
    return static_cast<Real>(triangles) / static_cast<Real>(triples);
}

// 3 * triangles / triples with both operands rounded to Real and divided in
// Real.  0 / 0 is a NaN.
template <std::floating_point Real>
Real transitivity(std::uint64_t triangles, std::uint64_t triples)
{
    return static_cast<Real>(3 * triangles) / static_cast<Real>(triples);
}

// The program's printed transitivity: 3 * triangles / triples, from operands
// each rounded to single precision (exact below 2^24) and divided in double
// precision, not rounded to single (a float quotient gets the sixth
// significant digit wrong for about one graph in three hundred).  0 / 0 is a
// NaN.
inline double transitivity_quotient(std::uint64_t triangles, std::uint64_t triples)
{
    return static_cast<double>(static_cast<float>(3 * triangles)) / static_cast<double>(static_cast<float>(triples));
}

// Totals over the nodes of a graph, fed one node at a time.
struct Clustering_Totals {
    std::uint64_t corners = 0;    // triangles counted at each of their three corners
    std::uint64_t triples = 0;    // connected triples
    std::uint64_t averaged = 0;   // nodes of degree 2 or more
    long double local_sum = 0;    // their local coefficients, each in double

    void add(std::uint64_t triangles_at_node, std::uint64_t degree)
    {
        const std::uint64_t at_node = triples_at(degree);
        corners += triangles_at_node;
        triples += at_node;
        if (at_node > 0) {
            local_sum += local_clustering<double>(triangles_at_node, degree);
            ++averaged;
        }
    }

    std::uint64_t triangles() const { return corners / 3; }

    // The average local coefficient rounded to Real; a NaN without any node
    // of degree 2 or more.
    template <std::floating_point Real>
    Real average() const
    {
        if (averaged == 0)
            return std::numeric_limits<Real>::quiet_NaN();
        return static_cast<Real>(local_sum / static_cast<long double>(averaged));
    }
};

}  // namespace gorvo

#endif
