#include <gorvo/edge_triangles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/random_graph.h"

namespace {

using gorvo::Repeats;
using gorvo::Static_Graph;
using Edge = std::pair<std::uint64_t, std::uint64_t>;

// The triangles on each edge, by brute force on the adjacency matrix.
std::vector<std::uint32_t> brute_force_support(std::uint32_t n, const std::vector<Edge>& edges)
{
    std::vector<std::vector<bool>> adjacent(n, std::vector<bool>(n, false));
    for (const auto& [u, v] : edges)
        adjacent[u][v] = adjacent[v][u] = true;
    std::vector<std::uint32_t> support;
    for (const auto& [u, v] : edges) {
        std::uint32_t common = 0;
        for (std::uint32_t w = 0; w < n; ++w)
            common += adjacent[u][w] && adjacent[v][w];
        support.push_back(common);
    }
    return support;
}

// Per edge of `edges`, in their order: the triangles counted on its slot.
struct Support {
    std::vector<std::uint32_t> per_edge;
    std::uint64_t triangles;
};

Support support_of(const Static_Graph& g, const std::vector<Edge>& edges, unsigned threads)
{
    const auto offsets = gorvo::edge_offsets(g);
    std::vector<std::uint32_t> per_slot(g.edge_count(), 99);
    const std::uint64_t triangles = gorvo::count_edge_triangles(g, offsets, per_slot, threads);
    std::vector<std::uint64_t> slots(edges.size());
    gorvo::find_edge_slots(g, offsets, edges.size(), [&](std::uint64_t i) { return edges[i]; }, slots);
    Support s{{}, triangles};
    for (const std::uint64_t slot : slots)
        s.per_edge.push_back(slot == gorvo::no_slot ? 999999 : per_slot[slot]);
    return s;
}

TEST(EdgeTriangles, SupportMatchesBruteForceOnRandomGraphsWithHubs)
{
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        const auto n = std::uniform_int_distribution<std::uint32_t>(0, 60)(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 0.6)(rng);
        const auto hubs = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
        const std::vector<Edge> edges = random_edges(n, density, hubs, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes, " +
                     std::to_string(edges.size()) + " edges");
        Static_Graph g;
        ASSERT_TRUE(g.assign(n, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::reject));
        const std::vector<std::uint32_t> expected = brute_force_support(n, edges);
        const Support actual = support_of(g, edges, 1);
        EXPECT_EQ(actual.per_edge, expected);
        std::uint64_t sum = 0;
        for (const std::uint32_t s : expected)
            sum += s;
        EXPECT_EQ(actual.triangles, sum / 3);
    }
}

// Enough nodes that several threads list triangles, with hubs whose edges
// gain triangles from many blocks at once.
TEST(EdgeTriangles, ThreadsGiveTheSameCounts)
{
    std::mt19937 rng(8);
    const std::uint32_t n = 20000;
    std::vector<Edge> edges;
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1), hub(0, 9);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t u = i % 4 == 0 ? hub(rng) : any(rng);
        const std::uint32_t v = any(rng);
        edges.push_back({u, v});
    }
    Static_Graph g;
    ASSERT_TRUE(g.assign(n, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::drop));
    const Support one = support_of(g, edges, 1);
    EXPECT_GT(one.triangles, 0u);
    for (const unsigned threads : {2u, 3u, 8u})
        for (const unsigned refused : {0u, 1u, 8u}) {
            gorvo::detail::refuse_thread_starts(refused);
            const Support many = support_of(g, edges, threads);
            gorvo::detail::refuse_thread_starts(0);
            EXPECT_EQ(many.per_edge, one.per_edge) << threads << " threads, " << refused << " refused";
            EXPECT_EQ(many.triangles, one.triangles) << threads << " threads, " << refused << " refused";
        }
}

// What each share of for_each_triangle visits, and in which order, is fixed
// by the graph and the number of shares alone, so that a floating-point sum
// per share comes out the same on every run: here with every thread
// started, and with some or all starts refused.
TEST(EdgeTriangles, EachShareVisitsTheSameTrianglesInTheSameOrder)
{
    std::mt19937 rng(9);
    const std::uint32_t n = 30000;
    std::vector<Edge> edges;
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1), hub(0, 19);
    for (int i = 0; i < 150000; ++i)
        edges.push_back({i % 3 == 0 ? hub(rng) : any(rng), any(rng)});
    Static_Graph g;
    ASSERT_TRUE(g.assign(n, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::drop));
    const auto offsets = gorvo::edge_offsets(g);
    const unsigned threads = 4;
    ASSERT_EQ(gorvo::listing_threads(g, threads), threads);
    // Per share: the triangles seen, and a sum that depends on their order.
    auto visits = [&] {
        std::vector<std::pair<std::uint64_t, double>> shares(threads, {0, 0.0});
        gorvo::for_each_triangle(g, offsets, threads, [&](unsigned t, auto u, auto v, auto w, std::uint64_t uv,
                                                          std::uint64_t uw, std::uint64_t vw) {
            auto& [seen, sum] = shares.at(t);
            ++seen;
            sum = sum * 0.999 + static_cast<double>(u + 2 * v + 3 * w + uv + uw + vw);
        });
        return shares;
    };
    const auto started = visits();
    std::uint64_t total = 0;
    for (const auto& share : started) {
        EXPECT_GT(share.first, 0u);
        total += share.first;
    }
    std::vector<std::uint32_t> per_slot(g.edge_count());
    EXPECT_EQ(total, gorvo::count_edge_triangles(g, offsets, per_slot, 1));
    for (const unsigned refused : {1u, 3u}) {
        gorvo::detail::refuse_thread_starts(refused);
        const auto shares = visits();
        gorvo::detail::refuse_thread_starts(0);
        EXPECT_EQ(shares, started) << refused << " refused";
    }
}

// The edges as given, repeats and loops included: a repeat finds the slot
// of its edge, a loop or a pair the graph lacks finds none.
//
//   0 - 1
//   | / |
//   2 - 3     4
TEST(EdgeTriangles, SlotsOfRepeatsLoopsAndMissingPairs)
{
    const std::vector<Edge> edges{{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}, {1, 0}, {4, 4}, {2, 1}};
    Static_Graph g;
    ASSERT_TRUE(g.assign(5, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::drop));
    EXPECT_EQ(support_of(g, edges, 1).per_edge,
              (std::vector<std::uint32_t>{1, 2, 1, 1, 1, 1, 999999, 2}));
    const std::vector<Edge> asked{{0, 3}, {4, 0}, {9, 1}, {3, 1}};
    EXPECT_EQ(support_of(g, asked, 1).per_edge, (std::vector<std::uint32_t>{999999, 999999, 999999, 1}));
}

// An edge list another thread rewrites between the two reads: the slots
// found belong to the second reading or are none, never out of bounds.
TEST(EdgeTriangles, EdgesChangingBetweenReadsFindNoWrongSlot)
{
    const std::vector<Edge> first{{0, 1}, {1, 2}, {2, 0}, {0, 3}};
    const std::vector<Edge> second{{2, 3}, {1, 2}, {2, 0}, {7, 1}};
    Static_Graph g;
    ASSERT_TRUE(g.assign(4, first.size(), [&](std::uint64_t i) { return first[i]; }, Repeats::reject));
    const auto offsets = gorvo::edge_offsets(g);
    std::uint64_t calls = 0;
    std::vector<std::uint64_t> slots(first.size());
    gorvo::find_edge_slots(g, offsets, first.size(),
                           [&](std::uint64_t i) { return calls++ < first.size() ? first[i] : second[i]; }, slots);
    std::vector<std::uint32_t> per_slot(g.edge_count());
    gorvo::count_edge_triangles(g, offsets, per_slot);
    // (2, 3) is not an edge; (7, 1) is out of range.
    EXPECT_EQ(slots[0], gorvo::no_slot);
    EXPECT_EQ(per_slot[slots[1]], 1u);
    EXPECT_EQ(per_slot[slots[2]], 1u);
    EXPECT_EQ(slots[3], gorvo::no_slot);
}

}  // namespace

namespace {

// A caller that gives up (an interrupted Python call) raises the flag: the
// listing ends before the next block of nodes, the slot search before the
// next block of edges.
TEST(EdgeTriangles, ARaisedStopFlagEndsTheListing)
{
    const std::vector<Edge> edges{{0, 1}, {1, 2}, {2, 0}};
    Static_Graph g;
    ASSERT_TRUE(g.assign(3, edges.size(), [&](std::uint64_t i) { return edges[i]; }, Repeats::reject));
    const auto offsets = gorvo::edge_offsets(g);
    std::vector<std::uint32_t> per_slot(g.edge_count());
    std::atomic<bool> stop{true};
    EXPECT_EQ(gorvo::count_edge_triangles(g, offsets, per_slot, 2, &stop), 0u);
    stop = false;
    EXPECT_EQ(gorvo::count_edge_triangles(g, offsets, per_slot, 2, &stop), 1u);
    EXPECT_EQ(per_slot, (std::vector<std::uint32_t>{1, 1, 1}));

    auto edge_at = [&](std::uint64_t i) { return edges[i]; };
    std::vector<std::uint64_t> slots(edges.size(), 7);
    stop = true;
    gorvo::find_edge_slots(g, offsets, edges.size(), edge_at, slots, &stop);
    EXPECT_EQ(slots, (std::vector<std::uint64_t>{7, 7, 7}));
    stop = false;
    gorvo::find_edge_slots(g, offsets, edges.size(), edge_at, slots, &stop);
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<std::uint64_t>{0, 1, 2}));
}

}  // namespace
