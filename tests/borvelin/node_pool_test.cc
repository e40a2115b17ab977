// The node pool behind MyNode's allocation: distinct slots, freed slots
// handed out again, nodes made in a row lying in a row, and every block
// given back once the last node is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

#include "mygraph.h"
#include "node_pool.h"

using namespace borvelin;

namespace {

std::uintptr_t address(const MyNode* node) { return reinterpret_cast<std::uintptr_t>(node); }

// Every test starts and ends with no live node, so the pool holds no block.
class NodePool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MyNode_Pool::live(), 0u) << "a node outlived an earlier test";
        ASSERT_EQ(MyNode_Pool::reserved_bytes(), 0u);
    }
};

TEST_F(NodePool, GraphDestructionReturnsEveryBlock)
{
    {
        MyGraph graph;
        std::istringstream in("200000 2\n0 199999\n199999 1\n");
        Input::read(graph, in);
        EXPECT_EQ(MyNode_Pool::live(), 200000u);
        EXPECT_GE(MyNode_Pool::reserved_bytes(), 200000 * sizeof(MyNode));
        EXPECT_EQ(graph[199999]->size(), 2u);
    }
    EXPECT_EQ(MyNode_Pool::live(), 0u);
    EXPECT_EQ(MyNode_Pool::reserved_bytes(), 0u);
}

TEST_F(NodePool, NodesMadeInARowAreAdjacent)
{
    std::vector<MyNode*> nodes;
    for (int i = 0; i < 20000; ++i)
        nodes.push_back(new MyNode());
    // Only a change of block may break the row.
    int breaks = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i)
        if (address(nodes[i]) != address(nodes[i - 1]) + sizeof(MyNode))
            ++breaks;
    EXPECT_LE(breaks, 8);
    for (MyNode* node : nodes)
        delete node;
    EXPECT_EQ(MyNode_Pool::reserved_bytes(), 0u);
}

TEST_F(NodePool, FreedSlotsAreReusedAndNoSlotIsHandedOutTwice)
{
    std::vector<MyNode*> nodes;
    for (int i = 0; i < 5000; ++i) {
        nodes.push_back(new MyNode());
        nodes.back()->node_index = static_cast<std::uint32_t>(i);
        nodes.back()->push_back(nodes.front());
    }
    std::set<MyNode*> freed;
    for (std::size_t i = 0; i < nodes.size(); i += 2) {
        freed.insert(nodes[i]);
        delete nodes[i];
    }
    for (std::size_t i = 0; i < nodes.size(); i += 2) {
        nodes[i] = new MyNode();
        EXPECT_EQ(freed.count(nodes[i]), 1u) << "a new slot was cut while freed ones were waiting";
        freed.erase(nodes[i]);
        EXPECT_TRUE(nodes[i]->empty());
    }
    // The survivors kept their contents, and no two nodes overlap.
    for (std::size_t i = 1; i < nodes.size(); i += 2)
        EXPECT_EQ(nodes[i]->node_index, i);
    std::vector<std::uintptr_t> sorted;
    for (MyNode* node : nodes)
        sorted.push_back(address(node));
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE(sorted[i] - sorted[i - 1], sizeof(MyNode));
    for (MyNode* node : nodes)
        delete node;
    EXPECT_EQ(MyNode_Pool::live(), 0u);
    EXPECT_EQ(MyNode_Pool::reserved_bytes(), 0u);
}

}  // namespace
