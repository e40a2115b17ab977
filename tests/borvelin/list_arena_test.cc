// The list arena behind MyNode's lists and forward arrays: aligned blocks
// that never overlap, freed blocks handed out again by exact size, large
// blocks left to the heap, and every region given back once the last block
// is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "list_arena.h"
#include "mygraph.h"

using namespace borvelin;

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Every test starts and ends with no live block, so the arena holds no
// region.
class ListArena : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(List_Arena::live(), 0u) << "a list outlived an earlier test";
        ASSERT_EQ(List_Arena::reserved_bytes(), 0u);
    }
};

// Blocks of random sizes (0 to 4 KiB, odd sizes included), some freed and
// asked for again: each is 8-aligned, none overlaps another live block, and
// each keeps the bytes written into it.
TEST_F(ListArena, BlocksAreAlignedDisjointAndKeepTheirContents)
{
    std::mt19937 random(7);
    struct Block {
        unsigned char* base;
        std::size_t bytes;
        unsigned char fill;
    };
    std::vector<Block> blocks;
    auto make = [&] {
        const std::size_t bytes = random() % (List_Arena::largest_block + 1);
        auto* base = static_cast<unsigned char*>(List_Arena::allocate(bytes));
        const auto fill = static_cast<unsigned char>(random());
        std::fill_n(base, bytes, fill);
        return Block{base, bytes, fill};
    };
    for (int i = 0; i < 20000; ++i)
        blocks.push_back(make());
    for (std::size_t i = 0; i < blocks.size(); i += 3) {
        List_Arena::release(blocks[i].base, blocks[i].bytes);
        blocks[i] = make();
    }

    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.base < b.base; });
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(address(blocks[i].base) % 8, 0u);
        if (i > 0) {
            EXPECT_GE(address(blocks[i].base), address(blocks[i - 1].base) + std::max<std::size_t>(blocks[i - 1].bytes, 1));
        }
        EXPECT_EQ(std::count(blocks[i].base, blocks[i].base + blocks[i].bytes, blocks[i].fill),
                  static_cast<std::ptrdiff_t>(blocks[i].bytes));
    }
    for (const Block& block : blocks)
        List_Arena::release(block.base, block.bytes);
    EXPECT_EQ(List_Arena::live(), 0u);
    EXPECT_EQ(List_Arena::reserved_bytes(), 0u);
}

TEST_F(ListArena, FreedBlocksAreReusedByTheirSizeOnly)
{
    void* keep = List_Arena::allocate(8);  // holds the regions throughout
    void* a = List_Arena::allocate(40);
    void* b = List_Arena::allocate(96);
    List_Arena::release(a, 40);
    List_Arena::release(b, 96);
    void* other = List_Arena::allocate(48);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    EXPECT_EQ(List_Arena::allocate(96), b);
    EXPECT_EQ(List_Arena::allocate(36), a) << "36 bytes take the 40-byte size";
    for (auto [block, bytes] : {std::pair{keep, 8}, {other, 48}, {a, 40}, {b, 96}})
        List_Arena::release(block, static_cast<std::size_t>(bytes));
    EXPECT_EQ(List_Arena::reserved_bytes(), 0u);
}

TEST_F(ListArena, BlocksAboveFourKibibytesComeFromTheHeap)
{
    void* small = List_Arena::allocate(List_Arena::largest_block);
    const std::size_t reserved = List_Arena::reserved_bytes();
    void* large = List_Arena::allocate(List_Arena::largest_block + 1);
    EXPECT_EQ(List_Arena::live(), 1u);
    EXPECT_EQ(List_Arena::reserved_bytes(), reserved);
    List_Arena::release(large, List_Arena::largest_block + 1);
    List_Arena::release(small, List_Arena::largest_block);
    EXPECT_EQ(List_Arena::reserved_bytes(), 0u);
}

// A graph read, checked and computed on keeps all its lists in the arena
// (high-degree ones aside) and gives every region back when destroyed.
TEST_F(ListArena, GraphDestructionReturnsEveryRegion)
{
    {
        MyGraph graph;
        // A star of 600 leaves (the centre's list is 4800 bytes) and a path.
        std::ostringstream text;
        text << "1000 " << 600 + 399 << "\n";
        for (int leaf = 1; leaf <= 600; ++leaf)
            text << "0 " << leaf << "\n";
        for (int v = 600; v < 999; ++v)
            text << v << ' ' << v + 1 << "\n";
        std::istringstream in(text.str());
        Input::read(graph, in);
        EXPECT_EQ(List_Arena::live(), 999u);
        EXPECT_EQ(graph[0]->size(), 600u);
        EXPECT_EQ(graph[600]->size(), 2u);
        gorvo::T_triangle_properties<MyNode, MyGraph> algo;
        algo.run(graph);
        EXPECT_EQ(algo.triangles(), 0);
        EXPECT_GT(List_Arena::live(), 999u) << "the forward arrays take blocks too";
    }
    EXPECT_EQ(List_Arena::live(), 0u);
    EXPECT_EQ(List_Arena::reserved_bytes(), 0u);
}

}  // namespace
