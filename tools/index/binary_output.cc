/*
 * Sends the builder's edges to a binary edge file through one writer. The node count is settled
 * first, and one too large for the format is refused before the writer exists, so nothing reaches
 * `out` in that case. Each endpoint is then turned into an index, by its label's number or by its
 * shifted id.
 */
#include "binary_output.h"

#include <cstdint>
#include <vector>

#include <gorvo/edge_file.h>

namespace borvelin_index {

bool write_binary_graph(const Graph_Builder& builder, const Output_Plan& plan, std::FILE* out, std::string& error)
{
    const std::vector<std::uint64_t>& edges = builder.edges();
    const std::size_t first_edge = plan.skip_first_edge ? 1 : 0;
    const std::uint64_t nodes = plan.labels_are_indices ? plan.announced_nodes : builder.nodes() - plan.skipped_nodes;
    if (nodes > gorvo::edge_file_max_nodes) {
        error = "the graph has " + std::to_string(nodes) + " nodes, more than the binary format's " +
                std::to_string(gorvo::edge_file_max_nodes);
        return false;
    }
    // Every index is below `nodes`, so it fits the format's 32 bits.
    const auto index = [&](std::uint32_t node) {
        return static_cast<std::uint32_t>(plan.labels_are_indices ? builder.labels.number(node)
                                                                  : node - plan.skipped_nodes);
    };
    gorvo::Edge_File_Writer writer(out, {nodes, edges.size() - first_edge});
    // The first endpoint sits in the high 32 bits: 0x0000000200000005 is the edge from 2 to 5.
    for (std::size_t i = first_edge; i < edges.size(); ++i)
        writer.edge(index(static_cast<std::uint32_t>(edges[i] >> 32)), index(static_cast<std::uint32_t>(edges[i])));
    // The caller's `error` already names the output.
    return writer.finish();
}

}  // namespace borvelin_index
