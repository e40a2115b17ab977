// Static_Graph_Builder's placement bucket by bucket: whatever the bucket
// size and the number of feeding threads, the lists are those the edges
// give (in input order when one thread feeds), and the faults are those of
// the passes.
#include <gorvo/static_graph.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gorvo/detail/parallel.h>
#include <gorvo/large_pages.h>

namespace {

using gorvo::Repeats;
using gorvo::Static_Graph;
using gorvo::Static_Graph_Status;
using Node = Static_Graph::Node;
using Edge = std::pair<Node, Node>;

struct Feeding {
    std::uint64_t bucket_edges = 0;  // 0: the builder's default
    unsigned threads = 1;
    std::size_t block = 1;           // edges per block of a pass
};

std::vector<std::uint32_t> flat(const std::vector<Edge>& edges)
{
    std::vector<std::uint32_t> pairs;
    for (const auto& [u, v] : edges) {
        pairs.push_back(u);
        pairs.push_back(v);
    }
    return pairs;
}

// The three passes as a reader runs them: blocks handed out to the threads,
// in order when there is one; `last` are the edges of pass 3 (the same
// unless a test changes them).
Static_Graph_Status build(Static_Graph& g, Node n, const std::vector<Edge>& edges, const Feeding& how,
                          const std::vector<Edge>* last = nullptr, Repeats repeats = Repeats::reject)
{
    gorvo::Static_Graph_Builder builder(g, n, how.threads);
    builder.set_bucket_edges(how.bucket_edges);
    const std::vector<std::uint32_t> pairs = flat(edges);
    const std::vector<std::uint32_t> third = flat(last != nullptr ? *last : edges);
    auto pass = [&](const std::vector<std::uint32_t>& p, auto&& give) {
        const std::size_t m = p.size() / 2;
        gorvo::detail::for_each_piece((m + how.block - 1) / how.block, how.threads, [&](std::uint64_t b, unsigned) {
            const std::size_t first = b * how.block;
            give(p.data() + 2 * first, std::min(how.block, m - first));
        });
    };
    pass(pairs, [&](const std::uint32_t* p, std::size_t c) { builder.count_degrees(p, c); });
    builder.rank();
    pass(pairs, [&](const std::uint32_t* p, std::size_t c) { builder.count_kept(p, c); });
    builder.reserve();
    pass(third, [&](const std::uint32_t* p, std::size_t c) { builder.place(p, c); });
    return builder.finish(repeats, how.threads);
}

// The lists the edges give, worked out plainly: ranks by degree (ties by
// index), every edge at its lower-ranked end, in input order.
std::vector<std::vector<Node>> expected_lists(Node n, const std::vector<Edge>& edges)
{
    std::vector<std::uint32_t> degree(n, 0);
    for (const auto& [u, v] : edges) {
        ++degree[u];
        ++degree[v];
    }
    std::vector<Node> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](Node a, Node b) { return degree[a] < degree[b]; });
    std::vector<Node> rank(n);
    for (Node p = 0; p < n; ++p)
        rank[order[p]] = p;
    std::vector<std::vector<Node>> lists(n);
    for (const auto& [u, v] : edges)
        lists[std::min(rank[u], rank[v])].push_back(std::max(rank[u], rank[v]));
    return lists;
}

std::vector<std::vector<Node>> lists_of(const Static_Graph& g, bool sorted)
{
    std::vector<std::vector<Node>> lists;
    for (Node p = 0; p < g.size(); ++p) {
        lists.emplace_back(g.higher(p).begin(), g.higher(p).end());
        if (sorted)
            std::sort(lists.back().begin(), lists.back().end());
    }
    return lists;
}

struct Case {
    std::string name;
    Node n;
    std::vector<Edge> edges;
};

std::vector<Edge> random_with_hubs(Node n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution coin(0.5), rare(0.05);
    std::vector<Edge> edges;
    for (Node u = 0; u < n; ++u)
        for (Node v = u + 1; v < n; ++v)
            if (u % 40 == 0 ? coin(rng) : rare(rng))
                edges.push_back(coin(rng) ? Edge{u, v} : Edge{v, u});
    std::shuffle(edges.begin(), edges.end(), rng);
    return edges;
}

std::vector<Edge> complete(Node n)
{
    std::vector<Edge> edges;
    for (Node u = 0; u < n; ++u)
        for (Node v = u + 1; v < n; ++v)
            edges.push_back({v, u});
    return edges;
}

class BucketPlacement : public ::testing::TestWithParam<Case> {};

// Bucket sizes of 1, 2 and 5 edges put boundaries at nearly every position:
// before and after a long list, among the isolated nodes (ranked first, no
// list), at the top positions (no list either); the default puts one
// bucket over these graphs.  Eight threads are more than any bucket count
// here with the default.
TEST_P(BucketPlacement, GivesTheListsOfTheEdges)
{
    const Case& c = GetParam();
    const auto expected = expected_lists(c.n, c.edges);
    auto sorted = expected;
    for (auto& list : sorted)
        std::sort(list.begin(), list.end());
    for (const std::uint64_t bucket_edges : {1, 2, 5, 0})
        for (const unsigned threads : {1u, 3u, 8u})
            for (const std::size_t block : {std::size_t{1}, std::size_t{7}}) {
                SCOPED_TRACE("bucket edges " + std::to_string(bucket_edges) + ", threads " + std::to_string(threads) +
                             ", block " + std::to_string(block));
                Static_Graph g;
                ASSERT_TRUE(build(g, c.n, c.edges, {bucket_edges, threads, block}));
                ASSERT_EQ(g.size(), c.n);
                EXPECT_EQ(g.edge_count(), c.edges.size());
                // One thread feeds in input order, and the lists keep it.
                if (threads == 1)
                    EXPECT_EQ(lists_of(g, false), expected);
                else
                    EXPECT_EQ(lists_of(g, true), sorted);
            }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, BucketPlacement,
    ::testing::Values(
        Case{"star_on_the_last_node", 10, {{9, 0}, {1, 9}, {9, 2}, {3, 9}, {9, 4}, {5, 9}, {9, 6}, {7, 9}, {8, 9}, {1, 2}, {3, 4}}},
        Case{"isolated_first_middle_last", 12, {{1, 2}, {2, 3}, {3, 1}, {6, 7}, {7, 8}, {8, 6}, {9, 10}, {4, 9}}},
        Case{"complete_lists_of_every_length", 9, complete(9)},
        Case{"long_list_at_a_low_rank", 40, [] {
                 // Node 0 has the lowest degree of the nodes it reaches:
                 // its list is all of them, a bucket of its own.
                 std::vector<Edge> edges;
                 for (Node v = 1; v < 20; ++v)
                     edges.push_back({0, v});
                 for (Node v = 1; v < 20; ++v)
                     for (Node w = 20; w < 23; ++w)
                         edges.push_back({w, v});
                 return edges;
             }()},
        Case{"random_with_hubs", 300, random_with_hubs(300, 3)},
        Case{"no_edges", 6, {}},
        Case{"no_nodes", 0, {}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Edges that change after pass 2, found whatever the buckets: a list that
// meets more edges than counted and one that meets fewer (the ends, hence
// the fingerprints and the degrees, unchanged); a repeat told at the same
// list however the lists were filled.
TEST(BucketPlacement, FindsChangedAndRepeatedEdgesAtAnyBucketSize)
{
    // A path 0-1-2-3-4 and its rewiring with the same ends per node.
    const std::vector<Edge> path = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}};
    const std::vector<Edge> rewired = {{0, 3}, {1, 2}, {2, 1}, {3, 4}, {5, 6}};
    const std::vector<Edge> repeated = {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {4, 5}, {5, 6}, {6, 4}};
    Static_Graph reference;
    const Static_Graph_Status first = build(reference, 7, repeated, {0, 1, 4});
    ASSERT_EQ(first.fault, Static_Graph_Status::repeated_edge);
    for (const std::uint64_t bucket_edges : {1, 2, 0})
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("bucket edges " + std::to_string(bucket_edges) + ", threads " + std::to_string(threads));
            Static_Graph g;
            EXPECT_EQ(build(g, 7, path, {bucket_edges, threads, 2}, &rewired).fault, Static_Graph_Status::edges_changed);
            EXPECT_EQ(g.size(), 0u);
            EXPECT_EQ(build(g, 7, rewired, {bucket_edges, threads, 2}, &path).fault, Static_Graph_Status::edges_changed);
            const Static_Graph_Status again = build(g, 7, repeated, {bucket_edges, threads, 3});
            EXPECT_EQ(again.fault, first.fault);
            EXPECT_EQ(std::pair(again.u, again.v), std::pair(first.u, first.v));
            // Dropping them leaves the same simple graph.
            ASSERT_TRUE(build(g, 7, repeated, {bucket_edges, threads, 3}, nullptr, Repeats::drop));
            EXPECT_EQ(g.edge_count(), 6u);
        }
}

// A system that refuses huge pages gives small ones, silently: the arrays
// of a graph of several megabytes are the same.
TEST(BucketPlacement, RefusedHugePagesGiveTheSameGraph)
{
    std::vector<Edge> edges;
    std::mt19937 rng(5);
    std::uniform_int_distribution<Node> any(0, 199'999);
    for (int k = 0; k < 1'000'000; ++k) {
        const Node u = any(rng), v = any(rng);
        if (u != v)
            edges.push_back({u, v});
    }
    std::sort(edges.begin(), edges.end(), [](Edge a, Edge b) {
        return std::minmax(a.first, a.second) < std::minmax(b.first, b.second);
    });
    edges.erase(std::unique(edges.begin(), edges.end(), [](Edge a, Edge b) {
        return std::minmax(a.first, a.second) == std::minmax(b.first, b.second);
    }), edges.end());
    Static_Graph hinted, refused;
    ASSERT_TRUE(build(hinted, 200'000, edges, {0, 1, 4096}));
    gorvo::detail::refuse_huge_pages(1000);
    ASSERT_TRUE(build(refused, 200'000, edges, {0, 1, 4096}));
    EXPECT_GT(gorvo::detail::refused_huge_pages.load(), 0u);
    EXPECT_LT(gorvo::detail::refused_huge_pages.load(), 1000u);
    gorvo::detail::refuse_huge_pages(0);
    EXPECT_EQ(lists_of(refused, false), lists_of(hinted, false));
    EXPECT_EQ(lists_of(refused, false), expected_lists(200'000, edges));
}

}  // namespace
