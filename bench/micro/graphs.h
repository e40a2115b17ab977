// Inputs for the stage microbenchmarks: seeded graph generators that write
// the indexed edge-list text, a stream buffer that reads such a text in
// place, and the steps of the run (reading, numbering, check, shuffle) that
// bring a graph to the state each stage starts from.
//
// Every generator is deterministic for its arguments and writes no loop and
// no repeated edge, so the consistency check accepts all of them.
#ifndef BORVELIN_BENCH_GRAPHS_H
#define BORVELIN_BENCH_GRAPHS_H

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gorvo/graphbase.h>
#include <gorvo/random.h>

#include "mygraph.h"

namespace bench {

// splitmix64: small, fast and good enough to lay out a graph.
class Random {
public:
    explicit Random(std::uint64_t seed) : _state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound), by the multiply-shift reduction.
    std::uint32_t below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t _state;
};

using Edge = std::pair<std::uint32_t, std::uint32_t>;

struct Edge_List {
    std::uint32_t nodes = 0;
    std::vector<Edge> edges;
};

// Keeps the first occurrence of every undirected edge and drops loops.
inline void drop_loops_and_repeats(std::vector<Edge>& edges)
{
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(edges.size() * 2);
    std::size_t kept = 0;
    for (const Edge& e : edges) {
        if (e.first == e.second)
            continue;
        const std::uint64_t key = std::uint64_t{std::min(e.first, e.second)} << 32 | std::max(e.first, e.second);
        if (seen.insert(key).second)
            edges[kept++] = e;
    }
    edges.resize(kept);
}

// G(n, m): m distinct edges drawn uniformly, in the order drawn.
inline Edge_List uniform_graph(std::uint32_t n, std::size_t m, std::uint64_t seed)
{
    Random random(seed);
    Edge_List g{n, {}};
    while (g.edges.size() < m) {
        const std::size_t missing = m - g.edges.size();
        for (std::size_t k = 0; k < missing + missing / 8 + 16; ++k)
            g.edges.emplace_back(random.below(n), random.below(n));
        drop_loops_and_repeats(g.edges);
    }
    g.edges.resize(m);
    return g;
}

// R-MAT on 2^scale nodes with the Graph500 quadrant probabilities a = 0.57,
// b = c = 0.19 (d = 0.05); m edges are drawn, loops and repeats dropped.
inline Edge_List rmat_graph(unsigned scale, std::size_t m, std::uint64_t seed)
{
    Random random(seed);
    Edge_List g{std::uint32_t{1} << scale, {}};
    g.edges.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        std::uint32_t u = 0;
        std::uint32_t v = 0;
        for (unsigned bit = 0; bit < scale; ++bit) {
            const double p = random.unit();
            const std::uint32_t down = p >= 0.57 + 0.19 ? 1 : 0;  // quadrants c and d
            const std::uint32_t right = (p >= 0.57 && p < 0.57 + 0.19) || p >= 0.95 ? 1 : 0;  // b and d
            u = u << 1 | down;
            v = v << 1 | right;
        }
        g.edges.emplace_back(u, v);
    }
    drop_loops_and_repeats(g.edges);
    return g;
}

// Barabasi-Albert: a clique on k + 1 nodes, then every new node joins k
// distinct earlier nodes chosen with probability proportional to degree.
inline Edge_List barabasi_albert_graph(std::uint32_t n, std::uint32_t k, std::uint64_t seed)
{
    Random random(seed);
    Edge_List g{n, {}};
    std::vector<std::uint32_t> ends;  // every edge's two ends: degree-weighted
    for (std::uint32_t u = 0; u <= k && u < n; ++u)
        for (std::uint32_t v = 0; v < u; ++v) {
            g.edges.emplace_back(u, v);
            ends.push_back(u);
            ends.push_back(v);
        }
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t u = k + 1; u < n; ++u) {
        chosen.clear();
        while (chosen.size() < k) {
            const std::uint32_t v = ends[random.below(static_cast<std::uint32_t>(ends.size()))];
            if (std::find(chosen.begin(), chosen.end(), v) == chosen.end())
                chosen.push_back(v);
        }
        for (std::uint32_t v : chosen) {
            g.edges.emplace_back(u, v);
            ends.push_back(u);
            ends.push_back(v);
        }
    }
    return g;
}

inline std::string to_text(const Edge_List& g)
{
    std::string text;
    text.reserve(g.edges.size() * 16 + 32);
    char number[16];
    auto put = [&](std::uint64_t value, char after) {
        const auto end = std::to_chars(number, number + sizeof number, value).ptr;
        text.append(number, end);
        text.push_back(after);
    };
    put(g.nodes, ' ');
    put(g.edges.size(), '\n');
    for (const Edge& e : g.edges) {
        put(e.first, ' ');
        put(e.second, '\n');
    }
    return text;
}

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
    Random random(seed);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const std::uint64_t word = random.next();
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
