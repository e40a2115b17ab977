// Conversion from Python objects to the compact graph of the analysis.
#ifndef BORVELIN_PYTHON_CONVERT_H
#define BORVELIN_PYTHON_CONVERT_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "analysis.h"

namespace borvelin::python {

// A graph from an iterable of index pairs or a buffer of native integers
// (flat with an even length, or of shape (m, 2)).  `nodes` is the node
// count, or None for the largest index plus one.  With `validate`, a loop or
// a repeated edge raises ValueError; without, they are dropped.
Graph from_edges(const py::object& edges, const py::object& nodes, bool validate);

// A graph from a networkx graph's adjacency dict (G._adj), its nodes
// numbered in the dict's order, loops left out; returns the graph and the
// labels in number order.
std::pair<Graph, py::list> from_adjacency(const py::handle& adjacency);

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
