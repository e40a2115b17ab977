/*
 * Carries a conversion from the input stream to the graph, the optional label map and the closing
 * report. parse() hands blocks of lines to a parser picked from the options and the first block,
 * and the parser fills the caller's Graph_Builder. Once finished, its plan tells the writers what
 * to leave out and whether labels serve as indices. convert() opens outputs only after the whole
 * input has parsed, and reports only after they are in place. in_indexed_format() runs the text
 * parser on a builder of its own, just for a yes or no.
 */
#include "convert.h"

#include <memory>
#include <string_view>

#include "binary_output.h"
#include "failure.h"
#include "fields.h"
#include "graph_builder.h"
#include "indexed_parser.h"
#include "input_progress.h"
#include "label_text.h"
#include "line_reader.h"
#include "matrix_market_parser.h"
#include "output_file.h"
#include "text_parser.h"
#include "writer.h"

namespace borvelin_index {

namespace {

std::unique_ptr<Parser> make_parser(const Options& options, std::string_view first_block, Graph_Builder& builder)
{
    // An explicit indexed format is settled before the first block is looked at, so a Matrix
    // Market banner has no effect under it.
    if (options.format == Input_Format::indexed)
        return std::make_unique<Indexed_Parser>(builder);
    constexpr std::string_view banner = "%%MatrixMarket";
    // An empty input comes here as an empty block, fails the size test and goes on to the text
    // parser.
    if (first_block.size() >= banner.size() && equal_ignoring_case(first_block.substr(0, banner.size()), banner)) {
        if (options.format != Input_Format::guess)
            throw Input_Error(std::string(options.format == Input_Format::header ? "--header" : "--no-header") +
                              " applies to text edge lists, and the input is a Matrix Market file");
        return std::make_unique<Matrix_Market_Parser>(builder);
    }
    const First_Line_Mode mode = options.format == Input_Format::header      ? First_Line_Mode::header
                                 : options.format == Input_Format::no_header ? First_Line_Mode::edge
                                                                             : First_Line_Mode::judge;
    return std::make_unique<Text_Parser>(builder, mode);
}

// The graph, to standard output.  False when a write failed.
bool write_graph(const Graph_Builder& builder, const Output_Plan& plan, std::FILE* out)
{
    const std::vector<std::uint64_t>& edges = builder.edges();
    // The skipped edge is left out of both the announced count and the loop, so the two agree. The
    // plan may ask for this only when an edge exists: with none, the size minus 1 would wrap.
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
            // Skipped nodes hold the lowest ids, so a subtraction closes the gap: with 2 skipped,
            // node 2 becomes 0 and node 7 becomes 5. A kept edge must not name a skipped node, or
            // the unsigned result would wrap.
            writer.number(s - plan.skipped_nodes);
            writer.text(" ");
            writer.number(t - plan.skipped_nodes);
        }
        writer.text("\n");
    }
    return writer.finish();
}

// The label map (label_text.h) into `file`.  False when a write failed.
bool write_map(const Graph_Builder& builder, const Output_Plan& plan, std::FILE* file)
{
    Writer writer(file);
    writer.text(map_magic);
    writer.text("\n");
    if (plan.labels_are_indices) {
        // Runs over the announced count and not over the nodes seen, so a node without edges gets
        // its line too.
        for (std::uint64_t i = 0; i < plan.announced_nodes; ++i) {
            writer.number(i);
            writer.text("\t");
            writer.number(i);
            writer.text("\n");
        }
    } else {
        builder.labels.write_map(writer, plan.skipped_nodes);
    }
    return writer.finish();
}

// "1 header, 2 comment, 1 blank": the lines that gave no edge, by kind.
std::string skipped_lines(const Parser::Line_Counts& counts)
{
    std::string text;
    // A kind that did not occur is left out, so the text stays empty when every count is zero, and
    // convert() then drops the "lines skipped" part.
    auto kind = [&](std::uint64_t count, const char* name) {
        if (count != 0)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    };
    kind(counts.header, "header");
    kind(counts.comment, "comment");
    kind(counts.blank, "blank");
    kind(counts.empty_label, "with an empty label");
    return text;
}

}  // namespace

// Returns the finished parser, or null when `stop` was raised, in which case the builder may hold
// part of a graph. `stop` may be null.
std::unique_ptr<Parser> parse(const Options& options, std::FILE* in, Graph_Builder& builder,
                              const std::atomic<bool>* stop, gorvo::Progress* progress)
{
    Line_Reader reader(in, options.input_name, options.block_size, options.max_line, progress);
    std::unique_ptr<Parser> parser;
    char* begin = nullptr;
    char* end = nullptr;
    auto start = [&](std::string_view first_block) {
        parser = make_parser(options, first_block, builder);
        parser->set_input_name(options.input_name);
    };
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // The flag is looked at once per block, so a stop takes effect at the next block. Relaxed
    // order is enough because no other data is read on the strength of the flag.
    while (!stopped() && reader.next(begin, end)) {
        if (!parser)
            start({begin, static_cast<std::size_t>(end - begin)});
        parser->lines(begin, end);
    }
    // Tested again before finish(), so that a partial input is not judged as if it were whole.
    if (stopped())
        return nullptr;
    if (reader.too_long())
        throw line_too_long(options.input_name, (parser ? parser->line_count() : 0) + 1, reader.max_line());
    // An empty input gives no block, yet the caller still needs a parser to ask for its plan and
    // counts.
    if (!parser)
        start({});
    parser->finish();
    return parser;
}

// Judges by content alone, whatever options.format says. It reads from `in` and does not put the
// position back.
bool in_indexed_format(const Options& options, std::FILE* in, const std::atomic<bool>* stop)
{
    Line_Reader reader(in, options.input_name, options.block_size, options.max_line);
    Graph_Builder builder;
    Text_Parser parser(builder, First_Line_Mode::judge);
    parser.judge_only();
    char* begin = nullptr;
    char* end = nullptr;
    while (!parser.not_indexed() && reader.next(begin, end)) {
        // Gzip input and a raised stop both answer false, whatever the lines would have shown.
        if (reader.gzip() || (stop != nullptr && stop->load(std::memory_order_relaxed)))
            return false;
        parser.lines(begin, end);
    }
    if (parser.not_indexed() || reader.too_long())
        return false;
    // The verdict is read from the plan only after finish(), when the parser knows that no more
    // lines follow.
    parser.finish();
    return parser.plan().labels_are_indices;
}

void convert(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Graph_Builder builder;
    builder.set_input_name(options.input_name);
    std::unique_ptr<Parser> parser;
    {
        // The inner scope ends the progress display before any output is opened or reported on. No
        // stop flag is passed, so the parser is not null afterwards.
        Input_Progress shown(options.progress, in, "reading", options.input_name);
        parser = parse(options, in, builder, nullptr, shown.counter());
    }

    const Output_Plan plan = parser->plan();
    const Parser::Line_Counts& counts = parser->line_counts();
    // Derived just as the writers derive it, so the report and the graph's own header give the
    // same count.
    const std::uint64_t nodes = plan.labels_are_indices ? plan.announced_nodes : builder.nodes() - plan.skipped_nodes;
    const std::uint64_t edges = builder.edges().size() - (plan.skip_first_edge ? 1 : 0);
    const std::uint64_t loops = builder.loops - (plan.uncount_first_loop ? 1 : 0);

    // A named output and the map go to temporary files, put in place once
    // both are written.
    std::unique_ptr<Output_File> output;
    if (!options.output_path.empty()) {
        output = std::make_unique<Output_File>(options.output_path);
        out = output->stream();
    }
    std::unique_ptr<Output_File> map;
    if (!options.map_path.empty()) {
        map = std::make_unique<Output_File>(options.map_path);
        // The map is written before the graph; if it fails, the graph is not begun and neither
        // temporary file is kept.
        if (!write_map(builder, plan, map->stream())) {
            map->discard();
            if (output)
                output->discard();
            throw Input_Error("cannot write the map file " + options.map_path);
        }
    }
    const std::string output_name = output ? output->path() : "standard output";
    // Set beforehand because write_binary_graph() replaces it only when there are too many nodes;
    // a failed write keeps this text.
    std::string error = "cannot write the graph to " + output_name;
    bool written = options.binary ? write_binary_graph(builder, plan, out, error) : write_graph(builder, plan, out);
    if (!written) {
        if (map)
            map->discard();
        if (output)
            output->discard();
        throw Input_Error(error);
    }
    // Both or neither: a map beside an older graph would not fit it.
    if (const Output_File* failed = Output_File::commit_together({output.get(), map.get()}))
        throw Input_Error(failed == map.get() ? "cannot write the map file " + options.map_path
                                              : "cannot write the graph to " + output_name);

    const std::string name = in_input(options.input_name);
    std::vector<std::string> warnings = parser->warnings();
    // A header line counts as content, so a graph announced with no nodes and no edges draws no
    // warning.
    if (nodes == 0 && edges == 0 && counts.header == 0)
        warnings.push_back(counts.lines == 0 ? "the input is empty"
                                             : "the input has no edge lines, only comments and blank lines (" +
                                                   std::to_string(counts.lines) +
                                                   (counts.lines == 1 ? " line)" : " lines)"));
    std::string report;
    for (const std::string& warning : warnings)
        report += std::string(program) + ": warning: " + name + warning + "\n";
    // Quiet drops the notes and the summary line; warnings are already in the report and still
    // appear.
    if (!options.quiet) {
        const std::string prefix = "# " + std::string(program) + ": " + name;
        for (const std::string& note : parser->notes())
            report += prefix + note + "\n";
        const std::string skipped = skipped_lines(counts);
        report += prefix + std::to_string(counts.lines) + " lines, " + std::to_string(nodes) + " nodes, " +
                  std::to_string(edges) + " edges, " + std::to_string(loops) + " loops, " +
                  std::to_string(builder.repeats) + " repeats" + (skipped.empty() ? "" : "; lines skipped: " + skipped) +
                  "\n";
    }
    std::fwrite(report.data(), 1, report.size(), err);
    std::fflush(err);
}

}  // namespace borvelin_index
