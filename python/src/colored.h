// The counting step of the partitioned count (borvelin.dask): the node
// colours by hash, and the triangles of one colour triple.
#ifndef BORVELIN_PYTHON_COLORED_H
#define BORVELIN_PYTHON_COLORED_H

#include <pybind11/pybind11.h>

#include <cstdint>

namespace borvelin::python {

// The colour (0 .. colors-1) of a node index: the one hash that the
// readers' split and the count tasks share.
std::uint32_t color_of(std::uint64_t node, std::uint32_t colors);

// Adds count_colored to the module.
void bind_colored(pybind11::module_& m);

}  // namespace borvelin::python

#endif
