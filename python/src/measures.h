// networkx's cluster module on a compact graph, in plain C++: no Python
// type appears here, so the C++ tests reach every measure, and the binding
// files (cluster.cc) only turn the results into Python objects.
//
// A Cluster_Graph is a networkx graph's successor lists (G._adj, nodes
// numbered in the dict's order, neighbours in their dicts' order, loops left
// out) with, optionally, a weight per entry; beside them, the undirected
// simple graph underneath as a gorvo::Static_Graph with per-edge data in
// its slots (edge_triangles.h): the weight scaled by the largest, and for a
// directed graph which of the two arcs exist.
//
//   weighted clustering    per triangle, the cube root of the product of
//                          its three scaled weights, added at each corner;
//                          c = 2 S / (d (d - 1))
//   directed clustering    (Fagiolo 2007) per triangle of the simple graph,
//                          the sum over every choice of one existing arc per
//                          side of the cube root of their weights' product
//                          (unweighted: the number of such choices), twice,
//                          at each corner; c = T / (2 (dt (dt - 1) - 2 db))
//                          with dt the in- plus out-degree and db the
//                          reciprocated neighbours
//   directed transitivity  per triangle, its transitive triples x->y, x->z,
//                          y->z; over the sum of dout (dout - 1)
//   square clustering      per node, counting two-step walks (Lind 2005, in
//                          networkx's form), on the successor lists
//   generalized degree     per node, how many of its edges lie on 0, 1, ...
//                          triangles, from the per-edge counts
//   all triangles          the triangle listing, each triangle once
//
// These are networkx's definitions term for term; only the order of the
// floating-point operations differs, so coefficients agree to within a few
// units in the last place.  Where a product of weights leaves the normal
// range on the way (weights of 0, inf, -inf or NaN, or tiny or huge ones)
// each corner gets networkx's own product (clustering_terms), so that
// non-finite weights give networkx's inf, -inf or NaN.
//
// Every long function takes `stop` (may be null), read before every node
// the listing starts from: once it is true the function returns early
// with an incomplete result, which the caller throws away (interrupt.h).
// Allocation failure throws std::bad_alloc.  Threads come from
// gorvo/threads.h; a thread that cannot start leaves its share to
// the others, so results never depend on how many started.
#ifndef BORVELIN_PYTHON_MEASURES_H
#define BORVELIN_PYTHON_MEASURES_H

#include <gorvo/static_graph.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace borvelin::python {

using Node = gorvo::Static_Graph::Node;
using Stop = const std::atomic<bool>*;

// Threads for a call: `asked`, or every CPU the process may use for 0.
unsigned thread_count(unsigned asked);

// Whether a computation over this graph may run long enough (about a tenth
// of a second or more) to be worth watching for Ctrl-C on a thread of its
// own.
bool worth_watching(const gorvo::Static_Graph& g);

// Adjacency lists as the converter reads them: node u's entries are
// target[offset[u] .. offset[u + 1]), and weight[] beside them when the
// graph is weighted (empty otherwise).  max_weight is networkx's largest
// weight (over G.edges, loops included); 1 when unweighted or edgeless.
struct Adjacency_Lists {
    std::vector<std::uint64_t> offset{0};
    std::vector<Node> target;
    std::vector<double> weight;
    double max_weight = 1;

    Node size() const { return static_cast<Node>(offset.size() - 1); }
};

// The compact copy of one networkx graph, for one weight name (or none).
class Cluster_Graph {
public:
    bool directed = false;
    bool weighted = false;
    Node n = 0;
    // Successors (loops left out) and their weights.
    Adjacency_Lists out;
    // Predecessors (directed graphs only).
    std::vector<std::uint64_t> in_offset{0};
    std::vector<Node> in;
    double max_weight = 1;

    // The simple undirected graph underneath, and per slot: which arcs exist
    // (1: from the lower-ranked end, 2: towards it; 1 for undirected edges)
    // and their weights scaled by max_weight.
    gorvo::Static_Graph simple;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> arcs;
    std::vector<double> weight_up;
    std::vector<double> weight_down;

    // The triangles on each slot, once counted (edge_support).
    std::optional<std::vector<std::uint32_t>> support;

    std::uint64_t out_degree(Node v) const { return out.offset[v + 1] - out.offset[v]; }
    std::uint64_t in_degree(Node v) const { return directed ? in_offset[v + 1] - in_offset[v] : out_degree(v); }
    const Node* out_begin(Node v) const { return out.target.data() + out.offset[v]; }
    const Node* out_end(Node v) const { return out.target.data() + out.offset[v + 1]; }
    const Node* in_begin(Node v) const { return directed ? in.data() + in_offset[v] : out_begin(v); }
    const Node* in_end(Node v) const { return directed ? in.data() + in_offset[v + 1] : out_end(v); }
};

// Builds g from the successor lists (taken over) of a graph whose lists hold
// no loops and every target below lists.size().  For an undirected graph
// each edge must be listed from both ends.  False if stopped.
bool build_cluster_graph(Cluster_Graph& g, Adjacency_Lists&& lists, bool directed, bool weighted, Stop stop);

// A coefficient as networkx gives it: the int 0 (zero true) or a float.
struct Coefficient {
    bool zero;
    double value;
};

// Per node: the triangle term networkx divides (weighted: a float sum;
// unweighted: an integer) and, for directed graphs, the reciprocated
// neighbours.
struct Clustering_Terms {
    std::vector<double> sum;                // weighted
    std::vector<std::uint64_t> count;       // unweighted
    std::vector<std::uint64_t> reciprocal;  // directed
};
Clustering_Terms clustering_terms(const Cluster_Graph& g, unsigned threads, Stop stop);
Coefficient clustering_at(const Cluster_Graph& g, const Clustering_Terms& terms, Node v);

// Transitive triples x->y, x->z, y->z of a directed graph, and the sum of
// dout (dout - 1).
std::pair<std::uint64_t, std::uint64_t> directed_transitivity_terms(const Cluster_Graph& g, unsigned threads,
                                                                     Stop stop);

// Square clustering as networkx computes it, per node v with successors
// N(v): squares = (sum over x in N(v) and the successors of N(v), x != v, of
// p(x) (p(x) - 1)) / 2 with p(x) = |N(v) & N(x)|; potential = sum over u in
// N(v) of |N(u)| (|N(v)| - 1) - |N(v)| (|N(v)| - 1) - sum over u in N(v) of
// p(u) - squares.
struct Square_Terms {
    std::vector<std::uint64_t> squares;
    std::vector<std::int64_t> potential;
};
Square_Terms square_terms(const Cluster_Graph& g, unsigned threads, Stop stop);
Coefficient square_clustering_at(const Cluster_Graph& g, const Square_Terms& terms, Node v);

// g.support, counted on first use.  False if stopped (support stays unset).
bool edge_support(Cluster_Graph& g, unsigned threads, Stop stop);

// Each node's edges' triangle counts, sorted: node v's are
// counts[first[v] .. first[v + 1]).  Needs g.support.
struct Edge_Counts {
    std::vector<std::uint64_t> first;
    std::vector<std::uint32_t> counts;
};
Edge_Counts generalized_degrees(const Cluster_Graph& g);

// The triangles, three node numbers each, each corner trio in the order of
// `id` (of the node numbers themselves when `id` is empty), and only those
// with a corner in `wanted` when that is not empty.
std::vector<Node> triangle_list(const Cluster_Graph& g, const std::vector<std::uint64_t>& id,
                                const std::vector<bool>& wanted, unsigned threads, Stop stop);

// The triangles on each edge (ends[2i], ends[2i + 1]) of s, in that order;
// a loop of a node of s counts 0.  `changed` is set when an edge is not in
// s (the list is not the one s was built from).
std::vector<std::uint32_t> edge_triangles(const gorvo::Static_Graph& s, std::span<const std::uint64_t> ends,
                                          unsigned threads, Stop stop, bool& changed);

}  // namespace borvelin::python

#endif
