// Fuzz target for the edge-list reader alone.
//
// Input: the first byte sets how many bytes the source hands out per bulk
// read (0: everything at once), the rest is the text.  The reader's outcome,
// an error message or the adjacency lists, must equal that of a plain
// reference built on formatted stream extraction in the classic locale,
// which the reader's own block parser replaces for speed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/reference_reader.h"
#include "support/test_graph.h"

namespace {

Read_Outcome product_read(const char* text, std::size_t size, std::size_t piece)
{
    Read_Outcome outcome;
    Piecewise_Source source(text, size, piece);
    std::istream is(&source);
    Test_Graph graph;
    try {
        Test_Reader::read(graph, is);
    } catch (const Fuzz_Failure& failure) {
        outcome.failed = true;
        outcome.message = failure.message;
        return outcome;
    }
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
    outcome.lists.resize(graph.size());
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        for (const Test_Node* neighbour : *graph[i])
            outcome.lists[i].push_back(neighbour->node_index);
    return outcome;
}

void describe(const char* who, const Read_Outcome& outcome)
{
    std::fprintf(stderr, "%s: %s\n", who, outcome.failed ? outcome.message.c_str() : "graph");
    for (std::size_t i = 0; i < outcome.lists.size() && i < 32; ++i) {
        std::fprintf(stderr, "  %zu:", i);
        for (std::uint32_t t : outcome.lists[i])
            std::fprintf(stderr, " %u", t);
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t text_size = size - 1;

    Read_Outcome expected;
    if (!reference_read(std::string(text, text_size), max_fuzz_nodes, expected))
        return 0;
    const Read_Outcome actual = product_read(text, text_size, piece);
    if (!(actual == expected)) {
        describe("reader", actual);
        describe("reference", expected);
        std::abort();
    }
    return 0;
}
