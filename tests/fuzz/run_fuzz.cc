// Fuzz target for a whole run in one process: read, check, shuffle, triangle
// statistics and both parts of the report, as the program does them.
//
// Input: the graph text, then optionally a NUL byte followed by the bytes the
// random stream hands out to the shuffle.  A second NUL byte ends those bytes
// with a read error of the device instead of the end of its data.  A run that fails through
// gorvo::fail is an ordinary outcome.  A run that succeeds must agree with a
// brute-force count of each node's triangles on an adjacency matrix, and its
// totals must add up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/random.h>

#include "harness.h"
#include "mygraph.h"
#include "report.h"
#include "support/discarding_buffer.h"
#include "support/failing_device.h"

using namespace borvelin;

namespace {

// Every node costs several allocations in each of millions of runs; the
// check, shuffle and listing show all their paths on graphs far smaller.
constexpr std::int32_t max_run_nodes = 64;

[[noreturn]] void mismatch(const char* what, std::uint64_t actual, std::uint64_t expected)
{
    std::fprintf(stderr, "%s: %llu, expected %llu\n", what, static_cast<unsigned long long>(actual),
                 static_cast<unsigned long long>(expected));
    std::abort();
}

// Compares the finished run (graph in input order) with a direct count.
void verify(const MyGraph& graph, gorvo::T_triangle_properties<MyNode, MyGraph>& algo)
{
    const std::size_t n = graph.size();
    std::uint64_t corner_sum = 0;
    std::uint64_t triples = 0;
    for (const MyNode* node : graph) {
        const std::uint64_t deg = node->size();
        if (node->triangles > deg * (deg - 1) / 2)
            mismatch("node triangles above its triples", node->triangles, deg * (deg - 1) / 2);
        corner_sum += node->triangles;
        triples += deg * (deg - 1) / 2;
    }
    if (corner_sum != 3 * static_cast<std::uint64_t>(algo.triangles()))
        mismatch("corner sum", corner_sum, 3 * static_cast<std::uint64_t>(algo.triangles()));
    if (static_cast<std::uint64_t>(algo.triples()) != triples)
        mismatch("triples", static_cast<std::uint64_t>(algo.triples()), triples);

    std::vector<bool> adjacent(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (graph[i]->node_index != i)
            mismatch("node order", graph[i]->node_index, i);
        for (const MyNode* neighbour : *graph[i])
            adjacent[i * n + neighbour->node_index] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const MyNode& node = *graph[i];
        std::uint64_t count = 0;
        for (std::size_t a = 0; a < node.size(); ++a)
            for (std::size_t b = a + 1; b < node.size(); ++b)
                count += adjacent[node[a]->node_index * n + node[b]->node_index];
        if (node.triangles != count)
            mismatch("node triangles", node.triangles, count);
    }
}

void run(std::istream& text)
{
    MyGraph graph;
    Input::read(graph, text);
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
    gorvo::T_check_graph<MyNode, MyGraph>{}(graph);
    gorvo::T_shuffle_graph<MyNode, MyGraph>{}(graph);

    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    algo.run(graph);

    Discarding_Buffer discard;
    std::ostream sink(&discard);
    write_summary(sink, algo);
    std::sort(graph.begin(), graph.end(), less_index{});
    if (!write_table(sink, graph))
        mismatch("table written", 0, 1);
    verify(graph, algo);
}

}  // namespace

// The random source writes a newline to standard error before failing; at
// thousands of runs a second that would only flood the fuzzer's log.
// Mismatches are reported through stdio, which stays untouched.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static Discarding_Buffer discard;
    std::cerr.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    const char* split = std::find(begin, end, '\0');
    const std::string text(begin, split);

    // Same first extraction as the reader: a count above the bound is skipped.
    std::int32_t nodes = 0;
    if (!(std::istringstream(text) >> nodes))
        nodes = 0;
    if (nodes > max_run_nodes)
        return 0;

    const char* random_begin = split == end ? end : split + 1;
    const char* random_end = std::find(random_begin, end, '\0');
    const std::string device_bytes(random_begin, random_end);
    std::stringbuf device_data(device_bytes);
    Failing_Device failing_device(device_bytes);
    std::iostream random_bytes(random_end == end ? static_cast<std::streambuf*>(&device_data) : &failing_device);
    gorvo::globalRandomStream = &random_bytes;
    std::istringstream text_stream(text);
    try {
        run(text_stream);
    } catch (const Fuzz_Failure&) {
    }
    gorvo::globalRandomStream = nullptr;
    return 0;
}
