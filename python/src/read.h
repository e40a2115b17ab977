// Reading a graph file into the analysis: the indexed text format or the
// binary edge file, through the library's Static_Graph_Reader, the same
// reader borvelin-compact uses, so that no edge list is built in Python.
#ifndef BORVELIN_PYTHON_READ_H
#define BORVELIN_PYTHON_READ_H

#include <string>

#include "analysis.h"

namespace borvelin::python {

// The graph in the file at `path`, read on up to `threads` threads with the
// interpreter lock released.  The format is told by the first bytes.  A file
// that cannot be opened or read raises OSError; a fault of the format, a
// loop or a repeated edge raises ValueError with the reader's message.
// Ctrl-C raises KeyboardInterrupt within a fraction of a second, also while
// a pipe's writer is silent.
Graph read_file(const std::string& path, unsigned threads);

}  // namespace borvelin::python

#endif
