// borvelin._core: the compiled part of the Python package.
//
// Builds a gorvo::Static_Graph from an edge list or a networkx graph's
// adjacency dicts (py_objects.h), counts the triangles with the interpreter
// lock released (analysis.h), and hands the per-node figures back as bytes
// (for array.array) or as dicts keyed by the caller's node labels.
#include <pybind11/pybind11.h>

#include <gorvo/static_graph.h>

#include <cstdint>
#include <vector>

#include "analysis.h"
#include "cluster.h"
#include "colored.h"
#include "py_objects.h"
#include "edge_ranges.h"
#include "errors.h"
#include "measures.h"
#include "read.h"

#ifndef BORVELIN_PYTHON_VERSION
#error "BORVELIN_PYTHON_VERSION must be defined by the build"
#endif

namespace py = pybind11;
using namespace borvelin::python;

namespace {

// Copies the vector's memory as it stands into a new Python bytes object, so the result outlives
// the vector and a local one can be passed. The length is elements times element size: three
// uint64 values give 24 bytes. The reader must use the same element type and the machine's own
// byte order.
template <typename T>
py::bytes as_bytes(const std::vector<T>& values)
{
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Node label -> value, for every node in number order.
template <typename Value_At>
py::dict label_dict(const Graph& g, const py::list& labels, Value_At value_at)
{
    // Checked before the loop because PyList_GET_ITEM does no bounds check: a list shorter than
    // the graph would be read past its end.
    if (static_cast<std::size_t>(PyList_GET_SIZE(labels.ptr())) != g.size())
        throw py::value_error("one label per node is needed");
    py::dict result;
    for (Node v = 0; v < g.size(); ++v) {
        py::object value = value_at(v);
        // PyDict_SetItem takes its own references to the label and the value, so the borrowed
        // label needs no extra one and `value` can drop its own. Labels that compare equal share
        // one entry, which keeps the value of the highest node number.
        if (PyDict_SetItem(result.ptr(), PyList_GET_ITEM(labels.ptr(), v), value.ptr()) != 0)
            throw py::error_already_set();
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "Compiled core of borvelin: triangle counts on a compact graph.";
    bind_errors(m);

    // No constructor is bound, so Python code gets a Graph only from the functions below. The
    // class is registered before them so that their generated signatures can name the Python type.
    py::class_<Graph>(m, "Graph", "A static graph with its triangle counts, built by from_edges or from_adjacency.")
        .def_property_readonly("node_count", &Graph::size)
        .def_property_readonly("edge_count", [](const Graph& g) { return g.graph.edge_count(); })
        .def("count", &Graph::count, py::arg("threads"),
             "Counts the triangles at every node on up to `threads` threads, without the interpreter lock.")
        .def("degrees", [](const Graph& g) {
            // Degrees come from the graph's structure alone, so this works before any count,
            // unlike the triangle figures.
            std::vector<std::uint32_t> d(g.size());
            for (Node v = 0; v < g.size(); ++v)
                d[v] = g.graph.degree(v);
            return as_bytes(d);
        }, "Degrees by node number, as native uint32 bytes.")
        .def("triangles", [](const Graph& g) {
            g.require_counted();
            return as_bytes(g.triangles);
        }, "Triangles at each node, as native uint64 bytes.")
        .def("clustering", [](const Graph& g) {
            g.require_counted();
            // Computed afresh on each call; nothing is cached in the graph.
            std::vector<double> c(g.size());
            for (Node v = 0; v < g.size(); ++v)
                c[v] = g.clustering_at(v);
            return as_bytes(c);
        }, "Local clustering coefficients as native doubles, NaN below degree 2.")
        .def("summary", [](const Graph& g) {
            const Summary s = summary(g);
            return py::make_tuple(s.triangles, s.triples, s.average);
        }, "(triangles, triples, average local coefficient over the nodes of degree 2 or more).")
        .def("triangle_dict", [](const Graph& g, const py::list& labels) {
            g.require_counted();
            return label_dict(g, labels, [&](Node v) { return py::int_(g.triangles[v]); });
        }, py::arg("labels"), "{label: triangles} for every node.")
        .def("networkx_clustering_dict", [](const Graph& g, const py::list& labels) {
            g.require_counted();
            // The value is a Python object, not a double, so that one dict can mix the int 0 with
            // floats.
            return label_dict(g, labels, [&](Node v) { return networkx_clustering(g, v); });
        }, py::arg("labels"), "{label: coefficient} for every node, 0 (an int) where there is no triangle.")
        .def("triangles_at", [](const Graph& g, std::uint64_t v) { return g.triangles[checked_node(g, v)]; })
        .def("networkx_clustering_at", [](const Graph& g, std::uint64_t v) {
            return networkx_clustering(g, checked_node(g, v));
        })
        .def("transitivity_terms", [](const Graph& g) {
            // For a single triangle each of the three nodes has T = 1 and d = 2, so both sums are
            // 6 and their quotient is 1.
            const Transitivity_Terms t = transitivity_terms(g);
            return py::make_tuple(t.corners, t.pairs);
        }, "Sums over nodes of 2T and of d (d - 1), as networkx forms them.");

    // With nodes=None the largest index sets the size: edges (0, 1) and (1, 4) give 5 nodes, 2 and
    // 3 being isolated. More than 2^20 implied nodes are refused when a sixteenth of them exceeds
    // the number of edges.
    m.def("from_edges", &from_edges, py::arg("edges"), py::arg("nodes"), py::arg("validate"),
          "Builds a graph from an iterable of index pairs or an integer buffer.");
    m.def("read_file", [](const std::string& path, unsigned threads) {
        Read_Result r = read_file(path, threads);
        // The result is local, so its members are moved into the tuple instead of copying the
        // graph.
        return py::make_tuple(std::move(r.graph), std::move(r.labels), std::move(r.warnings));
    }, py::arg("path"), py::arg("threads"),
          "Reads a graph file (indexed text, binary edge file, or an edge list borvelin-index converts) without "
          "the interpreter lock; returns (graph, labels or None, warnings).");
    // The graph comes back uncounted. The labels are in node number order, as triangle_dict and
    // networkx_clustering_dict expect them.
    m.def("from_adjacency", &from_adjacency, py::arg("adjacency"),
          "Builds a graph from a networkx graph's adjacency dict; returns (graph, labels).");
    m.def("usable_cpus", [] { return thread_count(0); }, "The CPUs this process may run on (its affinity mask).");
    // A limit on the number of nodes, so the largest index accepted is one less.
    m.attr("max_nodes") = gorvo::Static_Graph::max_nodes;
    // The package's version, the project's in PEP 440's normal form (set by
    // the build: setup.py, or CMake).
    m.attr("__version__") = BORVELIN_PYTHON_VERSION;
    bind_cluster(m);
    bind_colored(m);
    bind_edge_ranges(m);
}
