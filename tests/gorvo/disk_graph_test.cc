// Disk_Graph against the in-memory count: the same triangles at every node
// and the same rank order, at budgets so small that the buckets and the
// ranges are many; the faults of the edges as Static_Graph reports them;
// the faults of the temporary files as messages.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gorvo/disk_graph.h>
#include <gorvo/static_graph.h>

#include "support/run_program.h"

namespace {

using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A fresh directory of this test's own, removed with everything in it.
struct Scratch_Directory {
    std::filesystem::path path;
    Scratch_Directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "disk-graph-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Scratch_Directory() { std::filesystem::remove_all(path); }
    bool empty() const { return std::filesystem::is_empty(path); }
};

// The three passes of a reader, in blocks of up to 7 edges, so that
// blocks end inside every structure.
gorvo::Static_Graph_Status build(gorvo::Disk_Graph& g, std::uint32_t n, const Edges& edges, unsigned threads = 1,
                                 gorvo::Repeats repeats = gorvo::Repeats::reject)
{
    gorvo::Disk_Graph_Builder builder(g, n, threads);
    std::vector<std::uint32_t> pairs;
    for (const auto& [u, v] : edges) {
        pairs.push_back(u);
        pairs.push_back(v);
    }
    auto pass = [&](auto&& give) {
        for (std::size_t first = 0; first < edges.size(); first += 7)
            give(pairs.data() + 2 * first, std::min<std::size_t>(7, edges.size() - first));
    };
    pass([&](const std::uint32_t* p, std::size_t c) { builder.count_degrees(p, c); });
    builder.rank();
    pass([&](const std::uint32_t* p, std::size_t c) { builder.count_kept(p, c); });
    builder.reserve();
    pass([&](const std::uint32_t* p, std::size_t c) { builder.place(p, c); });
    return builder.finish(repeats, threads);
}

// What Static_Graph counts at every node, by index, and its nodes in rank
// order.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint32_t>> in_memory(std::uint32_t n, const Edges& edges)
{
    gorvo::Static_Graph g;
    const auto status = g.assign(n, edges.size(), [&](std::uint64_t i) { return edges[i]; }, gorvo::Repeats::reject);
    EXPECT_TRUE(status);
    std::vector<std::uint64_t> per_node(n);
    gorvo::count_triangles(g, per_node);
    std::vector<std::uint32_t> order;
    for (std::uint32_t p = 0; p < n; ++p)
        order.push_back(g.node_at(p));
    return {per_node, order};
}

Edges random_edges(std::uint32_t n, std::uint64_t m, std::uint32_t hubs, std::mt19937& rng)
{
    std::vector<std::vector<bool>> seen(n, std::vector<bool>(n, false));
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1);
    std::uniform_int_distribution<std::uint32_t> hub(0, std::max(hubs, 1u) - 1);
    Edges edges;
    for (std::uint64_t tries = 0; edges.size() < m && tries < 20 * m; ++tries) {
        // A share of the edges at a few hubs gives long lists and skew.
        const std::uint32_t u = hubs > 0 && tries % 3 == 0 ? hub(rng) : any(rng);
        const std::uint32_t v = any(rng);
        if (u == v || seen[u][v])
            continue;
        seen[u][v] = seen[v][u] = true;
        edges.emplace_back(u, v);
    }
    return edges;
}

struct Case {
    const char* name;
    std::uint32_t nodes;
    std::uint64_t edges;
    std::uint32_t hubs;
    std::uint64_t room;  // bytes of budget beyond the per-node arrays
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DiskGraph : public ::testing::TestWithParam<Case> {};

TEST_P(DiskGraph, CountsWhatTheInMemoryGraphCounts)
{
    const Case& c = GetParam();
    std::mt19937 rng(17);
    for (int round = 0; round < 3; ++round) {
        const Edges edges = random_edges(c.nodes, c.edges, c.hubs, rng);
        const auto [expected, order] = in_memory(c.nodes, edges);
        for (const unsigned threads : {1u, 3u}) {
            Scratch_Directory tmp;
            gorvo::Disk_Graph g(16 * std::uint64_t{c.nodes} + 3 * (c.nodes / 8 + 8) + c.room, tmp.path.string());
            ASSERT_TRUE(build(g, c.nodes, edges, threads)) << g.fault().message;
            const auto at = g.count(threads);
            ASSERT_EQ(g.fault().message, "");
            EXPECT_EQ(std::vector<std::uint64_t>(at.begin(), at.end()), expected) << "threads " << threads;
            std::vector<std::uint32_t> visited;
            g.for_each_in_rank_order([&](std::uint32_t v) { visited.push_back(v); });
            EXPECT_EQ(visited, order);
            if (c.room <= 4096 && edges.size() > 1000) {
                EXPECT_GT(g.ranges(), 3u) << "the budget should force many ranges";
            }
            // The files have no names from the start.
            EXPECT_TRUE(tmp.empty());
        }
    }
}

const Case cases[] = {
    {"Empty", 0, 0, 0, 4096},
    {"IsolatedNodesOnly", 50, 0, 0, 4096},
    {"OneEdge", 2, 1, 0, 4096},
    {"DenseSmall", 30, 300, 0, 4096},
    {"SparseManyRanges", 2000, 6000, 0, 2048},
    {"HubsManyRanges", 1500, 8000, 5, 4096},
    {"HubsRoomy", 1500, 8000, 5, 1 << 20},
};

INSTANTIATE_TEST_SUITE_P(Disk, DiskGraph, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

// With Repeats::drop the repeats and loops are left out, on disk as in
// memory: the same triangles and degrees at every node, the buckets sorted
// on one thread or several.
TEST(DiskGraphFaults, DroppedRepeatsLeaveTheGraphAsInMemory)
{
    std::mt19937 rng(23);
    Edges edges = random_edges(1500, 8000, 5, rng);
    for (std::size_t k = 0; k < 2000; k += 3)
        edges.push_back(k % 2 == 0 ? edges[k] : std::make_pair(edges[k].second, edges[k].first));
    edges.emplace_back(7, 7);
    std::shuffle(edges.begin(), edges.end(), rng);
    gorvo::Static_Graph memory;
    ASSERT_TRUE(memory.assign(1500, edges.size(), [&](std::uint64_t i) { return edges[i]; }, gorvo::Repeats::drop));
    std::vector<std::uint64_t> expected(1500);
    gorvo::count_triangles(memory, expected);
    for (const unsigned threads : {1u, 3u}) {
        Scratch_Directory tmp;
        gorvo::Disk_Graph g(16 * 1500 + 3 * (1500 / 8 + 8) + 4096, tmp.path.string());
        ASSERT_TRUE(build(g, 1500, edges, threads, gorvo::Repeats::drop)) << g.fault().message;
        EXPECT_EQ(g.edge_count(), memory.edge_count());
        const auto at = g.count(threads);
        EXPECT_EQ(std::vector<std::uint64_t>(at.begin(), at.end()), expected) << "threads " << threads;
        for (std::uint32_t v = 0; v < 1500; ++v)
            ASSERT_EQ(g.degree(v), memory.degree(v)) << "node " << v;
    }
}

// Faults of the edges, in Static_Graph's order of report.
TEST(DiskGraphFaults, EdgeFaultsAreReportedAsStaticGraphReportsThem)
{
    Scratch_Directory tmp;
    const std::uint64_t budget = 1 << 20;
    {
        gorvo::Disk_Graph g(budget, tmp.path.string());
        const auto status = build(g, 4, {{0, 1}, {1, 2}, {2, 0}, {2, 1}});
        EXPECT_EQ(status.fault, gorvo::Static_Graph_Status::repeated_edge);
    }
    {
        gorvo::Disk_Graph g(budget, tmp.path.string());
        const auto status = build(g, 4, {{0, 1}, {3, 3}});
        EXPECT_EQ(status.fault, gorvo::Static_Graph_Status::loop);
        EXPECT_EQ(status.u, 3u);
    }
    {
        gorvo::Disk_Graph g(budget, tmp.path.string());
        const auto status = build(g, 4, {{0, 1}, {1, 9}});
        EXPECT_EQ(status.fault, gorvo::Static_Graph_Status::edges_changed);
    }
    EXPECT_TRUE(tmp.empty());
}

// Edges that differ between the passes (a file changed while read) end as
// edges_changed, never as an access out of bounds.
TEST(DiskGraphFaults, EdgesThatChangeBetweenPassesAreReported)
{
    Scratch_Directory tmp;
    gorvo::Disk_Graph g(1 << 20, tmp.path.string());
    gorvo::Disk_Graph_Builder builder(g, 4);
    const std::uint32_t before[] = {0, 1, 1, 2, 2, 3};
    const std::uint32_t after[] = {0, 1, 0, 2, 2, 3};
    builder.count_degrees(before, 3);
    builder.rank();
    builder.count_kept(before, 3);
    builder.reserve();
    builder.place(after, 3);
    EXPECT_EQ(builder.finish(gorvo::Repeats::reject).fault, gorvo::Static_Graph_Status::edges_changed);
}

TEST(DiskGraphFaults, FaultsOfTheTemporaryFilesAreMessages)
{
    {
        gorvo::Disk_Graph g(1 << 20, "/nonexistent/directory");
        EXPECT_EQ(g.make_files().kind, gorvo::Read_Outcome::store);
        EXPECT_EQ(g.fault().message, "cannot make a temporary directory in /nonexistent/directory: No such file or directory");
    }
    // A write that the system refuses, as a full disk refuses it: here a
    // file size limit, in a child so that the limit stays there.
    Scratch_Directory tmp;
    const Run_Result run = run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::mt19937 rng(3);
        const Edges edges = random_edges(400, 4000, 0, rng);
        gorvo::Disk_Graph g(1 << 20, tmp.path.string());
        const auto status = build(g, 400, edges);
        std::fprintf(stderr, "%d %s", static_cast<int>(status.fault), g.fault().message.c_str());
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "5 cannot write a temporary file in " + tmp.path.string() + ": File too large");
    EXPECT_TRUE(tmp.empty());
}

TEST(DiskGraphFaults, BudgetBelowTheLeastIsAFault)
{
    Scratch_Directory tmp;
    std::mt19937 rng(5);
    const Edges edges = random_edges(1000, 5000, 3, rng);
    gorvo::Disk_Graph g(8 * 1000, tmp.path.string());
    EXPECT_FALSE(build(g, 1000, edges));
    EXPECT_EQ(g.fault().message, "the memory budget is below the least that works: Cannot allocate memory");
    EXPECT_TRUE(g.count(1).empty());
}

}  // namespace
