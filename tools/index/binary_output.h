// The converted graph in the binary edge file format (gorvo/edge_file.h)
// instead of text: the same nodes and edges in the same order, read by
// borvelin-compact without parsing.
#ifndef BORVELIN_INDEX_BINARY_OUTPUT_H
#define BORVELIN_INDEX_BINARY_OUTPUT_H

#include <cstdio>
#include <string>

#include "graph_builder.h"
#include "parser.h"

namespace borvelin_index {

// Writes the graph to `out`.  False when the graph has more nodes than the
// format holds, with `error` saying so, or when a write failed, with `error`
// as the caller set it.
bool write_binary_graph(const Graph_Builder& builder, const Output_Plan& plan, std::FILE* out, std::string& error);

}  // namespace borvelin_index

#endif
