// Number formatting and the report of a run: the summary on standard error
// and the per-node table on standard output.
#ifndef BORVELIN_REPORT_H
#define BORVELIN_REPORT_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include "report_frame.h"
#include "table.h"

#include "mygraph.h"

namespace borvelin {

template <typename Algorithm>
void write_summary(std::ostream& err, Algorithm& algo)
{
    borvelin::write_summary(err, algo.triangles(), algo.triples(), algo.transitivity_unrounded(),
                            algo.clustering_coefficient());
}

// One line of the table: index, degree, triangles and local clustering
// coefficient (single precision, 3 significant digits; nan below degree 2).
inline std::size_t format_table_line(char* line, const MyNode& node)
{
    return borvelin::format_table_line(line, node.node_index, static_cast<std::uint32_t>(node.size()), node.triangles);
}

// Writes the table in the graph's current order, flushing after every line
// so that a reader of the pipe sees each node as soon as it is written.
// Returns false as soon as the stream reports a failed write.
inline bool write_table(std::ostream& out, const MyGraph& graph)
{
    char line[borvelin::table_line_room];
    for (std::uint32_t i = 0; i < graph.size(); ++i) {
        const std::size_t length = format_table_line(line, *graph[i]);
        out.write(line, static_cast<std::streamsize>(length));
        out.flush();
        if (!out)
            return false;
    }
    return true;
}

}  // namespace borvelin

#endif
