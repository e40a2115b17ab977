// The analysis behind borvelin._core: the triangles at each node of a
// compact graph, once counted, with the figures derived from them.  The
// edge lists' graph (Graph) and the copy of a networkx graph (cluster.cc)
// both count through Node_Triangles.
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

// The triangles at every node of a graph held by the owner, once counted.
class Node_Triangles {
public:
    // Counts once, without the interpreter lock; a second thread asking
    // while the count runs gets ValueError.
    void count(const gorvo::Static_Graph& graph, unsigned threads);

    void require_counted() const;
    bool counted() const { return counted_; }
    const std::vector<std::uint64_t>& per_node() const { return per_node_; }
    std::uint64_t at(Node v) const { return per_node_[v]; }
    std::uint64_t total() const { return total_; }

private:
    std::vector<std::uint64_t> per_node_;
    std::uint64_t total_ = 0;
    bool counted_ = false;
    bool counting_ = false;  // changed only under the lock
};

// The graph of an edge list or a file, and its triangles.
struct Graph {
    gorvo::Static_Graph graph;
    Node_Triangles triangles;

    Node size() const { return graph.size(); }
    void count(unsigned threads) { triangles.count(graph, threads); }

    // Local clustering coefficient in double precision; NaN below degree 2.
    double clustering_at(Node v) const
    {
        return gorvo::local_clustering<double>(triangles.at(v), graph.degree(v));
    }
};

// Triangles, connected triples and the average local coefficient over the
// nodes of degree 2 or more (NaN without any).
struct Summary {
    std::uint64_t triangles;
    std::uint64_t triples;
    double average;
};
Summary summary(const gorvo::Static_Graph& g, const Node_Triangles& t);

// Sums over nodes of 2T and of d (d - 1), as networkx forms them.
struct Transitivity_Terms {
    std::uint64_t corners;
    std::uint64_t pairs;
};
Transitivity_Terms transitivity_terms(const gorvo::Static_Graph& g, const Node_Triangles& t);

// The local coefficient as networkx writes it: the int 0 without
// triangles, else 2T / (d (d - 1)) in double precision.  The same quotient
// as T / (d (d - 1) / 2): doubling both operands changes neither rounding.
py::object networkx_clustering(const gorvo::Static_Graph& g, const Node_Triangles& t, Node v);

}  // namespace borvelin::python

#endif
