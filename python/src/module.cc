// borvelin._core: the compiled part of the Python package.
//
// Builds a gorvo::Static_Graph from an edge list, a file or a networkx
// graph's adjacency dicts (py_objects.h, read.h), counts the triangles with the
// interpreter lock released (analysis.h), and hands the per-node figures
// back as bytes (for array.array).  The networkx backend's copy of a graph,
// with its labels, is cluster.h's.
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
#include "support.h"

#ifndef BORVELIN_PYTHON_VERSION
#error "BORVELIN_PYTHON_VERSION must be defined by the build"
#endif

namespace py = pybind11;
using namespace borvelin::python;

PYBIND11_MODULE(_core, m)
{
    m.doc() = "Compiled core of borvelin: triangle counts on a compact graph.";
    bind_errors(m);

    py::class_<Graph>(m, "Graph", "A static graph with its triangle counts, built by from_edges or from_adjacency.")
        .def_property_readonly("node_count", &Graph::size)
        .def_property_readonly("edge_count", [](const Graph& g) { return g.graph.edge_count(); })
        .def("count", &Graph::count, py::arg("threads"),
             "Counts the triangles at every node on up to `threads` threads, without the interpreter lock.")
        .def("degrees", [](const Graph& g) {
            std::vector<std::uint32_t> d(g.size());
            for (Node v = 0; v < g.size(); ++v)
                d[v] = g.graph.degree(v);
            return as_bytes(d);
        }, "Degrees by node number, as native uint32 bytes.")
        .def("triangles", [](const Graph& g) {
            g.triangles.require_counted();
            return as_bytes(g.triangles.per_node());
        }, "Triangles at each node, as native uint64 bytes.")
        .def("clustering", [](const Graph& g) {
            g.triangles.require_counted();
            std::vector<double> c(g.size());
            for (Node v = 0; v < g.size(); ++v)
                c[v] = g.clustering_at(v);
            return as_bytes(c);
        }, "Local clustering coefficients as native doubles, NaN below degree 2.")
        .def("summary", [](const Graph& g) {
            const Summary s = summary(g.graph, g.triangles);
            return py::make_tuple(s.triangles, s.triples, s.average);
        }, "(triangles, triples, average local coefficient over the nodes of degree 2 or more).");

    m.def("from_edges", &from_edges, py::arg("edges"), py::arg("nodes"), py::arg("validate"),
          "Builds a graph from an iterable of index pairs or an integer buffer.");
    m.def("read_file", [](const std::string& path, unsigned threads) {
        Read_Result r = read_file(path, threads);
        return py::make_tuple(std::move(r.graph), std::move(r.labels), std::move(r.warnings));
    }, py::arg("path"), py::arg("threads"),
          "Reads a graph file (indexed text, binary edge file, or an edge list borvelin-index converts) without "
          "the interpreter lock; returns (graph, labels or None, warnings).");
    m.def("from_adjacency", &from_adjacency, py::arg("adjacency"),
          "Builds a graph from a networkx graph's adjacency dict; returns (graph, labels).");
    m.def("usable_cpus", [] { return thread_count(0); }, "The CPUs this process may run on (its affinity mask).");
    m.attr("max_nodes") = gorvo::Static_Graph::max_nodes;
    // The package's version, the project's in PEP 440's normal form (set by
    // the build: setup.py, or CMake).
    m.attr("__version__") = BORVELIN_PYTHON_VERSION;
    bind_cluster(m);
    bind_colored(m);
    bind_edge_ranges(m);
}
