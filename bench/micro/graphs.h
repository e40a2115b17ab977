// Inputs for the stage microbenchmarks: a stream buffer that reads a
// generated graph's text in place, and the steps of the run (reading,
// numbering, check, shuffle) that bring a graph to the state each stage
// starts from.  The graphs come from generators.h, the same as `gen`
// writes for the same arguments.
#ifndef BORVELIN_BENCH_GRAPHS_H
#define BORVELIN_BENCH_GRAPHS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <random>
#include <streambuf>
#include <string>

#include <gorvo/graphbase.h>
#include <gorvo/random.h>

#include "../generators.h"
#include "mygraph.h"

namespace bench {

using borvelin::Input;
using borvelin::less_index;
using borvelin::MyGraph;
using borvelin::MyNode;

// Reads a text in place, without the copy an istringstream would make.
class Text_Buffer : public std::streambuf {
public:
    explicit Text_Buffer(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

inline void read_graph(MyGraph& graph, const std::string& text)
{
    Text_Buffer buffer(text);
    std::istream in(&buffer);
    Input::read(graph, in);
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
}

// Fixed pseudo-random bytes standing in for the random device, so that a
// shuffle is the same in every run.
inline std::string random_bytes(std::size_t count, std::uint64_t seed)
{
    std::uint64_t state = seed;
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const std::uint64_t word = splitmix64(state);
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// Upper bound of the bytes a shuffle of `graph` takes: four per node and
// per list entry, twice over for the rejected draws, plus slack.
inline std::size_t shuffle_bytes(const MyGraph& graph)
{
    std::size_t entries = graph.size();
    for (const MyNode* node : graph)
        entries += node->size();
    return entries * 4 * 2 + (std::size_t{1} << 16);
}

// The state the computing stage starts from: checked, then in a random node
// order and random list orders.  The order comes from a seeded permutation of
// the input order rather than from the library's shuffle, whose result
// depends on the addresses the nodes happen to get, so that the merge steps
// of the listing are the same in every run of the benchmark.
inline void check_and_shuffle(MyGraph& graph, std::uint64_t seed)
{
    gorvo::T_check_graph<MyNode, MyGraph>{}(graph);
    std::sort(graph.begin(), graph.end(), less_index{});
    std::mt19937_64 random(seed);
    std::shuffle(graph.begin(), graph.end(), random);
    for (MyNode* node : graph)
        std::shuffle(node->begin(), node->end(), random);
}

// Degree-descending node order (ties by input index): the order a
// degree-ordered forward algorithm would process; the program itself keeps
// the random order.
inline void order_by_degree(MyGraph& graph)
{
    std::sort(graph.begin(), graph.end(), [](const MyNode* a, const MyNode* b) {
        return a->size() != b->size() ? a->size() > b->size() : a->node_index < b->node_index;
    });
}

}  // namespace bench

#endif
