#include <gorvo/k3_ei_forward.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_graph.h"
#include "support/random_graph.h"

namespace {

using Forward = gorvo::T_K3_Forward_Algorithm<Test_Node, Test_Graph>;
// Forward positions of an edge step's (source, target) and of a triangle
// event's three arguments, in call order.
using Edge = std::pair<std::uint32_t, std::uint32_t>;
using Event = std::array<std::uint32_t, 3>;

// Records every edge step and triangle event by forward position; the edge
// steps still do the base class's merge.
struct Recording_Forward : Forward {
    void triangle_event(Test_Node* a, Test_Node* b, Test_Node* c) override
    {
        events.push_back({a->forward_index, b->forward_index, c->forward_index});
    }
    void forwardEdgeEvent(Test_Node* source, Test_Node* target) override
    {
        edges.emplace_back(source->forward_index, target->forward_index);
        Forward::forwardEdgeEvent(source, target);
    }

    std::vector<Edge> edges;
    std::vector<Event> events;
};

void read_graph(Test_Graph& graph, const std::string& text)
{
    std::istringstream input(text);
    Test_Reader::read(graph, input);
}

struct Listing_Case {
    const char* name;
    std::string input;
    std::vector<Edge> edges;
    std::vector<Event> events;
    std::int64_t tops;
};

void PrintTo(const Listing_Case& c, std::ostream* os) { *os << c.name; }

class ForwardListing : public ::testing::TestWithParam<Listing_Case> {};

TEST_P(ForwardListing, EventsAndCounters)
{
    const Listing_Case& c = GetParam();
    Test_Graph graph;
    read_graph(graph, c.input);
    Recording_Forward algo;
    algo.run(graph);
    EXPECT_EQ(algo.edges, c.edges);
    EXPECT_EQ(algo.events, c.events);
    EXPECT_EQ(algo.triangles(), static_cast<std::int64_t>(c.events.size()));
    EXPECT_EQ(algo.triangle_ops(), c.tops);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ForwardListing,
    ::testing::Values(
        Listing_Case{"no_nodes", "", {}, {}, 0},
        Listing_Case{"no_edges", "3 0", {}, {}, 0},
        // 0 - 1 - 2 - 0: the merge of (1, 2) matches 0 and stops, tit at its end.
        Listing_Case{"triangle", "3 3 0 1 1 2 2 0", {{0, 1}, {0, 2}, {1, 2}}, {{1, 2, 0}}, 1},
        // K4: the merge of (2, 3) matches 0, sit passes 0, matches 1.
        Listing_Case{"k4",
                     "4 6 0 1 0 2 0 3 1 2 1 3 2 3",
                     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
                     {{1, 2, 0}, {1, 3, 0}, {2, 3, 0}, {2, 3, 1}},
                     5},
        // The same K4 with node 1's list in another order: same totals,
        // events of node 1's turn in its list order.
        Listing_Case{"k4_other_list_order",
                     "4 6 0 1 0 2 0 3 1 3 1 2 2 3",
                     {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 2}, {2, 3}},
                     {{1, 3, 0}, {1, 2, 0}, {2, 3, 0}, {2, 3, 1}},
                     5},
        // Square 0 - 1 - 2 - 3 - 0: the merge of (2, 3) compares 1 with 0
        // and ends, without a common node.
        Listing_Case{"square", "4 4 0 1 1 2 2 3 3 0", {{0, 1}, {0, 3}, {1, 2}, {2, 3}}, {}, 1},
        // A node that lists itself is never paired with itself.
        Listing_Case{"own_neighbour", "2 2 0 0 0 1", {{0, 1}}, {}, 0}),
    [](const ::testing::TestParamInfo<Listing_Case>& param) { return std::string(param.param.name); });

// Five nodes at positions 0..4 whose arrays the tests fill by hand.
class ForwardEdgeEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        read_graph(graph, "5 0");
        algo.run(graph);  // numbers the nodes and zeroes the counters
    }
    Test_Node* at(std::uint32_t position) { return graph[position]; }

    Test_Graph graph;
    Test_Node source;
    Test_Node target;
    Recording_Forward algo;
};

TEST_F(ForwardEdgeEvent, ArraysWithoutCommonNodeAdvanceTheLowerCursor)
{
    source.forward_inArray = {at(0), at(2)};
    target.forward_inArray = {at(1), at(3)};
    algo.forwardEdgeEvent(&source, &target);
    // 0 < 1: sit; 2 > 1: tit; 2 < 3: sit reaches its end.
    EXPECT_EQ(algo.triangle_ops(), 3);
    EXPECT_TRUE(algo.events.empty());
    EXPECT_EQ(target.forward_inArray, (std::vector<Test_Node*>{at(1), at(3), &source}));
    EXPECT_EQ(source.forward_inArray, (std::vector<Test_Node*>{at(0), at(2)}));
}

TEST_F(ForwardEdgeEvent, EmptyArrayCostsNoStepAndSourceIsAppended)
{
    source.forward_inArray = {at(0), at(1)};
    algo.forwardEdgeEvent(&source, &target);
    EXPECT_EQ(algo.triangle_ops(), 0);
    EXPECT_EQ(target.forward_inArray, (std::vector<Test_Node*>{&source}));

    Test_Node other;
    algo.forwardEdgeEvent(&other, &source);
    EXPECT_EQ(algo.triangle_ops(), 0);
    EXPECT_EQ(source.forward_inArray, (std::vector<Test_Node*>{at(0), at(1), &other}));
    EXPECT_TRUE(algo.events.empty());
}

TEST_F(ForwardEdgeEvent, EveryCommonNodeIsAnEventInOrderAndTheTargetCursorPassesIt)
{
    source.forward_inArray = {at(0), at(1), at(3)};
    target.forward_inArray = {at(1), at(2), at(3), at(4)};
    source.forward_index = 10;
    target.forward_index = 11;
    algo.forwardEdgeEvent(&source, &target);
    // 0<1 sit; match 1, tit; 1<2 sit; 3>2 tit; match 3, tit; 3<4 sit at its
    // end.  Had sit passed the match, the merge would end a step earlier.
    EXPECT_EQ(algo.events, (std::vector<Event>{{10, 11, 1}, {10, 11, 3}}));
    EXPECT_EQ(algo.triangles(), 2);
    EXPECT_EQ(algo.triangle_ops(), 6);
}

TEST(ForwardRun, LeavesArraysEmptyKeepsTheirStorageAndRepeats)
{
    Test_Graph graph;
    read_graph(graph, "4 6 0 1 0 2 0 3 1 2 1 3 2 3");
    Recording_Forward algo;
    algo.run(graph);
    const auto events = algo.events;
    for (std::uint32_t i = 0; i < graph.size(); ++i) {
        EXPECT_EQ(graph[i]->forward_index, i);
        EXPECT_TRUE(graph[i]->forward_inArray.empty());
    }
    EXPECT_GE(graph[3]->forward_inArray.capacity(), 3u);  // held nodes 0, 1 and 2

    // A second run in another node order starts from scratch.
    std::swap(graph[0], graph[3]);
    algo.events.clear();
    algo.run(graph);
    EXPECT_EQ(algo.triangles(), 4);
    EXPECT_EQ(algo.triangle_ops(), 5);
    EXPECT_EQ(algo.events.size(), 4u);
    EXPECT_EQ(graph[0]->forward_index, 0u);
}

// On random graphs in random node and list orders, the events are exactly
// the triangles, each once, as (middle, highest, lowest) position; the
// merge steps do not depend on the list order.
TEST(ForwardRun, EventsAreEveryTriangleOnceOnRandomGraphs)
{
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(0, 12)(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        Test_Graph graph;
        const Adjacency_Matrix adjacent = fill_random_graph(graph, n, density, rng);
        // Positions are the vector positions: build the oracle on them.
        std::vector<Event> expected;
        for (std::uint32_t p = 0; p < n; ++p)
            for (std::uint32_t q = p + 1; q < n; ++q)
                for (std::uint32_t r = q + 1; r < n; ++r)
                    if (adjacent[p][q] && adjacent[q][r] && adjacent[p][r])
                        expected.push_back({q, r, p});
        std::sort(expected.begin(), expected.end());
        for (Test_Node* node : graph)
            std::shuffle(node->begin(), node->end(), rng);

        Recording_Forward algo;
        algo.run(graph);
        auto events = algo.events;
        std::sort(events.begin(), events.end());
        ASSERT_EQ(events, expected) << "round " << round;
        ASSERT_EQ(algo.triangles(), static_cast<std::int64_t>(expected.size()));

        const std::int64_t tops = algo.triangle_ops();
        for (Test_Node* node : graph)
            std::shuffle(node->begin(), node->end(), rng);
        algo.run(graph);
        ASSERT_EQ(algo.triangle_ops(), tops) << "round " << round;
    }
}

}  // namespace
