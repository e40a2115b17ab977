#include "convert.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "binary_output.h"
#include "failure.h"
#include "graph_builder.h"
#include "indexed_parser.h"
#include "line_reader.h"
#include "matrix_market_parser.h"
#include "text_parser.h"
#include "writer.h"

namespace borvelin_index {

namespace {

std::unique_ptr<Parser> make_parser(const Options& options, std::string_view first_block, Graph_Builder& builder)
{
    if (options.format == Input_Format::indexed)
        return std::make_unique<Indexed_Parser>(builder);
    if (first_block.starts_with("%%MatrixMarket")) {
        if (options.format != Input_Format::guess)
            fail(std::string(options.format == Input_Format::header ? "--header" : "--no-header") +
                 " applies to text edge lists, and the input is a Matrix Market file");
        return std::make_unique<Matrix_Market_Parser>(builder);
    }
    const First_Line_Mode mode = options.format == Input_Format::header      ? First_Line_Mode::header
                                 : options.format == Input_Format::no_header ? First_Line_Mode::edge
                                                                             : First_Line_Mode::judge;
    return std::make_unique<Text_Parser>(builder, mode);
}

void write_graph(const Graph_Builder& builder, const Output_Plan& plan, std::FILE* out)
{
    const std::vector<std::uint64_t>& edges = builder.edges();
    const std::size_t first_edge = plan.skip_first_edge ? 1 : 0;
    Writer writer(out);
    writer.number(plan.labels_are_indices ? plan.announced_nodes : builder.nodes() - plan.skipped_nodes);
    writer.text(" ");
    writer.number(edges.size() - first_edge);
    writer.text("\n");
    for (std::size_t i = first_edge; i < edges.size(); ++i) {
        auto s = static_cast<std::uint32_t>(edges[i] >> 32);
        auto t = static_cast<std::uint32_t>(edges[i]);
        if (plan.labels_are_indices) {
            writer.number(builder.labels.number(s));
            writer.text(" ");
            writer.number(builder.labels.number(t));
        } else {
            writer.number(s - plan.skipped_nodes);
            writer.text(" ");
            writer.number(t - plan.skipped_nodes);
        }
        writer.text("\n");
    }
    if (!writer.finish())
        fail("cannot write the graph to standard output");
}

void write_map(const Graph_Builder& builder, const Output_Plan& plan, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        fail("cannot open " + path + ": " + std::strerror(errno));
    Writer writer(file);
    if (plan.labels_are_indices) {
        for (std::uint64_t i = 0; i < plan.announced_nodes; ++i) {
            writer.number(i);
            writer.text(" ");
            writer.number(i);
            writer.text("\n");
        }
    } else {
        builder.labels.write_map(writer, plan.skipped_nodes);
    }
    const bool written = writer.finish();
    if (std::fclose(file) != 0 || !written)
        fail("cannot write the map file " + path);
}

}  // namespace

void convert(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Line_Reader reader(in, options.input_name, options.block_size);
    Graph_Builder builder;
    std::unique_ptr<Parser> parser;
    const char* begin = nullptr;
    const char* end = nullptr;
    while (reader.next(begin, end)) {
        if (!parser)
            parser = make_parser(options, {begin, static_cast<std::size_t>(end - begin)}, builder);
        parser->lines(begin, end);
    }
    if (!parser)
        parser = make_parser(options, {}, builder);
    parser->finish();

    const Output_Plan plan = parser->plan();
    if (!options.map_path.empty())
        write_map(builder, plan, options.map_path);
    std::string error;
    if (!options.binary)
        write_graph(builder, plan, out);
    else if (!write_binary_graph(builder, plan, out, error))
        fail(error);

    std::string report;
    if (!parser->warning().empty())
        report += std::string(program) + ": warning: " + parser->warning() + "\n";
    if (!options.quiet) {
        const std::string prefix = "# " + std::string(program) + ": ";
        if (!parser->first_line_note().empty())
            report += prefix + parser->first_line_note() + "\n";
        const std::uint64_t nodes =
            plan.labels_are_indices ? plan.announced_nodes : builder.nodes() - plan.skipped_nodes;
        const std::uint64_t edges = builder.edges().size() - (plan.skip_first_edge ? 1 : 0);
        const std::uint64_t loops = builder.loops - (plan.uncount_first_loop ? 1 : 0);
        report += prefix + std::to_string(parser->line_count()) + " lines, " + std::to_string(nodes) + " nodes, " + std::to_string(edges) + " edges, " +
                  std::to_string(loops) + " loops, " + std::to_string(builder.repeats) + " repeats\n";
    }
    std::fwrite(report.data(), 1, report.size(), err);
    std::fflush(err);
}

}  // namespace borvelin_index
