#include <gorvo/static_graph.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gorvo/clustering.h>
#include <gorvo/graph_properties.h>

#include "support/random_graph.h"
#include "support/test_graph.h"

namespace {

using gorvo::Repeats;
using gorvo::Static_Graph;
using gorvo::Static_Graph_Status;
using Edge = std::pair<std::uint64_t, std::uint64_t>;
using Properties = gorvo::T_triangle_properties<Test_Node, Test_Graph>;

Static_Graph_Status build(Static_Graph& g, std::uint64_t n, const std::vector<Edge>& edges,
                          Repeats repeats = Repeats::reject)
{
    return g.assign(n, edges.size(), [&](std::uint64_t i) { return edges[i]; }, repeats);
}

struct Counts {
    std::vector<std::uint64_t> per_node;
    std::uint64_t total;
};

Counts count(const Static_Graph& g, unsigned threads)
{
    Counts c{std::vector<std::uint64_t>(g.size(), 99), 0};
    c.total = gorvo::count_triangles(g, c.per_node, threads);
    return c;
}

std::vector<std::uint32_t> degrees(const Static_Graph& g)
{
    std::vector<std::uint32_t> d;
    for (Static_Graph::Node v = 0; v < g.size(); ++v)
        d.push_back(g.degree(v));
    return d;
}

// What either kernel gives a caller: per-node degree and triangles, and the
// program's single-precision figures.
struct Figures {
    std::vector<std::uint32_t> degree;
    std::vector<std::uint64_t> per_node;
    std::uint64_t total;
    std::uint64_t triples;
    float transitivity;
    float average;
};

// The forward algorithm's figures on the library's pointer graph, as the
// program computes them.
Figures forward_figures(std::uint32_t n, const std::vector<Edge>& edges)
{
    Test_Graph graph;
    for (std::uint32_t i = 0; i < n; ++i)
        graph.push_back(new Test_Node());
    for (const auto& [u, v] : edges) {
        graph[u]->push_back(graph[v]);
        graph[v]->push_back(graph[u]);
    }
    Properties algo;
    algo.run(graph);
    Figures f{{}, {}, static_cast<std::uint64_t>(algo.triangles()), static_cast<std::uint64_t>(algo.triples()),
              algo.transitivity(), algo.clustering_coefficient()};
    for (const Test_Node* node : graph) {
        f.degree.push_back(static_cast<std::uint32_t>(node->size()));
        f.per_node.push_back(node->triangles);
    }
    return f;
}

// The same figures from the compact graph's count.
Figures static_figures(const Static_Graph& g)
{
    const Counts c = count(g, 1);
    gorvo::Clustering_Totals totals;
    for (Static_Graph::Node v = 0; v < g.size(); ++v)
        totals.add(c.per_node[v], g.degree(v));
    return {degrees(g), c.per_node, c.total, totals.triples,
            gorvo::transitivity<float>(totals.triangles(), totals.triples), totals.average<float>()};
}

// Equal, or both NaN.
::testing::AssertionResult same_value(float actual, float expected)
{
    if (actual == expected || (std::isnan(actual) && std::isnan(expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " where " << expected << " was expected";
}

// The two kernels, on the two graph models, in their two orders (the
// caller's and the degree order), must agree on every per-node count and on
// every figure derived from them, to the last bit.
TEST(StaticGraph, TriangleCountsMatchTheForwardAlgorithmOnRandomGraphs)
{
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        const auto n = std::uniform_int_distribution<std::uint32_t>(0, 60)(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 0.6)(rng);
        const auto hubs = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
        const std::vector<Edge> edges = random_edges(n, density, hubs, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes, " +
                     std::to_string(edges.size()) + " edges");

        Static_Graph g;
        ASSERT_TRUE(build(g, n, edges));
        EXPECT_EQ(g.edge_count(), edges.size());
        const Figures expected = forward_figures(n, edges);
        const Figures actual = static_figures(g);
        EXPECT_EQ(actual.degree, expected.degree);
        EXPECT_EQ(actual.per_node, expected.per_node);
        EXPECT_EQ(actual.total, expected.total);
        EXPECT_EQ(actual.triples, expected.triples);
        EXPECT_TRUE(same_value(actual.transitivity, expected.transitivity)) << "transitivity";
        EXPECT_TRUE(same_value(actual.average, expected.average)) << "average";
    }
}

// Enough nodes that several threads take part, with hubs whose triangles
// are counted from many blocks at once; the same when thread starts are
// refused (the calling thread then does the work of those that did not
// start).
TEST(StaticGraph, ThreadsGiveTheSameCounts)
{
    std::mt19937 rng(7);
    const std::uint32_t n = 20000;
    std::vector<Edge> edges;
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1), hub(0, 9);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t u = i % 4 == 0 ? hub(rng) : any(rng);
        const std::uint32_t v = any(rng);
        if (u != v)
            edges.push_back({u, v});
    }
    Static_Graph g;
    ASSERT_TRUE(build(g, n, edges, Repeats::drop));
    const Counts one = count(g, 1);
    EXPECT_GT(one.total, 0u);
    for (const unsigned threads : {2u, 3u, 8u})
        for (const unsigned refused : {0u, 1u, 8u}) {
            gorvo::detail::refuse_thread_starts(refused);
            const Counts many = count(g, threads);
            gorvo::detail::refuse_thread_starts(0);
            EXPECT_EQ(many.per_node, one.per_node) << threads << " threads, " << refused << " refused";
            EXPECT_EQ(many.total, one.total) << threads << " threads, " << refused << " refused";
        }
}

// The count with a test for each triangle (the colour-filtered count of
// the Python core is one) keeps exactly the triangles the test accepts, at
// each of their corners: here those whose corners' node indices add up to
// an even number, checked by brute force on random graphs with hubs.
TEST(StaticGraph, FilteredCountKeepsTheAcceptedTriangles)
{
    std::mt19937 rng(20261218);
    for (int round = 0; round < 200; ++round) {
        const auto n = std::uniform_int_distribution<std::uint32_t>(0, 50)(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 0.6)(rng);
        const auto hubs = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
        const std::vector<Edge> edges = random_edges(n, density, hubs, rng);
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::vector<bool>> adjacent(n, std::vector<bool>(n, false));
        for (const auto& [u, v] : edges)
            adjacent[u][v] = adjacent[v][u] = true;
        std::vector<std::uint64_t> expected(n, 0);
        for (std::uint32_t a = 0; a < n; ++a)
            for (std::uint32_t b = a + 1; b < n; ++b)
                for (std::uint32_t c = b + 1; c < n; ++c)
                    if (adjacent[a][b] && adjacent[a][c] && adjacent[b][c] && (a + b + c) % 2 == 0) {
                        ++expected[a];
                        ++expected[b];
                        ++expected[c];
                    }

        Static_Graph g;
        ASSERT_TRUE(build(g, n, edges));
        const auto at = gorvo::count_triangles_by_position_if(g, [&g](auto u, auto v, auto w) {
            return (g.node_at(u) + g.node_at(v) + g.node_at(w)) % 2 == 0;
        });
        std::vector<std::uint64_t> actual(n);
        for (std::uint32_t v = 0; v < n; ++v)
            actual[v] = at[g.rank(v)];
        EXPECT_EQ(actual, expected);
    }
}

TEST(StaticGraph, RanksByDegreeWithTiesInIndexOrder)
{
    //   0 - 1 - 2 - 3
    //       |
    //       4
    Static_Graph g;
    ASSERT_TRUE(build(g, 5, {{0, 1}, {1, 2}, {2, 3}, {1, 4}}));
    std::vector<Static_Graph::Node> order;
    for (Static_Graph::Node p = 0; p < g.size(); ++p)
        order.push_back(g.node_at(p));
    EXPECT_EQ(order, (std::vector<Static_Graph::Node>{0, 3, 4, 2, 1}));
    for (Static_Graph::Node p = 0; p < g.size(); ++p)
        EXPECT_EQ(g.rank(g.node_at(p)), p);
    EXPECT_EQ(degrees(g), (std::vector<std::uint32_t>{1, 3, 2, 1, 1}));
}

struct Fault_Case {
    const char* name;
    std::uint64_t nodes;
    std::vector<Edge> edges;
    Static_Graph_Status expected;
};

void PrintTo(const Fault_Case& c, std::ostream* os) { *os << c.name; }

class StaticGraphFaults : public ::testing::TestWithParam<Fault_Case> {};

TEST_P(StaticGraphFaults, AreReportedAndLeaveTheGraphEmpty)
{
    const Fault_Case& c = GetParam();
    Static_Graph g;
    ASSERT_TRUE(build(g, 3, {{0, 1}, {1, 2}}));
    const Static_Graph_Status status = build(g, c.nodes, c.edges);
    EXPECT_EQ(status.fault, c.expected.fault);
    EXPECT_EQ(status.edge, c.expected.edge);
    EXPECT_EQ(status.u, c.expected.u);
    EXPECT_EQ(status.v, c.expected.v);
    EXPECT_EQ(g.size(), 0u);
    EXPECT_EQ(g.edge_count(), 0u);
    EXPECT_EQ(count(g, 2).total, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StaticGraphFaults,
    ::testing::Values(
        Fault_Case{"index_at_node_count", 3, {{0, 1}, {1, 3}}, {Static_Graph_Status::index_out_of_range, 1, 1, 3}},
        Fault_Case{"huge_index", 3, {{~std::uint64_t{0}, 0}}, {Static_Graph_Status::index_out_of_range, 0, ~std::uint64_t{0}, 0}},
        Fault_Case{"any_index_without_nodes", 0, {{0, 0}}, {Static_Graph_Status::index_out_of_range, 0, 0, 0}},
        Fault_Case{"loop", 3, {{0, 1}, {2, 2}}, {Static_Graph_Status::loop, 1, 2, 2}},
        Fault_Case{"repeat_reversed", 3, {{0, 1}, {1, 2}, {1, 0}}, {Static_Graph_Status::repeated_edge, 3, 0, 1}},
        Fault_Case{"too_many_nodes", Static_Graph::max_nodes + 1, {}, {Static_Graph_Status::too_many_nodes, 0, Static_Graph::max_nodes + 1, 0}}),
    [](const ::testing::TestParamInfo<Fault_Case>& test) { return std::string(test.param.name); });

TEST(StaticGraph, DroppingLoopsAndRepeatsLeavesTheSimpleGraph)
{
    // The triangle 0 - 1 - 2 with a loop at 0 and every edge given twice.
    Static_Graph g;
    ASSERT_TRUE(build(g, 4, {{0, 1}, {0, 0}, {1, 2}, {2, 0}, {1, 0}, {2, 1}, {0, 2}, {0, 0}}, Repeats::drop));
    EXPECT_EQ(g.edge_count(), 3u);
    EXPECT_EQ(degrees(g), (std::vector<std::uint32_t>{2, 2, 2, 0}));
    const Counts c = count(g, 1);
    EXPECT_EQ(c.per_node, (std::vector<std::uint64_t>{1, 1, 1, 0}));
    EXPECT_EQ(c.total, 1u);
}

}  // namespace

namespace {

// Edges that another thread rewrites between the passes of assign(): the
// k-th read of the whole list gives reads[k].  Found and reported, with no
// access out of bounds (the sanitizer build checks that).
TEST(StaticGraph, EdgesThatChangeBetweenReadsAreReported)
{
    const std::vector<Edge> first{{0, 1}, {0, 2}, {0, 3}};
    const std::vector<std::vector<std::vector<Edge>>> cases{
        {first, {{0, 1}, {0, 2}, {0, 9}}},             // out of range on the second read
        {first, first, {{1, 2}, {1, 3}, {2, 3}}},      // other lists on the third read
        {first, first, {{0, 1}, {0, 2}, {0, 1}}},      // one list left short
    };
    for (const auto& reads : cases) {
        std::uint64_t calls = 0;
        Static_Graph g;
        const auto status = g.assign(
            4, first.size(),
            [&](std::uint64_t i) {
                const auto& read = reads[std::min<std::size_t>(calls++ / first.size(), reads.size() - 1)];
                return read[i];
            },
            Repeats::reject);
        EXPECT_EQ(status.fault, Static_Graph_Status::edges_changed);
        EXPECT_EQ(g.size(), 0u);
    }
}

// A raised stop flag ends assign() (seen at the next block of edges, here
// raised by the edge source itself midway) with the graph left empty, and
// ends the count before its next node; unraised, it changes nothing.
TEST(StaticGraph, StopFlagEndsBuildAndCount)
{
    std::mt19937 rng(3);
    const std::vector<Edge> edges = random_edges(800, 0.5, 0, rng);
    ASSERT_GT(edges.size(), 2 * Static_Graph::stop_block);
    std::atomic<bool> stop{false};
    Static_Graph g;
    const auto status = g.assign(
        800, edges.size(),
        [&](std::uint64_t i) {
            if (i == Static_Graph::stop_block + 5)
                stop = true;
            return edges[i];
        },
        Repeats::reject, &stop);
    EXPECT_EQ(status.fault, Static_Graph_Status::stopped);
    EXPECT_EQ(status.edge, 2 * Static_Graph::stop_block);
    EXPECT_EQ(g.size(), 0u);

    stop = false;
    ASSERT_TRUE(g.assign(800, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::reject, &stop));
    std::vector<std::uint64_t> per_node(g.size());
    const std::uint64_t total = gorvo::count_triangles(g, per_node, 2, &stop);
    EXPECT_EQ(total, count(g, 1).total);
    stop = true;
    std::vector<std::uint64_t> stopped(g.size(), 0);
    EXPECT_EQ(gorvo::count_triangles(g, stopped, 2, &stop), 0u);
}

}  // namespace
