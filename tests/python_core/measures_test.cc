// The Python package's measures of networkx's cluster module, against
// networkx's definitions computed by brute force on an adjacency matrix.
#include <measures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using borvelin::python::Adjacency_Lists;
using borvelin::python::Cluster_Graph;
using borvelin::python::Coefficient;

// Random graphs are held as dense matrices, turned by build into the lists the library takes, and
// measured twice: by the library and by plain loops over the matrix. The two results must agree at
// each node, whatever the thread count. One generator with a fixed seed feeds all rounds of a
// case, so a failing round comes back only when the rounds before it run too. Separate tests cover
// work split among threads and a stop flag raised beforehand.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A graph as a matrix: arc[u][v] set for an arc u -> v (both ways for an
// undirected edge), with its weight.  Loops carry a weight only.
struct Matrix {
    bool directed;
    std::uint32_t n;
    std::vector<std::vector<bool>> arc;
    std::vector<std::vector<double>> weight;
};

struct Case {
    std::string name;
    bool directed;
    bool weighted;
    std::uint32_t n;
    double density;
    std::vector<double> weights;  // drawn from
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

Matrix random_matrix(const Case& c, std::mt19937& rng)
{
    Matrix m{c.directed, c.n, std::vector<std::vector<bool>>(c.n, std::vector<bool>(c.n, false)),
             std::vector<std::vector<double>>(c.n, std::vector<double>(c.n, 1.0))};
    std::bernoulli_distribution has(c.density);
    // With no weights the upper bound wraps to the largest size_t, which is still a valid range;
    // pick is then never drawn from, as unweighted cases leave the list empty.
    std::uniform_int_distribution<std::size_t> pick(0, c.weights.size() - 1);
    // An undirected edge is drawn once, at v >= u, and mirrored below; drawing both halves would
    // give the two directions independent arcs and weights. v == u is included, so graphs have
    // loops.
    for (std::uint32_t u = 0; u < c.n; ++u)
        for (std::uint32_t v = c.directed ? 0 : u; v < c.n; ++v) {
            if (!has(rng))
                continue;
            const double w = c.weighted ? c.weights[pick(rng)] : 1.0;
            m.arc[u][v] = true;
            m.weight[u][v] = w;
            if (!c.directed) {
                m.arc[v][u] = true;
                m.weight[v][u] = w;
            }
        }
    return m;
}

// The lists the converter would read from the networkx graph of m, in
// node order, and networkx's largest weight (Python's max over G.edges).
Cluster_Graph build(const Matrix& m, bool weighted)
{
    Adjacency_Lists lists;
    bool first = true;
    for (std::uint32_t u = 0; u < m.n; ++u) {
        for (std::uint32_t v = 0; v < m.n; ++v) {
            if (!m.arc[u][v])
                continue;
            if (weighted && (m.directed || v >= u)) {
                // Keeps the first weight unless a later one is greater, which matters for nan, as
                // comparisons with it are false: nan, 1, 3 gives nan, while 1, nan, 3 gives 3.
                // Loops take part, because they are skipped only further down.
                if (first || m.weight[u][v] > lists.max_weight)
                    lists.max_weight = m.weight[u][v];
                first = false;
            }
            if (v == u)
                continue;
            lists.target.push_back(v);
            if (weighted)
                lists.weight.push_back(m.weight[u][v]);
        }
        // The running total marks the end of u's list; a node without targets pushes the same
        // total again.
        lists.offset.push_back(lists.target.size());
    }
    Cluster_Graph g;
    EXPECT_TRUE(borvelin::python::build_cluster_graph(g, std::move(lists), m.directed, weighted, nullptr));
    return g;
}

// networkx's clustering of node i: T over ordered pairs (j, k) of other
// nodes, summing for each choice of one arc per side the cube root of the
// scaled weights' product; over d (d - 1), or 2 (dt (dt - 1) - 2 db).
Coefficient brute_clustering(const Matrix& m, bool weighted, double max_weight, std::uint32_t i)
{
    // The scaled weights of the arcs joining a and b: none, one, or two when a directed pair is
    // mutual. An undirected matrix holds each edge both ways, so reading b to a there as well
    // would count it twice.
    auto arcs = [&](std::uint32_t a, std::uint32_t b) {
        std::vector<double> found;
        if (m.arc[a][b])
            found.push_back(m.weight[a][b] / max_weight);
        if (m.directed && m.arc[b][a])
            found.push_back(m.weight[b][a] / max_weight);
        return found;
    };
    double t = 0;
    for (std::uint32_t j = 0; j < m.n; ++j)
        for (std::uint32_t k = 0; k < m.n; ++k) {
            if (j == i || k == i || j == k)
                continue;
            // cbrt takes the real root of a negative product, where pow with a fraction would give
            // nan.
            for (const double a : arcs(i, j))
                for (const double b : arcs(i, k))
                    for (const double c : arcs(j, k))
                        t += weighted ? std::cbrt(a * b * c) : 1.0;
        }
    double pairs;
    std::uint64_t out = 0, in = 0, both = 0;
    for (std::uint32_t j = 0; j < m.n; ++j)
        if (j != i) {
            out += m.arc[i][j];
            in += m.arc[j][i];
            both += m.arc[i][j] && m.arc[j][i];
        }
    // Both forms match the ordered pairs summed in t. An undirected triangle has t = 2 and pairs =
    // 2 * 1, so 1. With all three sides mutual, t = 2 * 8 = 16, out = in = both = 2, and pairs = 2
    // * (4 * 3 - 2 * 2) = 16, again 1.
    if (m.directed)
        pairs = 2.0 * static_cast<double>((out + in) * (out + in - 1) - 2 * both);
    else
        pairs = static_cast<double>(out * (out - 1));
    // Returning here also avoids 0 / 0 at nodes with too few neighbours. A nan sum is not equal to
    // 0 and goes on to the division.
    if (t == 0)
        return {true, 0};
    return {false, t / pairs};
}

// networkx's square clustering of node v on the successor sets N.
Coefficient brute_square(const Matrix& m, std::uint32_t v)
{
    auto n_of = [&](std::uint32_t a) {
        std::vector<std::uint32_t> s;
        for (std::uint32_t b = 0; b < m.n; ++b)
            if (b != a && m.arc[a][b])
                s.push_back(b);
        return s;
    };
    // Counts the successors v and x share, leaving out both nodes themselves.
    auto common = [&](std::uint32_t x) {
        std::uint64_t c = 0;
        for (std::uint32_t y = 0; y < m.n; ++y)
            c += y != v && y != x && m.arc[v][y] && m.arc[x][y];
        return c;
    };
    const auto nv = n_of(v);
    if (nv.size() < 2)
        return {true, 0};
    // Flags make each x count once, however many paths lead to it. In a directed graph x may share
    // successors with v and yet not be reachable from v in one or two steps; such an x must not
    // count.
    std::vector<bool> candidate(m.n, false);
    for (const std::uint32_t u : nv) {
        candidate[u] = true;
        for (const std::uint32_t x : n_of(u))
            candidate[x] = true;
    }
    std::uint64_t squares = 0;
    for (std::uint32_t x = 0; x < m.n; ++x)
        if (x != v && candidate[x])
            squares += common(x) * (common(x) - (common(x) > 0));
    // The loop counted ordered pairs of shared successors: three shared ones add 3 * 2 = 6, which
    // is 3 squares.
    squares /= 2;
    const auto dv = static_cast<std::int64_t>(nv.size());
    // Signed, because the sum starts below zero. In a 4-cycle v has two neighbours and one square:
    // -2 * 1 - 1 = -3, then each neighbour adds 2 * 1 - 0, ending at 1, so the coefficient is 1 /
    // 1.
    std::int64_t potential = -dv * (dv - 1) - static_cast<std::int64_t>(squares);
    for (const std::uint32_t u : nv)
        potential += static_cast<std::int64_t>(n_of(u).size()) * (dv - 1) - static_cast<std::int64_t>(common(u));
    // The zero kind depends on the potential, not on the squares: no squares over a positive
    // potential gives an ordinary 0.0 with zero unset.
    if (potential <= 0)
        return {true, 0};
    return {false, static_cast<double>(squares) / static_cast<double>(potential)};
}

// Same kind and, for finite values, the same value to rounding.
void expect_same(Coefficient actual, Coefficient expected, const std::string& where)
{
    ASSERT_EQ(actual.zero, expected.zero) << where;
    // EXPECT_NEAR cannot judge these: the difference is nan when either side is nan or both are
    // the same infinity. Otherwise the tolerance is relative above 1 and absolute below, so 2.5
    // allows 2.5e-12.
    if (std::isnan(expected.value) || std::isinf(expected.value))
        EXPECT_TRUE(std::isnan(expected.value) ? std::isnan(actual.value) : actual.value == expected.value)
            << where << ": " << actual.value << " for " << expected.value;
    else
        EXPECT_NEAR(actual.value, expected.value, 1e-12 * std::max(1.0, std::abs(expected.value))) << where;
}

class Measures : public ::testing::TestWithParam<Case> {};

TEST_P(Measures, MatchNetworkxDefinitionsOnRandomGraphs)
{
    const Case& c = GetParam();
    std::mt19937 rng(20261216);
    for (int round = 0; round < 60; ++round) {
        const Matrix m = random_matrix(c, rng);
        Cluster_Graph g = build(m, c.weighted);
        const std::string where = c.name + " round " + std::to_string(round);
        for (const unsigned threads : {1u, 3u}) {
            const auto terms = borvelin::python::clustering_terms(g, threads, nullptr);
            const auto squares = borvelin::python::square_terms(g, threads, nullptr);
            for (std::uint32_t v = 0; v < m.n; ++v) {
                expect_same(borvelin::python::clustering_at(g, terms, v),
                            brute_clustering(m, c.weighted, g.max_weight, v), where + " clustering at " +
                            std::to_string(v));
                if (!c.weighted)
                    expect_same(borvelin::python::square_clustering_at(g, squares, v), brute_square(m, v),
                                where + " square clustering at " + std::to_string(v));
            }
        }
        if (c.directed) {
            // A triple is x to y, x to z and y to z over distinct nodes; pairs are ordered pairs
            // of x's successors. Arcs 0 to 1, 0 to 2 and 1 to 2 give one triple and two pairs.
            std::uint64_t triples = 0, pairs = 0;
            for (std::uint32_t x = 0; x < m.n; ++x) {
                std::uint64_t out = 0;
                for (std::uint32_t y = 0; y < m.n; ++y) {
                    out += y != x && m.arc[x][y];
                    for (std::uint32_t z = 0; z < m.n; ++z)
                        triples += x != y && y != z && x != z && m.arc[x][y] && m.arc[x][z] && m.arc[y][z];
                }
                pairs += out * (out - (out > 0));
            }
            const auto [found, sum] = borvelin::python::directed_transitivity_terms(g, 2, nullptr);
            EXPECT_EQ(found, triples) << where;
            EXPECT_EQ(sum, pairs) << where;
        }
    }
}

// Infinite and nan weights bring nan into the scaled products (inf / inf), or -inf when the
// largest weight is finite, and so reach the non-finite branch of expect_same.
INSTANTIATE_TEST_SUITE_P(
    Graphs, Measures,
    ::testing::Values(Case{"undirected", false, false, 14, 0.4, {}},
                      Case{"directed", true, false, 14, 0.35, {}},
                      Case{"weighted", false, true, 12, 0.5, {0.5, 1, 2.5, 4}},
                      Case{"weighted_directed", true, true, 12, 0.4, {0.5, 1, 2.5, 4}},
                      Case{"negative_weights", false, true, 12, 0.5, {-3, -0.5, 0, 1, 2}},
                      Case{"infinite_weights", false, true, 10, 0.5, {-inf, 1, 2, inf}},
                      Case{"minus_infinity_only_below", true, true, 10, 0.5, {-inf, 1, 2}},
                      Case{"nan_weights", false, true, 10, 0.5, {nan, 1, 3}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// A complete graph's coefficients, and the triangles on each edge of an
// edge list, do not depend on the thread count once the graph is large
// enough to be split (4096 nodes per listing thread).
TEST(MeasuresThreads, SplitWorkGivesTheOneThreadResult)
{
    std::mt19937 rng(7);
    // 20000 / 4096 is above 4, so the four-thread run below has enough nodes to be split.
    const std::uint32_t n = 20000;
    std::vector<std::uint64_t> ends;
    std::uniform_int_distribution<std::uint32_t> node(0, n - 1);
    for (int i = 0; i < 120000; ++i) {
        const std::uint32_t u = node(rng) % 300, v = node(rng);  // hubs among the first 300
        ends.push_back(u);
        ends.push_back(v);
    }
    gorvo::Static_Graph s;
    ASSERT_TRUE(s.assign(n, ends.size() / 2, [&](std::uint64_t i) { return std::pair{ends[2 * i], ends[2 * i + 1]}; },
                         gorvo::Repeats::drop));
    // Starts true, so the check after the first call passes only if that call clears it.
    bool changed = true;
    const auto one = borvelin::python::edge_triangles(s, ends, 1, nullptr, changed);
    EXPECT_FALSE(changed);
    const auto four = borvelin::python::edge_triangles(s, ends, 4, nullptr, changed);
    EXPECT_EQ(one, four);
    // Two all-zero vectors would also compare equal; a positive total shows that triangles were
    // counted.
    std::uint64_t total = 0;
    for (const auto t : one)
        total += t;
    EXPECT_GT(total, 0u);
}

// A stop flag raised beforehand: every long measure gives up at once, and
// the build reports it.
TEST(MeasuresStop, ARaisedFlagEndsTheWork)
{
    Case c{"stop", true, true, 3000, 0.01, {1, 2}};
    std::mt19937 rng(3);
    const Matrix m = random_matrix(c, rng);
    // Built without a stop flag, so the graph is complete and only the calls below are cut short.
    Cluster_Graph g = build(m, true);
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(borvelin::python::edge_support(g, 2, &stop));
    EXPECT_FALSE(g.support.has_value());
    const auto squares = borvelin::python::square_terms(g, 2, &stop);
    // A stopped run still returns a vector of full length, with each entry left at zero.
    EXPECT_EQ(squares.squares, std::vector<std::uint64_t>(c.n, 0));
    const auto terms = borvelin::python::clustering_terms(g, 2, &stop);
    EXPECT_EQ(terms.sum, std::vector<double>(c.n, 0.0));

    Adjacency_Lists lists;
    // Two nodes joined by one undirected edge, listed from both ends: node 0 owns target 0, node 1
    // owns target 1.
    lists.offset = {0, 1, 2};
    lists.target = {1, 0};
    Cluster_Graph small;
    EXPECT_FALSE(borvelin::python::build_cluster_graph(small, std::move(lists), false, false, &stop));
    // The same graph again, now without a flag: the abandoned attempt must not keep a later one
    // from filling in support.
    EXPECT_TRUE(borvelin::python::edge_support(g, 2, nullptr));
    EXPECT_TRUE(g.support.has_value());
}

}  // namespace
