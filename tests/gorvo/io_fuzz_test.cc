#include <gorvo/io.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <istream>
#include <random>
#include <string>
#include <vector>

#include "support/reference_reader.h"
#include "support/run_program.h"
#include "support/test_graph.h"

namespace {

// The reader against the plain operator>> reference on random texts, handed
// out in short pieces so that block boundaries fall anywhere.

// Numbers at the edges of the count and index types and of the eight-digit
// conversion, signs and leading zeros, and text that is no number.
constexpr std::array edge_tokens{"0", "1", "2", "3", "-0", "+1", "-1", "007", "+", "-", "x", "1x", "+-1",
                                 "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295",
                                 "4294967296", "-4294967295", "12345678", "123456789", "9999999999999999",
                                 "00000000000000000000002", "18446744073709551617"};
constexpr std::array blanks{" ", "\n", "\t", "\r\n", "\v", "\f", "  \n\t"};

// A node count, an edge count and indices, mostly small and valid so that
// graphs get built, with a fair share of the tokens above anywhere.
std::string random_text(std::mt19937& rng)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> edge_token(0, edge_tokens.size() - 1);
    std::uniform_int_distribution<std::size_t> blank(0, blanks.size() - 1);
    const int nodes = std::uniform_int_distribution<int>(0, 6)(rng);
    const int edges = std::uniform_int_distribution<int>(0, 8)(rng);
    std::string text;
    auto add = [&](const std::string& token) {
        text += token;
        text += blanks[blank(rng)];
    };
    auto number = [&](int value) {
        if (percent(rng) < 8)
            add(edge_tokens[edge_token(rng)]);
        else
            add(std::to_string(value));
    };
    number(nodes);
    number(edges);
    const int indices = 2 * edges + std::uniform_int_distribution<int>(-2, 2)(rng);
    for (int i = 0; i < indices; ++i)
        number(std::uniform_int_distribution<int>(0, nodes)(rng));
    if (percent(rng) < 30)
        text.pop_back();  // the last number ends the input
    return text;
}

// The lists as lines "node: neighbours", as both sides write them.
std::string list_text(const std::vector<std::vector<std::uint32_t>>& lists)
{
    std::string text;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        text += std::to_string(i) + ":";
        for (const std::uint32_t t : lists[i]) {
            text += ' ';
            text += std::to_string(t);
        }
        text += "\n";
    }
    return text;
}

TEST(ReadAgainstReference, RandomTextsInRandomPieces)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_text(rng);
        const std::size_t piece = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
        Read_Outcome expected;
        if (!reference_read(text, 256, expected))
            continue;
        // Errors end the process, so each reading runs in a child.
        const Run_Result run = run_in_child([&] {
            Piecewise_Source source(text.data(), text.size(), piece);
            std::istream is(&source);
            Test_Graph graph;
            Test_Reader::read(graph, is);
            for (std::uint32_t i = 0; i < graph.size(); ++i)
                graph[i]->node_index = i;
            std::vector<std::vector<std::uint32_t>> lists(graph.size());
            for (std::uint32_t i = 0; i < graph.size(); ++i)
                for (const Test_Node* neighbour : *graph[i])
                    lists[i].push_back(neighbour->node_index);
            std::cout << list_text(lists);
        });
        SCOPED_TRACE(::testing::PrintToString(text) + " in pieces of " + std::to_string(piece));
        ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
        EXPECT_EQ(run.status, expected.failed ? 1 : 0);
        EXPECT_EQ(run.err, expected.failed ? expected.message + "\n" : "");
        EXPECT_EQ(run.out, list_text(expected.lists));
        if (::testing::Test::HasFailure())
            break;
    }
}

}  // namespace
