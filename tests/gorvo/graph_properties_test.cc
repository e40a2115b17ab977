/*
 * Checks the triangle counts, triple counts, transitivity and clustering coefficient that one run
 * computes for a graph. Small graphs with results worked out by hand come first, then reuse of one
 * algorithm object, then random graphs compared with a brute-force count. A run leaves its totals
 * in the algorithm object and the count of each node in the node itself, so the tests read both
 * places. Since they also reorder the nodes, they map the counts back to input order before
 * comparing.
 */
#include <gorvo/graph_properties.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_graph.h"
#include "support/random_graph.h"

namespace {

using Properties = gorvo::T_triangle_properties<Test_Node, Test_Graph>;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Equal as numbers, or both NaN.
void expect_same(float actual, float expected, const char* what)
{
    // NaN compares unequal to everything, itself included, so EXPECT_FLOAT_EQ would fail even when
    // both values are NaN.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " is " << actual << ", expected nan";
    else
        EXPECT_FLOAT_EQ(actual, expected) << what;
}

// The input text gives the node count, the edge count and then the two ends of each edge. A triple
// is a pair of neighbours of one node, so a node of degree d contributes d * (d - 1) / 2 of them.
struct Properties_Case {
    const char* name;
    std::string input;
    std::vector<std::uint64_t> node_triangles;  // by input index
    std::int64_t triangles;
    std::int64_t triples;
    float transitivity;
    float clustering;
};

void PrintTo(const Properties_Case& c, std::ostream* os) { *os << c.name; }

class TriangleProperties : public ::testing::TestWithParam<Properties_Case> {};

TEST_P(TriangleProperties, CountsAndRatios)
{
    const Properties_Case& c = GetParam();
    Test_Graph graph;
    std::istringstream input(c.input);
    Test_Reader::read(graph, input);
    // Process in reverse input order, so that positions differ from indices.
    std::reverse(graph.begin(), graph.end());

    Properties algo;
    algo.run(graph);

    std::vector<std::uint64_t> node_triangles;
    // Walking the reversed graph backwards restores input order, provided that run leaves the
    // order of the nodes alone.
    for (auto it = graph.rbegin(); it != graph.rend(); ++it)
        node_triangles.push_back((*it)->triangles);
    EXPECT_EQ(node_triangles, c.node_triangles);
    EXPECT_EQ(algo.triangles(), c.triangles);
    EXPECT_EQ(algo.triples(), c.triples);
    expect_same(algo.transitivity(), c.transitivity, "transitivity");
    expect_same(algo.clustering_coefficient(), c.clustering, "clustering coefficient");
}

// Without a node of degree 2 there are no triples, and both ratios are NaN; the path has one
// triple and no triangle, so its ratios are 0. In the triangle with a pendant the degrees 3, 2, 2,
// 1 give 3 + 1 + 1 = 5 triples, transitivity 3 * 1 / 5 = 0.6 and a mean coefficient of (1/3 + 1 +
// 1) / 3 = 7/9. The diamond has 3 + 3 + 1 + 1 = 8 triples, hence 3 * 2 / 8 = 0.75.
INSTANTIATE_TEST_SUITE_P(
    Graphs, TriangleProperties,
    ::testing::Values(
        Properties_Case{"empty", "", {}, 0, 0, nan, nan},
        Properties_Case{"isolated_nodes", "3 0", {0, 0, 0}, 0, 0, nan, nan},
        Properties_Case{"single_edge", "2 1 0 1", {0, 0}, 0, 0, nan, nan},
        Properties_Case{"path", "3 2 0 1 1 2", {0, 0, 0}, 0, 1, 0.0f, 0.0f},
        Properties_Case{"triangle", "3 3 0 1 1 2 2 0", {1, 1, 1}, 1, 3, 1.0f, 1.0f},
        // 0 - 1 - 2 - 0 and 3 joined to 0: node 3 is left out of the average.
        Properties_Case{"triangle_with_pendant", "4 4 0 1 1 2 2 0 0 3", {1, 1, 1, 0}, 1, 5, 0.6f, 7.0f / 9.0f},
        Properties_Case{"k4", "4 6 0 1 0 2 0 3 1 2 1 3 2 3", {3, 3, 3, 3}, 4, 12, 1.0f, 1.0f},
        Properties_Case{"star", "4 3 0 1 0 2 0 3", {0, 0, 0, 0}, 0, 3, 0.0f, 0.0f},
        // Two triangles sharing the edge 0 - 1: coefficients 2/3, 2/3, 1, 1.
        Properties_Case{"diamond", "4 5 0 1 0 2 1 2 0 3 1 3", {2, 2, 1, 1}, 2, 8, 0.75f, 5.0f / 6.0f}),
    [](const ::testing::TestParamInfo<Properties_Case>& param) { return std::string(param.param.name); });

// Goes from a graph with triangles to one without and back, on the same object, so that totals
// carried over from an earlier run would show.
TEST(TriangleProperties, ASecondRunReplacesEveryResult)
{
    Test_Graph graph;
    std::istringstream input("4 6 0 1 0 2 0 3 1 2 1 3 2 3");
    Test_Reader::read(graph, input);
    Properties algo;
    algo.run(graph);

    Test_Graph path;
    std::istringstream path_input("3 2 0 1 1 2");
    Test_Reader::read(path, path_input);
    for (Test_Node* node : path)
        node->triangles = 99;  // stale values must not survive
    algo.run(path);
    EXPECT_EQ(algo.triangles(), 0);
    EXPECT_EQ(algo.triples(), 1);
    EXPECT_EQ(algo.clustering_coefficient(), 0.0f);
    for (const Test_Node* node : path)
        EXPECT_EQ(node->triangles, 0u);

    // The nodes still hold 3 from the first run; adding to them instead of starting afresh would
    // give 6.
    algo.run(graph);
    EXPECT_EQ(algo.triangles(), 4);
    EXPECT_EQ(graph[0]->triangles, 3u);
}

// Brute force on an adjacency matrix against the computation, on a few
// hundred seeded random graphs, each processed in a random node order with
// random list orders.
TEST(TriangleProperties, MatchesBruteForceOnRandomGraphsInAnyOrder)
{
    std::mt19937 rng(1216);
    for (int round = 0; round < 300; ++round) {
        // At most 14 nodes keep the cubic count cheap over all rounds, and 0 brings in the empty
        // graph.
        const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(0, 14)(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        Test_Graph graph;
        const Adjacency_Matrix adjacent = fill_random_graph(graph, n, density, rng);

        std::vector<std::uint64_t> expected_triangles(n, 0);
        std::uint64_t triangles = 0;
        // With u < v < w each triangle is found once, and then credited to all three of its
        // corners.
        for (std::uint32_t u = 0; u < n; ++u)
            for (std::uint32_t v = u + 1; v < n; ++v)
                for (std::uint32_t w = v + 1; w < n; ++w)
                    if (adjacent[u][v] && adjacent[v][w] && adjacent[u][w]) {
                        ++triangles;
                        ++expected_triangles[u];
                        ++expected_triangles[v];
                        ++expected_triangles[w];
                    }
        std::uint64_t triples = 0;
        double cc_sum = 0;
        int averaged = 0;
        for (std::uint32_t u = 0; u < n; ++u) {
            const auto deg = static_cast<std::uint64_t>(std::count(adjacent[u].begin(), adjacent[u].end(), true));
            // Such a node has no pair of neighbours. It would divide by zero below, and it must
            // not count towards the average either.
            if (deg < 2)
                continue;
            triples += deg * (deg - 1) / 2;
            cc_sum += static_cast<double>(expected_triangles[u]) / static_cast<double>(deg * (deg - 1) / 2);
            ++averaged;
        }

        // The second pass runs on nodes that still carry the counts of the first, so it also
        // checks that they are replaced.
        for (int order = 0; order < 2; ++order) {
            std::shuffle(graph.begin(), graph.end(), rng);
            for (Test_Node* node : graph)
                std::shuffle(node->begin(), node->end(), rng);
            Properties algo;
            algo.run(graph);

            std::vector<std::uint64_t> node_triangles(n);
            // After the shuffle a position says nothing about the node, so the count is filed
            // under its index, which matches the rows of the matrix.
            for (const Test_Node* node : graph)
                node_triangles[node->node_index] = node->triangles;
            ASSERT_EQ(node_triangles, expected_triangles) << "round " << round;
            ASSERT_EQ(algo.triangles(), static_cast<std::int64_t>(triangles)) << "round " << round;
            ASSERT_EQ(algo.triples(), static_cast<std::int64_t>(triples)) << "round " << round;
            // No triples means that no node was averaged, so this branch also keeps cc_sum /
            // averaged from dividing by zero.
            if (triples == 0) {
                ASSERT_TRUE(std::isnan(algo.transitivity())) << "round " << round;
                ASSERT_TRUE(std::isnan(algo.clustering_coefficient())) << "round " << round;
            } else {
                // A triangle contains three triples, one centred at each corner, hence the factor
                // 3, which makes the ratio 1 for a complete graph.
                ASSERT_FLOAT_EQ(algo.transitivity(), static_cast<float>(3 * triangles) / static_cast<float>(triples))
                    << "round " << round;
                ASSERT_FLOAT_EQ(algo.clustering_coefficient(), static_cast<float>(cc_sum / averaged))
                    << "round " << round;
            }
        }
    }
}

}  // namespace
