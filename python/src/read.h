// Reading a graph file into the analysis.  A binary edge file, and text
// that borvelin-index's first-line rule finds in the indexed format, go
// through the library's Static_Graph_Reader, the reader borvelin-compact
// uses; any other edge list borvelin-index converts (SNAP-style text, CSV,
// TSV, gzip, Matrix Market) through the converter's library (tools/index).
// No edge list is built in Python either way.
#ifndef BORVELIN_PYTHON_READ_H
#define BORVELIN_PYTHON_READ_H

#include <pybind11/pybind11.h>

#include <string>

#include "analysis.h"

namespace borvelin::python {

struct Read_Result {
    Graph graph;
    // By node number, the file's label of the node (a str); None when the
    // file was in the indexed format or a binary edge file.
    py::object labels = py::none();
    // What the converter warns about (a first line taken for a header
    // without certainty, lines skipped), each naming the file.
    py::list warnings;
};

// The graph in the file at `path`, read on up to `threads` threads (the
// library's reader; the converter's parsing runs on one) with the
// interpreter lock released.  Loops and repeated edges are dropped.  A path
// holding a NUL raises ValueError; a file that cannot be opened or read,
// OSError; a fault of the format or a line the converter refuses,
// GraphFormatError naming the file (and the line, where one is at fault).
// Ctrl-C raises KeyboardInterrupt within a fraction of a second, also while
// a pipe's writer is silent.
Read_Result read_file(const std::string& path, unsigned threads);

}  // namespace borvelin::python

#endif
