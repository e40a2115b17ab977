// Conversion from Python objects to the compact graph of the analysis.
#ifndef BORVELIN_PYTHON_PY_OBJECTS_H
#define BORVELIN_PYTHON_PY_OBJECTS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>
#include <utility>

#include "analysis.h"
#include "measures.h"

namespace borvelin::python {

// A graph from an iterable of index pairs or a buffer of native integers
// (flat with an even length, or of shape (m, 2)).  `nodes` is the node
// count, or None for the largest index plus one.  With `validate`, a loop or
// a repeated edge raises ValueError; without, they are dropped.
Graph from_edges(const py::object& edges, const py::object& nodes, bool validate);

// What read_adjacency keeps of a networkx graph.
struct Adjacency_Options {
    bool directed;      // G._adj holds successors; every arc is an edge of G.edges
    py::object weight;  // the edge attribute to read, or None
    bool upper;         // keep only entries (u, v) with v numbered above u
};

struct Adjacency {
    py::list labels;  // by node number
    Adjacency_Lists lists;
};

// The one converter from networkx: a graph's adjacency (G._adj: any mapping
// of node to a mapping of neighbour to edge data), nodes numbered in its
// order, each list in its mapping's order, loops left out of the lists (and
// counted in the largest weight, as networkx counts them).  A weight is an
// int or a float, 1 where missing.
//
// Raises TypeError for what is not a graph's adjacency, ValueError for a
// neighbour that is not a node, RuntimeError for a graph changed while it
// is read (by a label's __eq__, another thread, a signal handler),
// NotImplementedError for weights networkx's own code must handle (not int
// or float, or a largest weight of 0), MemoryError, and KeyboardInterrupt.
Adjacency read_adjacency(const py::handle& adjacency, const Adjacency_Options& options);

// The undirected graph of a networkx graph for the triangle count
// (read_adjacency with `upper`); returns it and the labels in number order.
std::pair<Graph, py::list> from_adjacency(const py::handle& adjacency);

// The ends of the edges of a buffer (as from_edges takes it) or of a
// sequence of pairs, read again after the graph was built from them;
// ValueError if they no longer read as edges.
std::vector<std::uint64_t> edge_ends(const py::object& edges);

// Calls visit(static_cast<T*>(nullptr)) with the integer type T of a buffer
// format of native or little-endian order and returns true; false for any
// other format.
template <typename Visit>
inline bool visit_integer_format(const char* format, Py_ssize_t itemsize, Visit&& visit)
{
    if (*format == '@' || *format == '=' || *format == '<')
        ++format;
    if (format[0] == '\0' || format[1] != '\0')
        return false;
    auto as = [&]<typename T>(T*) {
        if (itemsize != sizeof(T))
            return false;
        visit(static_cast<T*>(nullptr));
        return true;
    };
    switch (format[0]) {
    case 'b': return as(static_cast<signed char*>(nullptr));
    case 'B': return as(static_cast<unsigned char*>(nullptr));
    case 'h': return as(static_cast<short*>(nullptr));
    case 'H': return as(static_cast<unsigned short*>(nullptr));
    case 'i': return as(static_cast<int*>(nullptr));
    case 'I': return as(static_cast<unsigned int*>(nullptr));
    case 'l': return as(static_cast<long*>(nullptr));
    case 'L': return as(static_cast<unsigned long*>(nullptr));
    case 'q': return as(static_cast<long long*>(nullptr));
    case 'Q': return as(static_cast<unsigned long long*>(nullptr));
    case 'n': return as(static_cast<Py_ssize_t*>(nullptr));
    case 'N': return as(static_cast<std::size_t*>(nullptr));
    default: return false;
    }
}

}  // namespace borvelin::python

#endif
