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
#include "mygraph.h"

namespace {

struct Outcome {
    bool failed = false;
    std::string message;
    std::vector<std::vector<std::uint32_t>> lists;

    bool operator==(const Outcome&) const = default;
};

// The reading rules spelled out with operator>>.  An index that cannot be
// read counts as the end of the input.  Returns false when the node count
// exceeds the fuzzing bound.
bool reference_read(const std::string& text, Outcome& outcome)
{
    std::istringstream is(text);
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    if (!(is >> num_nodes))
        num_nodes = 0;
    if (!(is >> num_edges))
        num_edges = 0;
    if (num_nodes < 0) {
        outcome = {true, "invalid node count " + std::to_string(num_nodes), {}};
        return true;
    }
    if (num_nodes > max_fuzz_nodes)
        return false;
    outcome.lists.assign(static_cast<std::size_t>(num_nodes), {});
    const auto n = static_cast<std::uint32_t>(num_nodes);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(num_edges); ++i) {
        std::uint32_t s = 0;
        std::uint32_t t = 0;
        is >> s;
        if (is.eof() || is.fail()) {
            outcome = {true, "EOF read error ", {}};
            return true;
        }
        if (s >= n) {
            outcome = {true, "read error " + std::to_string(s), {}};
            return true;
        }
        if (!(is >> t)) {
            outcome = {true, "EOF read error ", {}};
            return true;
        }
        if (t >= n) {
            outcome = {true, "read error " + std::to_string(t), {}};
            return true;
        }
        outcome.lists[s].push_back(t);
        outcome.lists[t].push_back(s);
    }
    return true;
}

Outcome product_read(const char* text, std::size_t size, std::size_t piece)
{
    Outcome outcome;
    Piecewise_Source source(text, size, piece);
    std::istream is(&source);
    MyGraph graph;
    try {
        Input::read(graph, is);
    } catch (const Fuzz_Failure& failure) {
        outcome.failed = true;
        outcome.message = failure.message;
        return outcome;
    }
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
    outcome.lists.resize(graph.size());
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        for (const MyNode* neighbour : *graph[i])
            outcome.lists[i].push_back(neighbour->node_index);
    return outcome;
}

void describe(const char* who, const Outcome& outcome)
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

    Outcome expected;
    if (!reference_read(std::string(text, text_size), expected))
        return 0;
    const Outcome actual = product_read(text, text_size, piece);
    if (!(actual == expected)) {
        describe("reader", actual);
        describe("reference", expected);
        std::abort();
    }
    return 0;
}
