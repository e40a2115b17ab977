// The bindings of networkx's cluster module (measures.h) and of the
// triangles per edge of an edge list: each converts its arguments, runs the
// measure with the interpreter lock released and answering Ctrl-C
// (interrupt.h), and hands the result back as Python objects.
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

namespace borvelin::python {

namespace {

// A compact copy of a networkx graph and its labels by node number.
struct Bound_Cluster_Graph {
    // Its node numbers 0 .. n-1 index `labels` as well: node v's label is entry v.
    Cluster_Graph graph;
    // Read with PyList_GET_ITEM, which checks no bounds, so it must keep an entry for each node
    // and must not be shortened while this object or a Triangle_List shares it.
    py::list labels;
    bool watch = false;  // measures on it run long enough to watch for Ctrl-C

    // Runs work(stop) without the lock, answering Ctrl-C on a large graph.
    template <typename Work>
    void run(Work&& work) const
    {
        // The measure runs without the lock, so `work` must touch no Python object: the callers
        // write plain C++ results into variables outside the lambda and convert them once this has
        // returned.
        run_interruptibly(std::forward<Work>(work), watch);
    }
};

// Python objects are read first, with the lock held; the build afterwards works on plain vectors
// and can run without it.
Bound_Cluster_Graph cluster_graph(const py::handle& adjacency, bool directed, const py::object& weight)
{
    Adjacency read = read_adjacency(adjacency, {directed, weight, false});
    Bound_Cluster_Graph g;
    g.labels = std::move(read.labels);
    // Taken here because the build moves `read.lists` away. From 1,048,576 neighbour entries on,
    // the build is watched for Ctrl-C.
    const bool large = read.lists.target.size() >= (1 << 20);
    bool built = false;
    run_interruptibly([&](std::atomic<bool>& stop) {
        // `weight.is_none()` only compares a pointer, so it may be asked without the lock.
        built = build_cluster_graph(g.graph, std::move(read.lists), directed, !weight.is_none(), &stop);
    }, large);
    if (!built)
        throw py::value_error("the graph's build was stopped");
    // The measures get a threshold of their own, decided from the finished graph rather than from
    // the size of the lists.
    g.watch = worth_watching(g.graph.simple);
    return g;
}

// The numbers of nodes in a bytes object of native uint32, checked.
std::vector<Node> node_numbers(const Cluster_Graph& g, const py::bytes& numbers)
{
    const std::string raw = numbers;
    // The division rounds down: 10 bytes give 2 numbers and the last 2 bytes are left out.
    std::vector<Node> result(raw.size() / sizeof(Node));
    // Copied rather than read in place, since the bytes of a string need not be aligned for a
    // Node.
    std::memcpy(result.data(), raw.data(), result.size() * sizeof(Node));
    // The callers index labels and per-node vectors with these numbers unchecked, so this test is
    // what keeps them in range.
    for (const Node v : result)
        if (v >= g.n)
            throw py::index_error("node number out of range");
    return result;
}

// {label: value_at(v)} for the given node numbers, or every node.
template <typename Value_At>
py::dict label_dict(const Bound_Cluster_Graph& g, const py::object& numbers, Value_At value_at)
{
    py::dict result;
    // The dict takes its own references to key and value, so `value` may be dropped at the end of
    // each call. A node given twice just sets its key again.
    auto add = [&](Node v) {
        py::object value = value_at(v);
        if (PyDict_SetItem(result.ptr(), PyList_GET_ITEM(g.labels.ptr(), v), value.ptr()) != 0)
            throw py::error_already_set();
    };
    if (numbers.is_none()) {
        for (Node v = 0; v < g.graph.n; ++v)
            add(v);
    } else {
        for (const Node v : node_numbers(g.graph, numbers))
            add(v);
    }
    return result;
}

py::object coefficient(Coefficient c)
{
    // Python callers can tell the int 0 from the float 0.0, so the flag picks the type and not
    // only the value. Both arms are wrapped as py::object to give the conditional one type.
    return c.zero ? py::object(py::int_(0)) : py::object(py::float_(c.value));
}

// Triangles found by all_triangles, handed out as tuples of labels.
struct Triangle_List {
    // Three entries per triangle: triangle i has its corners at 3i, 3i + 1 and 3i + 2.
    std::vector<Node> corners;
    // A reference to the graph object's own list, which keeps the labels alive even if that object
    // goes first.
    py::list labels;
};

py::dict generalized_degree_dict(Bound_Cluster_Graph& g, const py::object& numbers, unsigned threads)
{
    bool counted = false;
    // This hands back only whether it finished; generalized_degrees below is given nothing but the
    // graph, so it must come second.
    g.run([&](std::atomic<bool>& stop) { counted = edge_support(g.graph, threads, &stop); });
    if (!counted)
        throw py::value_error("the count was stopped");
    Edge_Counts counts;
    {
        // The lock is taken again at the end of this block, before the import below needs it.
        py::gil_scoped_release unlocked;
        counts = generalized_degrees(g.graph);
    }
    py::object counter = py::module_::import("collections").attr("Counter");
    // `collections.Counter` is looked up at run time and could have been replaced. PyDict_SetItem
    // below needs a real dict, so anything else is refused here.
    if (!PyType_Check(counter.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(counter.ptr()), &PyDict_Type))
        throw py::type_error("collections.Counter is not a dict type");
    auto* counter_type = reinterpret_cast<PyTypeObject*>(counter.ptr());
    py::tuple no_args;
    return label_dict(g, numbers, [&](Node v) {
        // A new Counter without its __init__, which only empties it.
        py::object result =
            py::reinterpret_steal<py::object>(counter_type->tp_new(counter_type, no_args.ptr(), nullptr));
        if (!result)
            throw py::error_already_set();
        // Node v's counts lie in counts[first[v]] up to counts[first[v + 1]]; each run of equal
        // values becomes one entry. For 0, 0, 1, 3, 3, 3 the result is {0: 2, 1: 1, 3: 3}. Equal
        // values must be adjacent, or a later run would overwrite the entry of an earlier one.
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

Triangle_List all_triangles(const Bound_Cluster_Graph& g, const py::object& numbers, unsigned threads)
{
    // networkx's ids: the nodes asked for first, in their order; then
    // their other neighbours, each at the place of its last mention.
    std::vector<std::uint64_t> id;
    // Both vectors stay empty when no numbers are given, which stands for all triangles.
    std::vector<bool> wanted;
    if (!numbers.is_none()) {
        const std::vector<Node> asked = node_numbers(g.graph, numbers);
        constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
        id.assign(g.graph.n, none);
        wanted.assign(g.graph.n, false);
        std::uint64_t next = 0;
        // A node asked for twice keeps the id of its first mention.
        for (const Node v : asked)
            if (!wanted[v]) {
                wanted[v] = true;
                id[v] = next++;
            }
        // Each mention overwrites the last, so ids can have gaps but stay distinct. Asked 5, 2
        // with neighbours 2, 7, 9 and 5, 7: the asked nodes get 0 and 1, then 7 gets 2, 9 gets 3
        // and 7 again gets 4, so 9 comes before 7.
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
    // The ends are fetched from the Python object while the lock is still held; the count then
    // uses only this vector.
    const std::vector<std::uint64_t> ends = edge_ends(edges);
    std::vector<std::uint32_t> result;
    bool changed = false;
    run_interruptibly([&](std::atomic<bool>& stop) {
        result = edge_triangles(graph.graph, ends, threads, &stop, changed);
    }, worth_watching(graph.graph));
    // `changed` is set by the count but raised only here, with the lock held again.
    if (changed)
        throw py::value_error("the edge list changed while it was being read");
    return py::bytes(reinterpret_cast<const char*>(result.data()), result.size() * sizeof(std::uint32_t));
}

}  // namespace

void bind_cluster(py::module_& m)
{
    py::class_<Bound_Cluster_Graph>(m, "ClusterGraph",
                                    "A compact copy of a networkx graph for the measures of networkx's cluster module.")
        .def_property_readonly("node_count", [](const Bound_Cluster_Graph& g) { return g.graph.n; })
        .def_property_readonly("labels", [](const Bound_Cluster_Graph& g) {
            // A copy: the core indexes its own list without bounds checks.
            return py::reinterpret_steal<py::list>(PyList_GetSlice(g.labels.ptr(), 0, g.graph.n));
        })
        .def("clustering_dict", [](const Bound_Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            Clustering_Terms terms;
            // The terms are computed for the whole graph; `numbers` only limits which nodes enter
            // the dict, and is checked after the measure has run.
            g.run([&](std::atomic<bool>& stop) { terms = clustering_terms(g.graph, threads, &stop); });
            return label_dict(g, numbers, [&](Node v) { return coefficient(clustering_at(g.graph, terms, v)); });
        }, py::arg("numbers"), py::arg("threads"),
             "{label: clustering} for the nodes numbered in `numbers` (native uint32 bytes), or all.")
        .def("directed_transitivity_terms", [](const Bound_Cluster_Graph& g, unsigned threads) {
            std::pair<std::uint64_t, std::uint64_t> terms;
            g.run([&](std::atomic<bool>& stop) { terms = directed_transitivity_terms(g.graph, threads, &stop); });
            return py::make_tuple(terms.first, terms.second);
        }, py::arg("threads"), "(transitive triples, sum of dout (dout - 1)).")
        .def("square_clustering_dict", [](const Bound_Cluster_Graph& g, const py::object& numbers, unsigned threads) {
            Square_Terms terms;
            g.run([&](std::atomic<bool>& stop) { terms = square_terms(g.graph, threads, &stop); });
            return label_dict(g, numbers, [&](Node v) { return coefficient(square_clustering_at(g.graph, terms, v)); });
        }, py::arg("numbers"), py::arg("threads"))
        .def("generalized_degree_dict", &generalized_degree_dict, py::arg("numbers"), py::arg("threads"),
             "{label: Counter of the triangles on each of its edges}.")
        .def("all_triangles", &all_triangles, py::arg("numbers"), py::arg("threads"),
             "The triangles with a corner among the nodes numbered in `numbers`, or all.");

    py::class_<Triangle_List>(m, "TriangleList", "Triangles as tuples of node labels.")
        .def("__len__", [](const Triangle_List& t) { return t.corners.size() / 3; })
        .def("tuples", [](const Triangle_List& t, std::size_t start, std::size_t stop) {
            // With 5 triangles, start 3 and stop 10 give the last 2. A start at or past the end
            // gives an empty list, and the comparison below keeps the unsigned difference from
            // wrapping.
            stop = std::min(stop, t.corners.size() / 3);
            py::list result(stop > start ? stop - start : 0);
            for (std::size_t i = start; i < stop; ++i) {
                PyObject* tuple = PyTuple_New(3);
                if (tuple == nullptr)
                    throw py::error_already_set();
                for (int k = 0; k < 3; ++k) {
                    PyObject* label = PyList_GET_ITEM(t.labels.ptr(), t.corners[3 * i + k]);
                    // PyList_GET_ITEM lends its reference while PyTuple_SET_ITEM takes one over,
                    // so the tuple needs a reference of its own.
                    Py_INCREF(label);
                    PyTuple_SET_ITEM(tuple, k, label);
                }
                // Hands the new tuple's only reference to the list, whose slots were created empty
                // at the final length.
                PyList_SET_ITEM(result.ptr(), i - start, tuple);
            }
            return result;
        }, py::arg("start"), py::arg("stop"), "Triangles start .. stop-1 as (u, v, w) label tuples.");

    m.def("cluster_graph", &cluster_graph, py::arg("adjacency"), py::arg("directed"), py::arg("weight"),
          "A compact copy of a graph's adjacency (G._adj), with the weights named `weight` (None: none).");
    m.def("edge_triangles", &edge_triangle_bytes, py::arg("graph"), py::arg("edges"), py::arg("threads"),
          "The triangles on each edge of the list the graph was built from, in its order, as native uint32 bytes.");
}

}  // namespace borvelin::python
