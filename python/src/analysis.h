// The analysis behind borvelin._core: a compact graph and, once counted,
// the triangles at each of its nodes, with the figures derived from them.
//
// The count runs without the interpreter lock; everything else here runs
// with it held.  Faults in the caller's use (asking for figures before the
// count, counting from two threads at once) raise Python exceptions.
#ifndef BORVELIN_PYTHON_ANALYSIS_H
#define BORVELIN_PYTHON_ANALYSIS_H

#include <pybind11/pybind11.h>

#include <gorvo/clustering.h>
#include <gorvo/static_graph.h>

#include <cstdint>
#include <vector>

namespace borvelin::python {

namespace py = pybind11;

using Node = gorvo::Static_Graph::Node;

// A graph and, once counted, its triangles per node.
class Graph {
public:
    gorvo::Static_Graph graph;
    std::vector<std::uint64_t> triangles;  // by node: the triangles it is a corner of
    std::uint64_t total = 0;
    bool counted = false;
    bool counting = false;

    Node size() const { return graph.size(); }

    // Counts once, without the interpreter lock; `counting` (changed only
    // under the lock) keeps a second thread from counting at the same time.
    void count(unsigned threads);

    void require_counted() const;

    // Local clustering coefficient in double precision; NaN below degree 2.
    double clustering_at(Node v) const { return gorvo::local_clustering<double>(triangles[v], graph.degree(v)); }
};

// Triangles, connected triples and the average local coefficient over the
// nodes of degree 2 or more (NaN without any).
struct Summary {
    std::uint64_t triangles;
    std::uint64_t triples;
    double average;
};
Summary summary(const Graph& g);

// Sums over nodes of 2T and of d (d - 1), as networkx forms them.
struct Transitivity_Terms {
    std::uint64_t corners;
    std::uint64_t pairs;
};
Transitivity_Terms transitivity_terms(const Graph& g);

// The local coefficient as networkx writes it: the int 0 without
// triangles, else 2T / (d (d - 1)) in double precision.  The same quotient
// as T / (d (d - 1) / 2): doubling both operands changes neither rounding.
py::object networkx_clustering(const Graph& g, Node v);

// `v` as a node of the counted graph `g`; raises IndexError out of range.
Node checked_node(const Graph& g, std::uint64_t v);

}  // namespace borvelin::python

#endif
