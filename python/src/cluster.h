// networkx's cluster module on a compact copy of a networkx graph: weighted
// and directed clustering, transitivity of directed graphs, square
// clustering, generalized degree and the triangles themselves; and the
// triangles on each edge of an edge list.
#ifndef BORVELIN_PYTHON_CLUSTER_H
#define BORVELIN_PYTHON_CLUSTER_H

#include <pybind11/pybind11.h>

namespace borvelin::python {

// Adds ClusterGraph, cluster_graph() and edge_triangles() to the module.
void bind_cluster(pybind11::module_& m);

}  // namespace borvelin::python

#endif
