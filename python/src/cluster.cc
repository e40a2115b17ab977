// The bindings of networkx's cluster module (measures.h) and of the
// triangles per edge of an edge list: each converts its arguments, runs the
// measure with the interpreter lock released and answering Ctrl-C
// (interrupt.h), and hands the result back as Python objects.
//
// A networkx graph is held as one Networkx_Graph (per weight name): its
// compact copy, its labels by node number, and, once counted, the triangles
// at each node of the simple graph underneath, from which triangles,
// clustering and transitivity of an undirected graph are answered.  For
// those alone the copy may hold the simple graph only (count_graph, which
// reads half the lists); the full copy made later takes its count over.
#include "cluster.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "py_objects.h"
#include "interrupt.h"
#include "measures.h"
#include "support.h"

namespace borvelin::python {

namespace {

// A compact copy of a networkx graph, its labels by node number, and its
// triangles per node once counted (undirected graphs).
struct Networkx_Graph {
    Cluster_Graph graph;
    py::list labels;
    Node_Triangles triangles;
    bool lists = true;   // false: graph.simple and graph.n alone (count_graph)
    bool watch = false;  // measures on it run long enough to watch for Ctrl-C

    void require_lists() const
    {
        if (!lists)
            throw py::value_error("this copy of the graph holds its triangle count alone");
    }

    // Runs a measure, work(stop), without the lock, answering Ctrl-C on a
    // large graph.
    template <typename Work>
    void run(Work&& work) const
    {
        require_lists();
        run_interruptibly(std::forward<Work>(work), watch);
    }
};

Networkx_Graph cluster_graph(const py::handle& adjacency, bool directed, const py::object& weight)
{
    Adjacency read = read_adjacency(adjacency, {directed, weight, false});
    Networkx_Graph g;
    g.labels = std::move(read.labels);
    const bool large = read.lists.target.size() >= (1 << 20);
    bool built = false;
    run_interruptibly([&](std::atomic<bool>& stop) {
        built = build_cluster_graph(g.graph, std::move(read.lists), directed, !weight.is_none(), &stop);
    }, large);
    if (!built)
        throw py::value_error("the graph's build was stopped");
    g.watch = worth_watching(g.graph.simple);
    return g;
}

// The simple graph of an undirected networkx graph alone, for the triangle
// count: read as from_adjacency reads it, only the entries towards higher
// numbers kept.
Networkx_Graph count_graph(const py::handle& adjacency)
{
    auto [counted, labels] = from_adjacency(adjacency);
    Networkx_Graph g;
    g.labels = std::move(labels);
    g.graph.n = counted.size();
    g.graph.simple = std::move(counted.graph);
    g.lists = false;
    return g;
}

// Takes over the count of `from`, a copy of the same graph, if it has one.
void take_count(Networkx_Graph& g, Networkx_Graph& from)
{
    const gorvo::Static_Graph& a = g.graph.simple;
    const gorvo::Static_Graph& b = from.graph.simple;
    if (g.triangles.counted() || !from.triangles.counted() || g.graph.directed || a.size() != b.size() ||
        a.edge_count() != b.edge_count())
        return;
    for (Node v = 0; v < a.size(); ++v)
        if (a.rank(v) != b.rank(v) || !std::ranges::equal(a.higher(v), b.higher(v)))
            return;
    g.triangles = std::move(from.triangles);
    from.triangles = Node_Triangles();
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
py::dict numbered_dict(const Networkx_Graph& g, const py::object& numbers, Value_At value_at)
{
    return label_dict(g.labels, [&](auto add) {
        if (numbers.is_none()) {
            for (Node v = 0; v < g.graph.n; ++v)
                add(v);
        } else {
            for (const Node v : node_numbers(g.graph, numbers))
                add(v);
        }
    }, [&](std::uint64_t v) { return value_at(static_cast<Node>(v)); });
}

// The counted triangles of an undirected graph.
const Node_Triangles& counted(const Networkx_Graph& g)
{
    g.triangles.require_counted();
    return g.triangles;
}

// `v` as a node of the counted graph `g`; raises IndexError out of range.
Node checked_node(const Networkx_Graph& g, std::uint64_t v)
{
    counted(g);
    if (v >= g.graph.n)
        throw py::index_error("node number out of range");
    return static_cast<Node>(v);
}

py::object coefficient(Coefficient c)
{
    return c.zero ? py::object(py::int_(0)) : py::object(py::float_(c.value));
}

// Triangles found by all_triangles, handed out as tuples of labels.
struct Triangle_List {
    std::vector<Node> corners;
    py::list labels;
};

py::dict generalized_degree_dict(Networkx_Graph& g, const py::object& numbers, unsigned threads)
{
    bool counted = false;
    g.run([&](std::atomic<bool>& stop) { counted = edge_support(g.graph, threads, &stop); });
    if (!counted)
        throw py::value_error("the count was stopped");
    Edge_Counts counts;
    {
        py::gil_scoped_release unlocked;
        counts = generalized_degrees(g.graph);
    }
    py::object counter = py::module_::import("collections").attr("Counter");
    if (!PyType_Check(counter.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(counter.ptr()), &PyDict_Type))
        throw py::type_error("collections.Counter is not a dict type");
    auto* counter_type = reinterpret_cast<PyTypeObject*>(counter.ptr());
    py::tuple no_args;
    return numbered_dict(g, numbers, [&](Node v) {
        // A new Counter without its __init__, which only empties it.
        py::object result =
            py::reinterpret_steal<py::object>(counter_type->tp_new(counter_type, no_args.ptr(), nullptr));
        if (!result)
            throw py::error_already_set();
        for (std::uint64_t k = counts.first[v]; k < counts.first[v + 1];) {
            std::uint64_t end = k;
            while (end < counts.first[v + 1] && counts.counts[end] == counts.counts[k])
                ++end;
            if (PyDict_SetItem(result.ptr(), py::int_(counts.counts[k]).ptr(), py::int_(end - k).ptr()) != 0)
                throw py::error_already_set();
            k = end;
        }
        return result;
    });
}

Triangle_List all_triangles(const Networkx_Graph& g, const py::object& numbers, unsigned threads)
{
    g.require_lists();
    // networkx's ids: the nodes asked for first, in their order; then
    // their other neighbours, each at the place of its last mention.
    std::vector<std::uint64_t> id;
    std::vector<bool> wanted;
    if (!numbers.is_none()) {
        const std::vector<Node> asked = node_numbers(g.graph, numbers);
        constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
        id.assign(g.graph.n, none);
        wanted.assign(g.graph.n, false);
        std::uint64_t next = 0;
        for (const Node v : asked)
            if (!wanted[v]) {
                wanted[v] = true;
                id[v] = next++;
            }
        for (const Node v : asked)
            for (const Node* u = g.graph.out_begin(v); u != g.graph.out_end(v); ++u)
                if (!wanted[*u])
                    id[*u] = next++;
    }
    Triangle_List list{{}, g.labels};
    g.run([&](std::atomic<bool>& stop) { list.corners = triangle_list(g.graph, id, wanted, threads, &stop); });
    return list;
}

py::bytes edge_triangle_bytes(Graph& graph, const py::object& edges, unsigned threads)
{
    const std::vector<std::uint64_t> ends = edge_ends(edges);
    std::vector<std::uint32_t> result;
    bool changed = false;
    run_interruptibly([&](std::atomic<bool>& stop) {
        result = edge_triangles(graph.graph, ends, threads, &stop, changed);
    }, worth_watching(graph.graph));
    if (changed)
        throw py::value_error("the edge list changed while it was being read");
    return as_bytes(result);
}

}  // namespace

void bind_cluster(py::module_& m)
{
    py::class_<Networkx_Graph>(m, "ClusterGraph",
                                    "The compact copy of a networkx graph for networkx's cluster module, with its labels.")
        .def_property_readonly("node_count", [](const Networkx_Graph& g) { return g.graph.n; })
        .def_property_readonly("labels", [](const Networkx_Graph& g) {
            // A copy: the core indexes its own list without bounds checks.
            return py::reinterpret_steal<py::list>(PyList_GetSlice(g.labels.ptr(), 0, g.graph.n));
        })
        .def("count", [](Networkx_Graph& g, unsigned threads) {
            if (g.graph.directed)
                throw py::value_error("the triangles per node are counted on undirected graphs");
            g.triangles.count(g.graph.simple, threads);
        }, py::arg("threads"),
             "Counts the triangles at every node on up to `threads` threads, without the interpreter lock.")
        .def_property_readonly("counted", [](const Networkx_Graph& g) { return g.triangles.counted(); })
        .def_property_readonly("has_lists", [](const Networkx_Graph& g) { return g.lists; },
                               "False for a copy made by count_graph, which holds the triangle count alone.")
        .def("take_count", &take_count, py::arg("copy"),
             "Takes over the triangle count of another copy of the same undirected graph, if it has one.")
        .def("triangle_dict", [](const Networkx_Graph& g, const py::object& numbers) {
            const Node_Triangles& t = counted(g);
            return numbered_dict(g, numbers, [&](Node v) { return py::int_(t.at(v)); });
        }, py::arg("numbers"), "{label: triangles} for the nodes numbered in `numbers`, or all.")
        .def("networkx_clustering_dict", [](const Networkx_Graph& g, const py::object& numbers) {
            const Node_Triangles& t = counted(g);
            return numbered_dict(g, numbers, [&](Node v) { return networkx_clustering(g.graph.simple, t, v); });
        }, py::arg("numbers"),
             "{label: coefficient} for the nodes numbered in `numbers`, or all; 0 (an int) without triangles.")
        .def("triangles_at", [](const Networkx_Graph& g, std::uint64_t v) {
            return g.triangles.at(checked_node(g, v));
        })
        .def("networkx_clustering_at", [](const Networkx_Graph& g, std::uint64_t v) {
            return networkx_clustering(g.graph.simple, g.triangles, checked_node(g, v));
        })
        .def("transitivity_terms", [](const Networkx_Graph& g) {
            const Transitivity_Terms t = transitivity_terms(g.graph.simple, counted(g));
            return py::make_tuple(t.corners, t.pairs);
        }, "Sums over nodes of 2T and of d (d - 1), as networkx forms them.")
        .def("clustering_dict", [](const Networkx_Graph& g, const py::object& numbers, unsigned threads) {
            Clustering_Terms terms;
            g.run([&](std::atomic<bool>& stop) { terms = clustering_terms(g.graph, threads, &stop); });
            return numbered_dict(g, numbers, [&](Node v) { return coefficient(clustering_at(g.graph, terms, v)); });
        }, py::arg("numbers"), py::arg("threads"),
             "{label: clustering} for the nodes numbered in `numbers` (native uint32 bytes), or all.")
        .def("directed_transitivity_terms", [](const Networkx_Graph& g, unsigned threads) {
            std::pair<std::uint64_t, std::uint64_t> terms;
            g.run([&](std::atomic<bool>& stop) { terms = directed_transitivity_terms(g.graph, threads, &stop); });
            return py::make_tuple(terms.first, terms.second);
        }, py::arg("threads"), "(transitive triples, sum of dout (dout - 1)).")
        .def("square_clustering_dict", [](const Networkx_Graph& g, const py::object& numbers, unsigned threads) {
            Square_Terms terms;
            g.run([&](std::atomic<bool>& stop) { terms = square_terms(g.graph, threads, &stop); });
            return numbered_dict(g, numbers, [&](Node v) { return coefficient(square_clustering_at(g.graph, terms, v)); });
        }, py::arg("numbers"), py::arg("threads"))
        .def("generalized_degree_dict", &generalized_degree_dict, py::arg("numbers"), py::arg("threads"),
             "{label: Counter of the triangles on each of its edges}.")
        .def("all_triangles", &all_triangles, py::arg("numbers"), py::arg("threads"),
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

    m.def("count_graph", &count_graph, py::arg("adjacency"),
          "A copy of an undirected graph's adjacency (G._adj) that holds its triangle count alone.");
    m.def("cluster_graph", &cluster_graph, py::arg("adjacency"), py::arg("directed"), py::arg("weight"),
          "A compact copy of a graph's adjacency (G._adj), with the weights named `weight` (None: none).");
    m.def("edge_triangles", &edge_triangle_bytes, py::arg("graph"), py::arg("edges"), py::arg("threads"),
          "The triangles on each edge of the list the graph was built from, in its order, as native uint32 bytes.");
}

}  // namespace borvelin::python
