// One run of the converter, apart from the command line: an edge list in,
// the graph in borvelin's indexed format out, the label map on request, and
// what was done on standard error.  Faults throw Input_Error (failure.h).
#ifndef BORVELIN_INDEX_CONVERT_H
#define BORVELIN_INDEX_CONVERT_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include <gorvo/threads.h>

#include "failure.h"
#include "graph_builder.h"
#include "parser.h"

namespace borvelin_index {

// How to read the input: told from its first line and its content (a
// Matrix Market banner, the counts of the indexed format, a header), or
// forced by the user.
enum class Input_Format { guess, header, no_header, indexed };

struct Options {
    std::string input_name;  // for messages; empty for standard input
    std::string map_path;    // where to write the label map, if anywhere
    std::string output_path; // where to write the graph in place of `out`, if anywhere
    Input_Format format = Input_Format::guess;
    bool quiet = false;      // no summary; warnings and errors still
    bool binary = false;     // write the binary edge file in place of text
    bool progress = false;   // the reading's progress on a terminal (input_progress.h), for the program
    std::size_t block_size = std::size_t{4} << 20;
    std::size_t max_line = max_line_bytes;  // longer lines are refused
};

// Reads all of `in` before writing anything, so that an error leaves `out`
// and the map file untouched.  The map file and the output file, when
// named, are written under temporary names and replaced only once both are
// complete (output_file.h).
void convert(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

// The reading half of convert(), for callers that want the edges and the
// labels in memory: all of `in` into `builder` (whose input name the caller
// sets), through the parser the input calls for; returns that parser,
// finished, for its plan, counts and warnings.  With `stop`, looked at
// before each block of a few MiB, returns null once it is set.  With
// `progress`, the bytes read from `in` are added to it, block by block.
std::unique_ptr<Parser> parse(const Options& options, std::FILE* in, Graph_Builder& builder,
                              const std::atomic<bool>* stop = nullptr, gorvo::Progress* progress = nullptr);

// Whether parse() would read `in` as a graph already in the indexed format,
// its first line the counts (first_line.h): told without building the graph,
// and false from the first line that rules it out.  Also false for
// compressed input, which the library's own readers do not take.  With
// `stop`, looked at before each block, false once it is set.
bool in_indexed_format(const Options& options, std::FILE* in, const std::atomic<bool>* stop = nullptr);

}  // namespace borvelin_index

#endif
