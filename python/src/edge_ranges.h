// The readers of borvelin.dask, in one compiled pass each: a range of a
// binary edge file read, keyed and split by colour pair; a byte range of an
// indexed text file through the library's text-piece protocol
// (gorvo/text_pieces.h: cut, scan, plan), its kept pairs split the same
// way; a file's format by gorvo::identify.  No format is parsed in Python
// and every fault is raised as the core's typed exception.
#ifndef BORVELIN_PYTHON_EDGE_RANGES_H
#define BORVELIN_PYTHON_EDGE_RANGES_H

#include <pybind11/pybind11.h>

namespace borvelin::python {

// Adds identify, text_layout, text_scan, text_plan, edge_file_header,
// split_pairs, split_edge_file, pair_sizes and raise_repeated to the module.
void bind_edge_ranges(pybind11::module_& m);

}  // namespace borvelin::python

#endif
