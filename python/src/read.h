// Reading a graph file into the analysis.  The indexed text format and the
// binary edge file go through the library's Static_Graph_Reader, the same
// reader borvelin-compact uses; any other edge list borvelin-index converts
// (SNAP-style text, CSV, TSV, gzip, Matrix Market) goes through the
// converter's own parsers, compiled into the core.  No edge list is built
// in Python either way.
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
// fast path; the converter's parsing runs on one) with the interpreter lock
// released.  The format is told by the first bytes and the first lines.  A
// file that cannot be opened or read raises OSError; a fault of the format,
// a loop or a repeated edge in the indexed format raises ValueError with
// the reader's message, and a line the converter refuses raises ValueError
// with its message, which names the file and the line.  Ctrl-C raises
// KeyboardInterrupt within a fraction of a second, also while a pipe's
// writer is silent.
Read_Result read_file(const std::string& path, unsigned threads);

}  // namespace borvelin::python

#endif
