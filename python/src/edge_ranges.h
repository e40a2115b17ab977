// Ranges of a graph file read into flat arrays, for the tasks of
// borvelin.dask: a byte range of an indexed text file as the numbers in
// it, a range of a binary edge file as its pairs.  The numbers are scanned
// by the library's number scanner and the edge file is read by its
// Edge_File_Reader, so no format is parsed in Python.
#ifndef BORVELIN_PYTHON_EDGE_RANGES_H
#define BORVELIN_PYTHON_EDGE_RANGES_H

#include <pybind11/pybind11.h>

namespace borvelin::python {

// Adds text_layout, text_numbers, edge_file_header and edge_file_pairs to
// the module.
void bind_edge_ranges(pybind11::module_& m);

}  // namespace borvelin::python

#endif
