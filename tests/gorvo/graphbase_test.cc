#include <gorvo/graphbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_graph.h"

namespace {

// ---------------------------------------------------------------------------
// Vector_Graph::clear

// A node that logs its deletion together with the size of the graph at that
// moment, to show the order of deletion and that each entry leaves the vector
// before its node is deleted.
struct Logged_Node : gorvo::Vector_Node<Logged_Node> {
    struct Deletion {
        int id;
        std::size_t graph_size;
        bool still_listed;
        bool operator==(const Deletion&) const = default;
    };

    Logged_Node(int id_, const std::vector<Logged_Node*>* graph_, std::vector<Deletion>* log_)
        : id(id_), graph(graph_), log(log_) {}
    ~Logged_Node()
    {
        const bool listed = std::find(graph->begin(), graph->end(), this) != graph->end();
        log->push_back({id, graph->size(), listed});
    }

    int id;
    const std::vector<Logged_Node*>* graph;
    std::vector<Deletion>* log;
};

using Logged_Graph = gorvo::Vector_Graph<Logged_Node>;

void PrintTo(const Logged_Node::Deletion& d, std::ostream* os)
{
    *os << "{node " << d.id << ", size " << d.graph_size << (d.still_listed ? ", still listed}" : "}");
}

TEST(VectorGraphClear, DeletesFromTheBackEachEntryRemovedFirstAndSkipsNulls)
{
    std::vector<Logged_Node::Deletion> log;
    Logged_Graph graph;
    graph.push_back(new Logged_Node(0, &graph, &log));
    graph.push_back(nullptr);
    graph.push_back(new Logged_Node(2, &graph, &log));
    graph.push_back(new Logged_Node(3, &graph, &log));
    graph.push_back(nullptr);

    graph.clear();

    const std::vector<Logged_Node::Deletion> expected{{3, 3, false}, {2, 2, false}, {0, 0, false}};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(graph.empty());
}

TEST(VectorGraphClear, KeepsCapacityAndTheGraphCanBeRefilled)
{
    std::vector<Logged_Node::Deletion> log;
    {
        Logged_Graph graph;
        graph.reserve(64);
        for (int id = 0; id < 5; ++id)
            graph.push_back(new Logged_Node(id, &graph, &log));
        const std::size_t capacity = graph.capacity();

        graph.clear();
        EXPECT_EQ(graph.capacity(), capacity);
        EXPECT_EQ(log.size(), 5u);
        graph.clear();  // empty: nothing happens
        EXPECT_EQ(log.size(), 5u);

        graph.push_back(new Logged_Node(10, &graph, &log));
        graph.push_back(new Logged_Node(11, &graph, &log));
        std::swap(graph[0], graph[1]);
        EXPECT_EQ(graph.capacity(), capacity);
    }
    // The destructor deletes what the graph holds, in its current order.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[5], (Logged_Node::Deletion{10, 1, false}));
    EXPECT_EQ(log[6], (Logged_Node::Deletion{11, 0, false}));
}

// ---------------------------------------------------------------------------
// Hand-built graphs for the check and the shuffle.

// Creates n nodes, ordered in the graph by ascending address, numbered by
// that position; so "node 0" is the lowest address whatever the allocator
// did.  Lists are filled by the caller.
void make_nodes(Test_Graph& graph, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        graph.push_back(new Test_Node());
    std::sort(graph.begin(), graph.end(), std::less<Test_Node*>());
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
}

void link(Test_Graph& graph, std::uint32_t u, std::uint32_t v)
{
    graph[u]->push_back(graph[v]);
    graph[v]->push_back(graph[u]);
}

// Node indices in the order of the node vector, and each node's list by
// node index, itself in node vector order.
using Indices = std::vector<std::uint32_t>;
struct Layout {
    Indices nodes;
    std::vector<Indices> lists;
    bool operator==(const Layout&) const = default;
};

void PrintTo(const Layout& layout, std::ostream* os)
{
    *os << "nodes";
    for (auto i : layout.nodes)
        *os << ' ' << i;
    for (const auto& list : layout.lists) {
        *os << " |";
        for (auto i : list)
            *os << ' ' << i;
    }
}

Layout layout_of(const Test_Graph& graph)
{
    Layout layout;
    for (const Test_Node* node : graph) {
        layout.nodes.push_back(node->node_index);
        Indices list;
        for (const Test_Node* neighbour : *node)
            list.push_back(neighbour->node_index);
        layout.lists.push_back(list);
    }
    return layout;
}

// ---------------------------------------------------------------------------
// Batched bisection behind the check's searches

// Searches whose vectors have every length from 0 to 70, some longer than a
// batch, queued in runs that end anywhere in a batch; each run has at most
// one value that is missing (below, between or above the entries), at any
// position, and the verdict must be the one of std::binary_search.
TEST(BatchedBisection, AgreesWithBinarySearch)
{
    using Sorted = std::vector<const int*>;
    static const int cells[200] = {};
    std::mt19937 random(3);
    std::vector<Sorted> vectors;
    for (std::size_t length = 0; length <= 70; ++length) {
        // Every second cell from a random start, so every value has an
        // absent neighbour on each side.
        Sorted sorted;
        const std::size_t start = 1 + random() % 40;
        for (std::size_t i = 0; i < length; ++i)
            sorted.push_back(&cells[start + 2 * i]);
        vectors.push_back(sorted);
    }
    for (int trial = 0; trial < 400; ++trial) {
        gorvo::detail::Batched_Bisection<const int*, Sorted> batched;
        const std::size_t searches = random() % 100;
        const std::size_t missing_at = trial % 2 == 0 ? searches : random() % (searches + 1);
        bool expected = true;
        for (std::size_t k = 0; k < searches; ++k) {
            const Sorted& sorted = vectors[random() % vectors.size()];
            const int* wanted;
            if (k == missing_at || sorted.empty()) {
                const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(random() % (2 * sorted.size() + 3)) - 1;
                wanted = (sorted.empty() ? &cells[100] : sorted.front()) + offset;
            } else {
                wanted = sorted[random() % sorted.size()];
            }
            expected = expected && std::binary_search(sorted.begin(), sorted.end(), wanted, std::less<const int*>());
            batched.search(sorted, wanted);
        }
        EXPECT_EQ(batched.all_found(), expected) << "trial " << trial;
    }
}

// Lookups by address in sorted vectors of every length from 0 to 300, their
// pointers evenly spread, crowded at one end with a few far away, or in two
// clusters with a wide gap: the verdict on each run of searches must be the
// one of std::binary_search, for values present, between, below and above.
TEST(AddressLookup, AgreesWithBinarySearch)
{
    using Sorted = std::vector<const int*>;
    static const int cells[4000] = {};
    std::mt19937 random(5);
    for (std::size_t length = 0; length <= 300; length += length < 40 ? 1 : 37) {
        for (int layout = 0; layout < 3; ++layout) {
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < length; ++i) {
                if (layout == 0)
                    positions.push_back(1 + 3 * i);
                else if (layout == 1)
                    positions.push_back(i + 3 < length ? 1 + 2 * i : 3000 + 200 * (length - i));
                else
                    positions.push_back((i % 2 == 0 ? 1 : 2500) + 2 * i);
            }
            std::sort(positions.begin(), positions.end());
            Sorted sorted;
            for (std::size_t position : positions)
                sorted.push_back(&cells[position]);
            for (int trial = 0; trial < 20; ++trial) {
                gorvo::detail::Address_Lookup<const int*> lookup(sorted.data(), sorted.size());
                const std::size_t searches = random() % 80;
                bool expected = true;
                for (std::size_t k = 0; k < searches; ++k) {
                    const int* wanted = trial % 2 == 0 && !sorted.empty() ? sorted[random() % sorted.size()]
                                                                          : &cells[random() % 4000];
                    expected = expected && std::binary_search(sorted.begin(), sorted.end(), wanted,
                                                              std::less<const int*>());
                    lookup.search(wanted);
                }
                EXPECT_EQ(lookup.all_found(), expected) << "length " << length << ", layout " << layout;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// T_check_graph

const gorvo::T_check_graph<Test_Node, Test_Graph> check_graph;

struct Check_Case {
    const char* name;
    std::function<void(Test_Graph&, Test_Node& outsider)> build;  // on 4 address-ordered nodes
    const char* message;
};

void PrintTo(const Check_Case& c, std::ostream* os) { *os << c.name; }

class CheckGraphViolation : public ::testing::TestWithParam<Check_Case> {};

TEST_P(CheckGraphViolation, EndsWithItsMessage)
{
    const Check_Case& c = GetParam();
    // Built inside the child only: some of these graphs hold a node twice
    // and must never be destroyed.
    EXPECT_EXIT(
        {
            Test_Graph graph;
            Test_Node outsider;
            make_nodes(graph, 4);
            c.build(graph, outsider);
            // Start from the reverse of address order, so the check has to sort.
            std::reverse(graph.begin(), graph.end());
            for (Test_Node* node : graph)
                std::reverse(node->begin(), node->end());
            check_graph(graph);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n$");
}

// In every case with two violations the later check's violation sits at the
// lower address, so a check that went node by node instead of check by check
// would report the wrong one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckGraphViolation,
    ::testing::Values(
        Check_Case{"repeated_node",
                   [](Test_Graph& g, Test_Node&) {
                       link(g, 0, 1);
                       g.push_back(g[2]);
                   },
                   "multiple node occurence"},
        Check_Case{"repeated_node_before_one_sided_edge",
                   [](Test_Graph& g, Test_Node&) {
                       g[0]->push_back(g[1]);
                       g.push_back(g[3]);
                   },
                   "multiple node occurence"},
        Check_Case{"repeated_edge",
                   [](Test_Graph& g, Test_Node&) {
                       link(g, 0, 1);
                       link(g, 1, 0);
                   },
                   "multi edge occurence"},
        Check_Case{"loop_stored_twice",
                   [](Test_Graph& g, Test_Node&) { link(g, 2, 2); }, "multi edge occurence"},
        Check_Case{"repeated_edge_before_foreign_neighbour",
                   [](Test_Graph& g, Test_Node& outsider) {
                       g[0]->push_back(&outsider);
                       link(g, 2, 3);
                       g[3]->push_back(g[2]);
                   },
                   "multi edge occurence"},
        Check_Case{"foreign_neighbour",
                   [](Test_Graph& g, Test_Node& outsider) {
                       link(g, 0, 1);
                       g[3]->push_back(&outsider);
                   },
                   "target node is not in graph"},
        Check_Case{"foreign_neighbour_before_one_sided_edge",
                   [](Test_Graph& g, Test_Node& outsider) {
                       g[0]->push_back(g[1]);
                       g[3]->push_back(&outsider);
                   },
                   "target node is not in graph"},
        Check_Case{"one_sided_edge",
                   [](Test_Graph& g, Test_Node&) {
                       link(g, 0, 1);
                       link(g, 1, 2);
                       g[3]->push_back(g[0]);
                   },
                   "reverse link doesn't exist"},
        // As many one-sided entries above their node as below it.
        Check_Case{"one_sided_edges_up_and_down",
                   [](Test_Graph& g, Test_Node&) {
                       link(g, 2, 3);
                       g[0]->push_back(g[1]);
                       g[2]->push_back(g[1]);
                   },
                   "reverse link doesn't exist"}),
    [](const ::testing::TestParamInfo<Check_Case>& param) { return std::string(param.param.name); });

// Lists longer than a batch of searches: the complete graph on 40 nodes
// passes, and loses its symmetry when the last reverse link the check would
// search for is dropped, or a neighbour outside the graph is added last.
TEST(CheckGraph, ListsLongerThanABatchOfSearches)
{
    auto complete = [](Test_Graph& graph) {
        make_nodes(graph, 40);
        for (std::uint32_t u = 0; u < 40; ++u)
            for (std::uint32_t v = u + 1; v < 40; ++v)
                link(graph, u, v);
    };
    Test_Graph graph;
    complete(graph);
    check_graph(graph);
    EXPECT_EQ(graph[39]->size(), 39u);

    EXPECT_EXIT(
        {
            Test_Graph one_sided;
            complete(one_sided);
            one_sided[38]->pop_back();  // 38 no longer lists 39
            check_graph(one_sided);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "^reverse link doesn't exist\n$");
    EXPECT_EXIT(
        {
            Test_Graph foreign;
            Test_Node outsider;
            complete(foreign);
            foreign[39]->push_back(&outsider);
            check_graph(foreign);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "^target node is not in graph\n$");
}

TEST(CheckGraph, ValidGraphIsSortedByAddressAndOtherwiseUntouched)
{
    // 0 - 1 - 2 - 0 triangle, 3 isolated, 4 with a loop stored once.
    Test_Graph graph;
    make_nodes(graph, 5);
    link(graph, 0, 1);
    link(graph, 1, 2);
    link(graph, 2, 0);
    graph[4]->push_back(graph[4]);
    std::reverse(graph.begin(), graph.end());
    for (Test_Node* node : graph)
        std::reverse(node->begin(), node->end());
    graph[4]->forward_index = 77;
    graph[4]->triangles = 5;

    check_graph(graph);

    const Layout expected{{0, 1, 2, 3, 4}, {{1, 2}, {0, 2}, {0, 1}, {}, {4}}};
    EXPECT_EQ(layout_of(graph), expected);
    EXPECT_EQ(graph[0]->forward_index, 77u);
    EXPECT_EQ(graph[0]->triangles, 5u);
}

TEST(CheckGraph, EmptyAndSingleNodeGraphsPass)
{
    Test_Graph empty;
    check_graph(empty);
    EXPECT_TRUE(empty.empty());

    Test_Graph single;
    make_nodes(single, 1);
    check_graph(single);
    EXPECT_EQ(layout_of(single), (Layout{{0}, {{}}}));
}

// ---------------------------------------------------------------------------
// T_shuffle_graph

const gorvo::T_shuffle_graph<Test_Node, Test_Graph> shuffle_graph;

// Bytes of one 32-bit randomNumber draw that yields `value` for the bound
// `max`: only the top bits of the last byte count for the small bounds used
// here (max 1: bit 7; max 2: bits 7 and 6).
std::string draw(std::uint32_t max, std::uint32_t value)
{
    const int kept = max == 1 ? 1 : 2;
    return std::string(3, '\0') + static_cast<char>(value << (8 - kept));
}

class ShuffleGraph : public ::testing::Test {
protected:
    void TearDown() override { gorvo::globalRandomStream = nullptr; }

    // Installs the bytes as the random stream.
    void use_bytes(const std::string& bytes)
    {
        stream.str(bytes);
        stream.clear();
        gorvo::globalRandomStream = &stream;
    }

    // Every byte was used and nothing was read beyond them.
    void expect_all_bytes_used()
    {
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
    }

    std::stringstream stream;
};

TEST_F(ShuffleGraph, DrawsOverTheWholeRangeAndReshufflesTheListAtTheCurrentPosition)
{
    // Vector A, B; node draws 1 at position 0 and 0 at position 1 put B at
    // position 0 and then again at position 1, so B's list is shuffled twice
    // and A's never.  The lists hold arbitrary graph nodes: the shuffle reads
    // nothing but their order.
    Test_Graph graph;
    make_nodes(graph, 2);
    Test_Node* a = graph[0];
    Test_Node* b = graph[1];
    a->assign({a, b});
    b->assign({a, b});
    use_bytes(draw(1, 1) + draw(1, 1) + draw(1, 0) +  // [B, A]; B: [b,a] -> [a,b]
              draw(1, 0) + draw(1, 1) + draw(1, 1));  // [A, B]; B: [a,b] -> [b,a] -> [b,a]

    shuffle_graph(graph);

    EXPECT_EQ(layout_of(graph), (Layout{{0, 1}, {{0, 1}, {1, 0}}}));
    expect_all_bytes_used();
}

TEST_F(ShuffleGraph, FixedBytesGiveAKnownPermutationOfATriangle)
{
    Test_Graph graph;
    std::istringstream input("3 3\n0 1\n1 2\n2 0\n");
    Test_Reader::read(graph, input);
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
    // Lists as read: 0: [1, 2]; 1: [0, 2]; 2: [1, 0].  Node draws have bound
    // 2, so a draw of 3 is rejected and drawn again.
    use_bytes(draw(2, 3) + draw(2, 2) +    // position 0 <-> 2: [2, 1, 0]
              draw(1, 1) + draw(1, 1) +    // list of 2: [1, 0] -> [0, 1] -> [0, 1]
              draw(2, 0) +                 // position 1 <-> 0: [1, 2, 0]
              draw(1, 1) + draw(1, 0) +    // list of 2: [0, 1] -> [1, 0] -> [0, 1]
              draw(2, 1) +                 // position 2 <-> 1: [1, 0, 2]
              draw(1, 1) + draw(1, 0));    // list of 2: [0, 1] -> [1, 0] -> [0, 1]

    shuffle_graph(graph);

    EXPECT_EQ(layout_of(graph), (Layout{{1, 0, 2}, {{0, 2}, {1, 2}, {0, 1}}}));
    expect_all_bytes_used();
}

TEST_F(ShuffleGraph, BoundsOfZeroDrawNothing)
{
    // An empty stream ends the process on the first byte drawn, so each of
    // these shuffles shows that it drew none.
    use_bytes("");

    Test_Graph empty;
    shuffle_graph(empty);
    EXPECT_TRUE(empty.empty());

    Test_Graph single;  // one node, one node draw with bound 0
    make_nodes(single, 1);
    shuffle_graph(single);
    EXPECT_EQ(layout_of(single), (Layout{{0}, {{}}}));

    single[0]->push_back(single[0]);  // degree 1: one list draw with bound 0
    shuffle_graph(single);
    EXPECT_EQ(layout_of(single), (Layout{{0}, {{0}}}));

    EXPECT_TRUE(stream.good());
}

TEST_F(ShuffleGraph, SingleEdgeTakesTwoNodeDrawsAndNoListDraw)
{
    Test_Graph graph;
    make_nodes(graph, 2);
    link(graph, 0, 1);
    use_bytes(draw(1, 1) + draw(1, 1));  // [1, 0], then position 1 <-> 1

    shuffle_graph(graph);

    EXPECT_EQ(layout_of(graph), (Layout{{1, 0}, {{0}, {1}}}));
    expect_all_bytes_used();
}

}  // namespace
