// networkx's cluster module, computed on a compact copy of a networkx graph.
//
// cluster_graph() copies a graph's adjacency dicts (G._adj: the successors
// of a directed graph) into flat arrays, nodes numbered in the dict's order,
// neighbours kept in their dicts' order, self-loops left out (networkx
// leaves them out of every measure here), and, with a weight name, each
// edge's weight.  Beside it goes the undirected simple graph underneath, as
// a gorvo::Static_Graph, with per-edge data in its slots (edge_triangles.h):
// the weight scaled by the largest, and for a directed graph which of the
// two arcs exist.  The measures then run with the interpreter lock released:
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
// floating-point additions differs, so coefficients agree to within a few
// units in the last place (for weights of one sign).
//
// Safety: the conversion holds strong references to every object it reads
// while Python code may run (a label's __hash__ and __eq__ may change the
// graph), so a graph changed under it ends in an exception, not a crash.
// Weights must be int or float; anything else raises NotImplementedError,
// and networkx's dispatcher then runs networkx's own code.
#include "cluster.h"

#include <gorvo/edge_triangles.h>
#include <gorvo/static_graph.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis.h"
#include "convert.h"

namespace borvelin::python {

namespace {

using gorvo::Static_Graph;

[[noreturn]] void raise_error(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Runs work(t, first, last) over the nodes [0, n) in blocks taken from a
// shared cursor, on up to `threads` threads.
template <typename Work>
void parallel_blocks(Node n, unsigned threads, Work&& work)
{
    constexpr Node block = 512;
    std::atomic<std::uint64_t> cursor{0};
    auto run = [&](unsigned t) {
        for (;;) {
            const std::uint64_t first = cursor.fetch_add(block, std::memory_order_relaxed);
            if (first >= n)
                return;
            work(t, static_cast<Node>(first), static_cast<Node>(std::min<std::uint64_t>(first + block, n)));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    run(0);
    for (auto& thread : pool)
        thread.join();
}

// The compact copy of one networkx graph, for one weight name (or none).
class Cluster_Graph {
public:
    py::list labels;
    bool directed = false;
    bool weighted = false;
    Node n = 0;
    // Successors in the dicts' order, loops left out, and their weights.
    std::vector<std::uint64_t> out_offset{0};
    std::vector<Node> out;
    std::vector<double> out_weight;
    // Predecessors (directed graphs only).
    std::vector<std::uint64_t> in_offset{0};
    std::vector<Node> in;
    // networkx's largest weight: over G.edges in their order, loops included,
    // with Python's max (a NaN first stays; a later NaN is passed over).
    double max_weight = 1;

    // The simple undirected graph underneath, and per slot: which arcs exist
    // (1: from the lower-ranked end, 2: towards it; 1 for undirected edges)
    // and their weights scaled by max_weight.
    Static_Graph simple;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> arcs;
    std::vector<double> weight_up;
    std::vector<double> weight_down;

    std::optional<std::vector<std::uint32_t>> support;  // per slot

    std::uint64_t out_degree(Node v) const { return out_offset[v + 1] - out_offset[v]; }
    std::uint64_t in_degree(Node v) const { return directed ? in_offset[v + 1] - in_offset[v] : out_degree(v); }
    const Node* out_begin(Node v) const { return out.data() + out_offset[v]; }
    const Node* out_end(Node v) const { return out.data() + out_offset[v + 1]; }
    const Node* in_begin(Node v) const { return directed ? in.data() + in_offset[v] : out_begin(v); }
    const Node* in_end(Node v) const { return directed ? in.data() + in_offset[v + 1] : out_end(v); }
};

// --- Conversion ------------------------------------------------------------

// A weight as networkx reads it: an int or a float (a missing one is 1).
double weight_value(PyObject* value)
{
    if (PyFloat_Check(value))
        return PyFloat_AS_DOUBLE(value);
    if (PyLong_Check(value)) {
        const double w = PyLong_AsDouble(value);
        if (w == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            raise_error(PyExc_NotImplementedError, "borvelin takes weights that fit a float");
        }
        return w;
    }
    raise_error(PyExc_NotImplementedError,
                std::string("borvelin takes int and float weights, not ") + Py_TYPE(value)->tp_name);
}

// PyDict_Next with the stored hash of the key, where the interpreter
// offers it (the hash of a small int is the int).
inline int next_entry(PyObject* dict, Py_ssize_t* position, PyObject** key, PyObject** value, Py_hash_t* hash)
{
#if PY_VERSION_HEX < 0x030E0000
    return _PyDict_Next(dict, position, key, value, hash);
#else
    *hash = -1;
    return PyDict_Next(dict, position, key, value);
#endif
}

struct Entry {
    py::object key;
    py::object data;
};

// The entries of a dict, each held by a strong reference: no Python code
// runs while the dict is walked.
std::vector<Entry> entries_of(PyObject* dict)
{
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value))
        entries.push_back({py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value)});
    return entries;
}

std::unique_ptr<Cluster_Graph> convert(const py::handle& adjacency, bool directed, const py::object& weight)
{
    if (!PyDict_Check(adjacency.ptr()))
        throw py::type_error("expected a graph's adjacency dict");
    const std::vector<Entry> nodes = entries_of(adjacency.ptr());
    if (nodes.size() > Static_Graph::max_nodes)
        throw py::value_error("too many nodes");
    auto g = std::make_unique<Cluster_Graph>();
    g->directed = directed;
    g->weighted = !weight.is_none();
    g->n = static_cast<Node>(nodes.size());
    const Node n = g->n;

    g->labels = py::list(n);
    bool identity = true;  // the labels are the ints 0 .. n-1 in order
    for (Node i = 0; i < n; ++i) {
        PyObject* key = nodes[i].key.ptr();
        if (!PyDict_Check(nodes[i].data.ptr()))
            throw py::type_error("expected a dict of neighbours for every node");
        Py_INCREF(key);
        PyList_SET_ITEM(g->labels.ptr(), i, key);
        if (identity) {
            int overflow = 0;
            identity = PyLong_CheckExact(key) && PyLong_AsLongLongAndOverflow(key, &overflow) == i && overflow == 0;
        }
    }
    py::dict numbers;
    if (!identity) {
        for (Node i = 0; i < n; ++i)
            if (PyDict_SetItem(numbers.ptr(), nodes[i].key.ptr(), py::int_(i).ptr()) != 0)
                throw py::error_already_set();
        if (static_cast<std::size_t>(PyDict_GET_SIZE(numbers.ptr())) != n)
            throw py::value_error("two nodes of the graph compare equal");
    }
    auto number_of = [&](PyObject* key) -> Node {
        if (identity && PyLong_CheckExact(key)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(key, &overflow);
            if (overflow == 0 && x >= 0 && x < n)
                return static_cast<Node>(x);
        }
        if (identity) {
            // A neighbour key that equals a node without being an int of the
            // range (1.0, True): look it up among the labels.
            for (Node i = 0; i < n; ++i)
                if (PyDict_SetItem(numbers.ptr(), nodes[i].key.ptr(), py::int_(i).ptr()) != 0)
                    throw py::error_already_set();
            identity = false;
        }
        PyObject* found = PyDict_GetItemWithError(numbers.ptr(), key);
        if (found == nullptr) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            throw py::value_error("a neighbour is not a node of the graph: " + py::repr(key).cast<std::string>());
        }
        return static_cast<Node>(PyLong_AsUnsignedLong(found));
    };

    std::uint64_t entries = 0;
    for (const Entry& e : nodes)
        entries += static_cast<std::uint64_t>(PyDict_GET_SIZE(e.data.ptr()));
    g->out.reserve(entries);
    if (g->weighted)
        g->out_weight.reserve(entries);

    // Successor lists.  Fast path: int labels and no weights run no Python
    // code, so the inner dicts are walked in place; otherwise their entries
    // are held first.
    bool first_weight = true;
    std::vector<Node> loops_seen;  // nodes whose loop weight was taken
    for (Node u = 0; u < n; ++u) {
        PyObject* inner = nodes[u].data.ptr();
        auto take = [&](PyObject* key, PyObject* data) {
            const Node v = number_of(key);
            double w = 1;
            if (g->weighted) {
                if (!PyDict_Check(data))
                    throw py::type_error("expected a dict of edge data");
                py::object held = py::reinterpret_borrow<py::object>(data);
                PyObject* value = PyDict_GetItemWithError(data, weight.ptr());
                if (value == nullptr && PyErr_Occurred())
                    throw py::error_already_set();
                w = value == nullptr ? 1.0 : weight_value(py::reinterpret_borrow<py::object>(value).ptr());
                // G.edges: an undirected edge once, from the end met first.
                if (directed || v >= u) {
                    if (first_weight || w > g->max_weight)
                        g->max_weight = w;
                    first_weight = false;
                }
            }
            if (v == u)
                return;
            g->out.push_back(v);
            if (g->weighted)
                g->out_weight.push_back(w);
        };
        if (identity && !g->weighted) {
            Py_ssize_t position = 0;
            PyObject *key, *data;
            Py_hash_t hash;
            while (next_entry(inner, &position, &key, &data, &hash)) {
                // The key is the node's own label object (as networkx's
                // methods store it): its number is its hash, and the key
                // itself is not read.
                if (hash >= 0 && hash < static_cast<Py_hash_t>(n) && key == nodes[static_cast<std::size_t>(hash)].key.ptr()) {
                    if (static_cast<Node>(hash) != u)
                        g->out.push_back(static_cast<Node>(hash));
                    continue;
                }
                // Held: leaving the fast path runs the labels' own code.
                py::object held = py::reinterpret_borrow<py::object>(key);
                take(key, data);
                if (!identity)
                    break;
            }
            if (!identity) {
                // number_of left the fast path half-way: start this list again.
                g->out.resize(g->out_offset[u]);
                for (const Entry& e : entries_of(inner))
                    take(e.key.ptr(), e.data.ptr());
            }
        } else {
            for (const Entry& e : entries_of(inner))
                take(e.key.ptr(), e.data.ptr());
        }
        g->out_offset.push_back(g->out.size());
    }
    if (g->weighted && g->max_weight == 0)
        raise_error(PyExc_NotImplementedError, "the largest weight is 0");

    {
        py::gil_scoped_release unlocked;
        if (directed) {
            // Predecessors: the successor lists turned round.
            g->in_offset.assign(std::size_t{n} + 1, 0);
            for (const Node v : g->out)
                ++g->in_offset[v + 1];
            for (Node v = 0; v < n; ++v)
                g->in_offset[v + 1] += g->in_offset[v];
            g->in.resize(g->out.size());
            std::vector<std::uint64_t> next(g->in_offset.begin(), g->in_offset.end() - 1);
            for (Node u = 0; u < n; ++u)
                for (const Node* v = g->out_begin(u); v != g->out_end(u); ++v)
                    g->in[next[*v]++] = u;
        }
        // The simple graph: undirected edges from their lower-numbered end,
        // arcs both ways (a pair of opposite arcs is one edge).
        std::vector<std::uint64_t> entry;  // the successor entry of each edge given
        for (Node u = 0; u < n; ++u)
            for (std::uint64_t e = g->out_offset[u]; e < g->out_offset[u + 1]; ++e)
                if (directed || g->out[e] > u)
                    entry.push_back(e);
        std::vector<Node> source(entry.size());
        for (Node u = 0, k = 0; u < n; ++u)
            for (std::uint64_t e = g->out_offset[u]; e < g->out_offset[u + 1]; ++e)
                if (directed || g->out[e] > u)
                    source[k++] = u;
        auto edge_at = [&](std::uint64_t i) {
            return std::pair<std::uint64_t, std::uint64_t>{source[i], g->out[entry[i]]};
        };
        const auto status = g->simple.assign(n, entry.size(), edge_at, gorvo::Repeats::drop);
        if (!status)
            throw std::runtime_error("the graph could not be built");
        g->offsets = gorvo::edge_offsets(g->simple);
        const std::uint64_t m = g->simple.edge_count();
        if (!directed && !g->weighted) {
            g->arcs.assign(m, 1);  // no per-edge data to place
            return g;
        }
        std::vector<std::uint64_t> slots(entry.size());
        gorvo::find_edge_slots(g->simple, g->offsets, entry.size(), edge_at, slots);
        g->arcs.assign(m, 0);
        if (g->weighted) {
            g->weight_up.assign(m, 0);
            if (directed)
                g->weight_down.assign(m, 0);
        }
        for (std::uint64_t i = 0; i < entry.size(); ++i) {
            const std::uint64_t s = slots[i];
            if (s == gorvo::no_slot)
                continue;
            const auto [u, v] = edge_at(i);
            const bool up = !directed || g->simple.rank(static_cast<Node>(u)) < g->simple.rank(static_cast<Node>(v));
            g->arcs[s] |= up ? 1 : 2;
            if (g->weighted)
                (up ? g->weight_up : g->weight_down)[s] = g->out_weight[entry[i]] / g->max_weight;
        }
    }
    return g;
}

// --- Measures ----------------------------------------------------------------

// Per node: the triangle term networkx divides (weighted: a float sum;
// directed unweighted: an integer) and, for directed graphs, dt and db.
struct Clustering_Terms {
    std::vector<double> sum;         // weighted
    std::vector<std::uint64_t> count;  // directed, unweighted
    std::vector<std::uint64_t> reciprocal;  // directed
};

Clustering_Terms clustering_terms(const Cluster_Graph& g, unsigned threads)
{
    const Static_Graph& s = g.simple;
    const Node n = g.n;
    threads = gorvo::listing_threads(s, threads);
    Clustering_Terms terms;
    if (g.weighted) {
        std::vector<std::vector<double>> sums(threads, std::vector<double>(n, 0.0));
        // The weights of the arcs of one side of a triangle.
        auto arc_weights = [&](std::uint64_t slot, double out[2]) {
            int k = 0;
            if (!g.directed) {
                out[k++] = g.weight_up[slot];
                return k;
            }
            if (g.arcs[slot] & 1)
                out[k++] = g.weight_up[slot];
            if (g.arcs[slot] & 2)
                out[k++] = g.weight_down[slot];
            return k;
        };
        gorvo::for_each_triangle(s, g.offsets, threads,
                                 [&](unsigned t, Node u, Node v, Node w, std::uint64_t uv, std::uint64_t uw,
                                     std::uint64_t vw) {
            double a[2], b[2], c[2];
            const int na = arc_weights(uv, a), nb = arc_weights(uw, b), nc = arc_weights(vw, c);
            double term = 0;
            for (int i = 0; i < na; ++i)
                for (int j = 0; j < nb; ++j)
                    for (int k = 0; k < nc; ++k)
                        term += std::cbrt(a[i] * b[j] * c[k]);
            auto& sum = sums[t];
            sum[s.node_at(u)] += term;
            sum[s.node_at(v)] += term;
            sum[s.node_at(w)] += term;
        });
        terms.sum.assign(n, 0.0);
        for (const auto& part : sums)
            for (Node x = 0; x < n; ++x)
                terms.sum[x] += part[x];
    } else {
        std::vector<std::vector<std::uint64_t>> counts(threads, std::vector<std::uint64_t>(n, 0));
        auto arcs_of = [&](std::uint64_t slot) -> std::uint64_t { return g.arcs[slot] == 3 ? 2 : 1; };
        gorvo::for_each_triangle(s, g.offsets, threads,
                                 [&](unsigned t, Node u, Node v, Node w, std::uint64_t uv, std::uint64_t uw,
                                     std::uint64_t vw) {
            const std::uint64_t term = arcs_of(uv) * arcs_of(uw) * arcs_of(vw);
            auto& count = counts[t];
            count[s.node_at(u)] += term;
            count[s.node_at(v)] += term;
            count[s.node_at(w)] += term;
        });
        terms.count.assign(n, 0);
        for (const auto& part : counts)
            for (Node x = 0; x < n; ++x)
                terms.count[x] += part[x];
    }
    if (g.directed) {
        terms.reciprocal.assign(n, 0);
        for (Node p = 0; p < n; ++p) {
            const auto list = s.higher(p);
            for (std::uint32_t k = 0; k < list.size(); ++k)
                if (g.arcs[g.offsets[p] + k] == 3) {
                    ++terms.reciprocal[s.node_at(p)];
                    ++terms.reciprocal[s.node_at(list[k])];
                }
        }
    }
    return terms;
}

// networkx's coefficient of node v: the int 0 without triangles, else a float.
py::object clustering_value(const Cluster_Graph& g, const Clustering_Terms& terms, Node v)
{
    if (!g.directed && !g.weighted) {
        const std::uint64_t t = 2 * terms.count[v];
        if (t == 0)
            return py::int_(0);
        const std::uint64_t d = g.out_degree(v);
        return py::float_(static_cast<double>(t) / static_cast<double>(d * (d - 1)));
    }
    if (!g.directed) {
        const double t = 2 * terms.sum[v];
        if (t == 0)
            return py::int_(0);
        const std::uint64_t d = g.out_degree(v);
        return py::float_(t / static_cast<double>(d * (d - 1)));
    }
    const std::uint64_t dt = g.out_degree(v) + g.in_degree(v);
    const double denominator = static_cast<double>((dt * (dt - 1) - 2 * terms.reciprocal[v]) * 2);
    if (g.weighted) {
        const double t = 2 * terms.sum[v];
        if (t == 0)
            return py::int_(0);
        return py::float_(t / denominator);
    }
    const std::uint64_t t = 2 * terms.count[v];
    if (t == 0)
        return py::int_(0);
    return py::float_(static_cast<double>(t) / denominator);
}

// Transitive triples x->y, x->z, y->z of a directed graph, and the sum of
// dout (dout - 1).
std::pair<std::uint64_t, std::uint64_t> directed_transitivity_terms(const Cluster_Graph& g, unsigned threads)
{
    const Static_Graph& s = g.simple;
    threads = gorvo::listing_threads(s, threads);
    std::vector<std::uint64_t> found(threads, 0);
    gorvo::for_each_triangle(s, g.offsets, threads,
                             [&](unsigned t, Node, Node, Node, std::uint64_t uv, std::uint64_t uw, std::uint64_t vw) {
        // a[x][y]: an arc from corner x to corner y (corners u, v, w).
        const std::uint8_t e[3] = {g.arcs[uv], g.arcs[uw], g.arcs[vw]};
        bool a[3][3] = {{false, (e[0] & 1) != 0, (e[1] & 1) != 0},
                        {(e[0] & 2) != 0, false, (e[2] & 1) != 0},
                        {(e[1] & 2) != 0, (e[2] & 2) != 0, false}};
        static constexpr int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        std::uint64_t here = 0;
        for (const auto& o : order)
            here += a[o[0]][o[1]] && a[o[0]][o[2]] && a[o[1]][o[2]];
        found[t] += here;
    });
    std::uint64_t triples = 0, pairs = 0;
    for (const std::uint64_t f : found)
        triples += f;
    for (Node v = 0; v < g.n; ++v)
        pairs += g.out_degree(v) * (g.out_degree(v) - (g.out_degree(v) > 0));
    return {triples, pairs};
}

// Square clustering as networkx computes it, per node v with successors
// N(v): squares = (sum over x in N(v) and the successors of N(v), x != v, of
// p(x) (p(x) - 1)) / 2 with p(x) = |N(v) & N(x)|; potential = sum over u in
// N(v) of |N(u)| (|N(v)| - 1) - |N(v)| (|N(v)| - 1) - sum over u in N(v) of
// p(u) - squares.  p(x) is counted through the predecessors of N(v).
struct Square_Terms {
    std::vector<std::uint64_t> squares;
    std::vector<std::int64_t> potential;
};

Square_Terms square_terms(const Cluster_Graph& g, unsigned threads)
{
    const Node n = g.n;
    threads = std::clamp<unsigned>(threads, 1, std::max<unsigned>(1, n / 1024));
    Square_Terms terms{std::vector<std::uint64_t>(n, 0), std::vector<std::int64_t>(n, 0)};
    std::vector<std::vector<std::uint32_t>> common(threads, std::vector<std::uint32_t>(n, 0));
    std::vector<std::vector<std::uint32_t>> stamp(threads, std::vector<std::uint32_t>(n, 0));
    std::vector<std::vector<Node>> touched(threads);
    parallel_blocks(n, threads, [&](unsigned t, Node first, Node last) {
        auto& p = common[t];
        auto& in_set = stamp[t];
        auto& seen = touched[t];
        for (Node v = first; v < last; ++v) {
            const std::uint64_t dv = g.out_degree(v);
            if (dv < 2)
                continue;
            const std::uint32_t mark = v + 1;
            std::uint64_t uw_degrees = 0, triangles = 0, squares = 0;
            // The candidates x: N(v) and its successors.
            for (const Node* u = g.out_begin(v); u != g.out_end(v); ++u) {
                in_set[*u] = mark;
                uw_degrees += g.out_degree(*u) * (dv - 1);
                for (const Node* x = g.out_begin(*u); x != g.out_end(*u); ++x)
                    in_set[*x] = mark;
            }
            // p(x) = |N(v) & N(x)|: x is a predecessor of that many of N(v).
            for (const Node* y = g.out_begin(v); y != g.out_end(v); ++y)
                for (const Node* x = g.in_begin(*y); x != g.in_end(*y); ++x)
                    if (p[*x]++ == 0)
                        seen.push_back(*x);
            for (const Node* u = g.out_begin(v); u != g.out_end(v); ++u)
                triangles += p[*u];
            for (const Node x : seen) {
                if (x != v && in_set[x] == mark)
                    squares += std::uint64_t{p[x]} * (p[x] - 1);
                p[x] = 0;
            }
            seen.clear();
            squares /= 2;
            terms.squares[v] = squares;
            terms.potential[v] = static_cast<std::int64_t>(uw_degrees) - static_cast<std::int64_t>(dv * (dv - 1)) -
                                 static_cast<std::int64_t>(triangles) - static_cast<std::int64_t>(squares);
        }
    });
    return terms;
}

// The numbers of nodes in a bytes object of native uint32, checked.
std::vector<Node> node_numbers(const Cluster_Graph& g, const py::bytes& numbers)
{
    const std::string raw = numbers;
    std::vector<Node> result(raw.size() / sizeof(Node));
    std::memcpy(result.data(), raw.data(), result.size() * sizeof(Node));
    for (const Node v : result)
        if (v >= g.n)
            throw py::index_error("node number out of range");
    return result;
}

// {label: value_at(v)} for the given node numbers, or every node.
template <typename Value_At>
py::dict label_dict(const Cluster_Graph& g, const py::object& numbers, Value_At value_at)
{
    py::dict result;
    auto add = [&](Node v) {
        py::object value = value_at(v);
        if (PyDict_SetItem(result.ptr(), PyList_GET_ITEM(g.labels.ptr(), v), value.ptr()) != 0)
            throw py::error_already_set();
    };
    if (numbers.is_none()) {
        for (Node v = 0; v < g.n; ++v)
            add(v);
    } else {
        for (const Node v : node_numbers(g, numbers))
            add(v);
    }
    return result;
}

const std::vector<std::uint32_t>& support_of(Cluster_Graph& g, unsigned threads)
{
    if (!g.support) {
        std::vector<std::uint32_t> per_slot(g.simple.edge_count());
        {
            py::gil_scoped_release unlocked;
            gorvo::count_edge_triangles(g.simple, g.offsets, per_slot, threads);
        }
        if (!g.support)
            g.support = std::move(per_slot);
    }
    return *g.support;
}

// The triangles, each as three node numbers in the order of `id` (the
// node numbers themselves when `id` is empty), and only those with a corner
// in `wanted` when that is not empty.
std::vector<Node> triangle_list(const Cluster_Graph& g, const std::vector<std::uint64_t>& id,
                                const std::vector<bool>& wanted, unsigned threads)
{
    const Static_Graph& s = g.simple;
    threads = gorvo::listing_threads(s, threads);
    std::vector<std::vector<Node>> found(threads);
    gorvo::for_each_triangle(s, g.offsets, threads,
                             [&](unsigned t, Node u, Node v, Node w, std::uint64_t, std::uint64_t, std::uint64_t) {
        Node c[3] = {s.node_at(u), s.node_at(v), s.node_at(w)};
        if (!wanted.empty() && !wanted[c[0]] && !wanted[c[1]] && !wanted[c[2]])
            return;
        if (id.empty())
            std::sort(c, c + 3);
        else
            std::sort(c, c + 3, [&](Node a, Node b) { return id[a] < id[b]; });
        found[t].insert(found[t].end(), c, c + 3);
    });
    std::vector<Node> all;
    for (auto& part : found) {
        all.insert(all.end(), part.begin(), part.end());
        part = {};
    }
    return all;
}

// Triangles found by all_triangles, handed out as tuples of labels.
struct Triangle_List {
    std::vector<Node> corners;
    py::list labels;
};

// --- Edge lists --------------------------------------------------------------

[[noreturn]] void edges_changed()
{
    throw py::value_error("the edge list changed while it was being read");
}

// The ends of the edges of a buffer (as from_edges takes it) or of a
// sequence of pairs, read again after the graph was built from them.
std::vector<std::uint64_t> read_ends(const py::object& edges)
{
    std::vector<std::uint64_t> ends;
    if (PyObject_CheckBuffer(edges.ptr())) {
        Py_buffer view;
        if (PyObject_GetBuffer(edges.ptr(), &view, PyBUF_RECORDS_RO) != 0)
            throw py::error_already_set();
        struct Release {
            Py_buffer* view;
            ~Release() { PyBuffer_Release(view); }
        } release{&view};
        if (!(view.ndim == 1 && view.shape[0] % 2 == 0) && !(view.ndim == 2 && view.shape[1] == 2))
            edges_changed();
        const Py_ssize_t count = view.ndim == 1 ? view.shape[0] : 2 * view.shape[0];
        ends.resize(static_cast<std::size_t>(count));
        const bool integer = visit_integer_format(view.format ? view.format : "B", view.itemsize, [&]<typename T>(T*) {
            const auto* base = static_cast<const char*>(view.buf);
            for (Py_ssize_t k = 0; k < count; ++k) {
                const Py_ssize_t offset = view.ndim == 1 ? k * view.strides[0]
                                                         : (k / 2) * view.strides[0] + (k % 2) * view.strides[1];
                T value;
                std::memcpy(&value, base + offset, sizeof value);
                ends[static_cast<std::size_t>(k)] = static_cast<std::uint64_t>(value);
            }
        });
        if (!integer)
            edges_changed();
        return ends;
    }
    py::object fast = py::reinterpret_steal<py::object>(PySequence_Fast(edges.ptr(), "expected a sequence of edges"));
    if (!fast)
        throw py::error_already_set();
    const Py_ssize_t m = PySequence_Fast_GET_SIZE(fast.ptr());
    for (Py_ssize_t i = 0; i < m; ++i) {
        py::object pair = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(fast.ptr(), i));
        py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(pair.ptr(), ""));
        if (!items || PySequence_Fast_GET_SIZE(items.ptr()) != 2) {
            PyErr_Clear();
            edges_changed();
        }
        for (int k = 0; k < 2; ++k) {
            py::object index = py::reinterpret_steal<py::object>(
                PyNumber_Index(PySequence_Fast_GET_ITEM(items.ptr(), k)));
            if (!index) {
                PyErr_Clear();
                edges_changed();
            }
            const unsigned long long x = PyLong_AsUnsignedLongLong(index.ptr());
            if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                edges_changed();
            }
            ends.push_back(x);
        }
    }
    return ends;
}

}  // namespace

void bind_cluster(py::module_& m)
{
    py::class_<Cluster_Graph>(m, "ClusterGraph",
                              "A compact copy of a networkx graph for the measures of networkx's cluster module.")
        .def_property_readonly("node_count", [](const Cluster_Graph& g) { return g.n; })
        .def_property_readonly("labels", [](const Cluster_Graph& g) {
            // A copy: the core indexes its own list without bounds checks.
            return py::reinterpret_steal<py::list>(PyList_GetSlice(g.labels.ptr(), 0, g.n));
        })
        .def("clustering_dict", [](const Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            Clustering_Terms terms;
            {
                py::gil_scoped_release unlocked;
                terms = clustering_terms(g, threads);
            }
            return label_dict(g, numbers, [&](Node v) { return clustering_value(g, terms, v); });
        }, py::arg("numbers"), py::arg("threads"),
             "{label: clustering} for the nodes numbered in `numbers` (native uint32 bytes), or all.")
        .def("directed_transitivity_terms", [](const Cluster_Graph& g, unsigned threads) {
            std::pair<std::uint64_t, std::uint64_t> terms;
            {
                py::gil_scoped_release unlocked;
                terms = directed_transitivity_terms(g, threads);
            }
            return py::make_tuple(terms.first, terms.second);
        }, py::arg("threads"), "(transitive triples, sum of dout (dout - 1)).")
        .def("square_clustering_dict", [](const Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            Square_Terms terms;
            {
                py::gil_scoped_release unlocked;
                terms = square_terms(g, threads);
            }
            return label_dict(g, numbers, [&](Node v) -> py::object {
                if (g.out_degree(v) < 2 || terms.potential[v] <= 0)
                    return py::int_(0);
                return py::float_(static_cast<double>(terms.squares[v]) / static_cast<double>(terms.potential[v]));
            });
        }, py::arg("numbers"), py::arg("threads"))
        .def("generalized_degree_dict", [](Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            const std::vector<std::uint32_t>& support = support_of(g, threads);
            const Static_Graph& s = g.simple;
            // Each node's edges' counts, grouped by node and sorted.
            std::vector<std::uint64_t> first(std::size_t{g.n} + 1, 0);
            std::vector<std::uint32_t> counts(2 * s.edge_count());
            {
                py::gil_scoped_release unlocked;
                for (Node v = 0; v < g.n; ++v)
                    first[v + 1] = first[v] + s.degree(v);
                std::vector<std::uint64_t> next(first.begin(), first.end() - 1);
                for (Node p = 0; p < g.n; ++p) {
                    const auto list = s.higher(p);
                    for (std::uint32_t k = 0; k < list.size(); ++k) {
                        const std::uint32_t c = support[g.offsets[p] + k];
                        counts[next[s.node_at(p)]++] = c;
                        counts[next[s.node_at(list[k])]++] = c;
                    }
                }
                for (Node v = 0; v < g.n; ++v)
                    std::sort(counts.begin() + static_cast<std::ptrdiff_t>(first[v]),
                              counts.begin() + static_cast<std::ptrdiff_t>(first[v + 1]));
            }
            py::object counter = py::module_::import("collections").attr("Counter");
            if (!PyType_Check(counter.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(counter.ptr()),
                                                                  &PyDict_Type))
                throw py::type_error("collections.Counter is not a dict type");
            auto* counter_type = reinterpret_cast<PyTypeObject*>(counter.ptr());
            py::tuple no_args;
            return label_dict(g, numbers, [&](Node v) {
                // A new Counter without its __init__, which only empties it.
                py::object result = py::reinterpret_steal<py::object>(counter_type->tp_new(counter_type, no_args.ptr(), nullptr));
                if (!result)
                    throw py::error_already_set();
                for (std::uint64_t k = first[v]; k < first[v + 1];) {
                    std::uint64_t end = k;
                    while (end < first[v + 1] && counts[end] == counts[k])
                        ++end;
                    if (PyDict_SetItem(result.ptr(), py::int_(counts[k]).ptr(), py::int_(end - k).ptr()) != 0)
                        throw py::error_already_set();
                    k = end;
                }
                return result;
            });
        }, py::arg("numbers"), py::arg("threads"), "{label: Counter of the triangles on each of its edges}.")
        .def("all_triangles", [](const Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            // networkx's ids: the nodes asked for first, in their order; then
            // their other neighbours, each at the place of its last mention.
            std::vector<std::uint64_t> id;
            std::vector<bool> wanted;
            if (!numbers.is_none()) {
                const std::vector<Node> asked = node_numbers(g, numbers);
                constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
                id.assign(g.n, none);
                wanted.assign(g.n, false);
                std::uint64_t next = 0;
                for (const Node v : asked)
                    if (!wanted[v]) {
                        wanted[v] = true;
                        id[v] = next++;
                    }
                for (const Node v : asked)
                    for (const Node* u = g.out_begin(v); u != g.out_end(v); ++u)
                        if (!wanted[*u])
                            id[*u] = next++;
            }
            Triangle_List list{{}, g.labels};
            {
                py::gil_scoped_release unlocked;
                list.corners = triangle_list(g, id, wanted, threads);
            }
            return list;
        }, py::arg("numbers"), py::arg("threads"),
             "The triangles with a corner among the nodes numbered in `numbers`, or all.");

    py::class_<Triangle_List>(m, "TriangleList", "Triangles as tuples of node labels.")
        .def("__len__", [](const Triangle_List& t) { return t.corners.size() / 3; })
        .def("tuples", [](const Triangle_List& t, std::size_t start, std::size_t stop) {
            stop = std::min(stop, t.corners.size() / 3);
            py::list result(stop > start ? stop - start : 0);
            for (std::size_t i = start; i < stop; ++i) {
                PyObject* tuple = PyTuple_New(3);
                if (tuple == nullptr)
                    throw py::error_already_set();
                for (int k = 0; k < 3; ++k) {
                    PyObject* label = PyList_GET_ITEM(t.labels.ptr(), t.corners[3 * i + k]);
                    Py_INCREF(label);
                    PyTuple_SET_ITEM(tuple, k, label);
                }
                PyList_SET_ITEM(result.ptr(), i - start, tuple);
            }
            return result;
        }, py::arg("start"), py::arg("stop"), "Triangles start .. stop-1 as (u, v, w) label tuples.");

    m.def("cluster_graph", &convert, py::arg("adjacency"), py::arg("directed"), py::arg("weight"),
          "A compact copy of a graph's adjacency dicts (G._adj), with the weights named `weight` (None: none).");

    m.def("edge_triangles", [](Graph& graph, const py::object& edges, unsigned threads) {
        const std::vector<std::uint64_t> ends = read_ends(edges);
        const Static_Graph& s = graph.graph;
        const std::uint64_t count = ends.size() / 2;
        std::vector<std::uint32_t> result(count);
        bool changed = false;
        {
            py::gil_scoped_release unlocked;
            const auto offsets = gorvo::edge_offsets(s);
            std::vector<std::uint32_t> per_slot(s.edge_count());
            gorvo::count_edge_triangles(s, offsets, per_slot, threads);
            std::vector<std::uint64_t> slots(count);
            auto edge_at = [&](std::uint64_t i) { return std::pair{ends[2 * i], ends[2 * i + 1]}; };
            gorvo::find_edge_slots(s, offsets, count, edge_at, slots);
            for (std::uint64_t i = 0; i < count; ++i) {
                if (slots[i] != gorvo::no_slot)
                    result[i] = per_slot[slots[i]];
                else if (ends[2 * i] == ends[2 * i + 1] && ends[2 * i] < s.size())
                    result[i] = 0;  // a loop, dropped from the graph
                else
                    changed = true;
            }
        }
        if (changed)
            edges_changed();
        return py::bytes(reinterpret_cast<const char*>(result.data()), result.size() * sizeof(std::uint32_t));
    }, py::arg("graph"), py::arg("edges"), py::arg("threads"),
          "The triangles on each edge of the list the graph was built from, in its order, as native uint32 bytes.");
}

}  // namespace borvelin::python
