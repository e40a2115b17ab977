// The counting step of the partitioned count (borvelin.dask): node colours
// by hash, and the triangles of one colour triple.
#ifndef BORVELIN_PYTHON_COLORED_H
#define BORVELIN_PYTHON_COLORED_H

#include <pybind11/pybind11.h>

namespace borvelin::python {

// Adds node_colors and count_colored to the module.
void bind_colored(pybind11::module_& m);

}  // namespace borvelin::python

#endif
