// Conversion from Python objects to the compact graph of the analysis.
#ifndef BORVELIN_PYTHON_CONVERT_H
#define BORVELIN_PYTHON_CONVERT_H

#include <pybind11/pybind11.h>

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

}  // namespace borvelin::python

#endif
