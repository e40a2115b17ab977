/*
 * Checks which graphs the reader builds from given texts, in what list order, and with which
 * message it ends the process on input it refuses. Accepted texts mostly go through read_graph,
 * which turns neighbour pointers into positions so that the result compares with plain expected
 * lists. Refused texts go through the same helper inside EXPECT_EXIT, because a read error
 * terminates the process and would take the test program with it. The later tests generate or pad
 * their texts to cover long edge lists, list capacity and numbers cut by a block boundary.
 */
#include <gorvo/io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <istream>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_reader.h"
#include "support/run_program.h"
#include "support/test_graph.h"

namespace {

// Each node's list as positions in the node vector, by node position.
using Adjacency = std::vector<std::vector<std::uint32_t>>;

// Order counts in the result: lists keep the order in which the reader filled them, and comparing
// two Adjacency values compares that order too. A read error does not return from here but ends
// the process.
Adjacency read_graph(const std::string& text)
{
    Test_Graph graph;
    std::istringstream input(text);
    Test_Reader::read(graph, input);
    Adjacency adjacency;
    for (const Test_Node* node : graph) {
        std::vector<std::uint32_t> list;
        // The position comes from a linear search for the pointer, so it does not depend on any
        // index stored in the node. A pointer outside the graph would show up as graph.size().
        for (const Test_Node* neighbour : *node)
            list.push_back(static_cast<std::uint32_t>(
                std::find(graph.begin(), graph.end(), neighbour) - graph.begin()));
        adjacency.push_back(list);
    }
    return adjacency;
}

struct Read_Case {
    const char* name;
    // A std::string rather than a C string, since one case holds a NUL byte and passes its length
    // explicitly to keep what follows it.
    std::string input;
    Adjacency expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Read_Case.
void PrintTo(const Read_Case& c, std::ostream* os) { *os << c.name; }

class ReadGraph : public ::testing::TestWithParam<Read_Case> {};

// Runs in the test process itself, so an input that makes the reader exit belongs in ReadError
// instead.
TEST_P(ReadGraph, BuildsTheGraph) { EXPECT_EQ(read_graph(GetParam().input), GetParam().expected); }

// The triangle 0 - 1 - 2 - 0, with the source's list extended first.
const Adjacency triangle{{1, 2}, {0, 2}, {1, 0}};

// An unreadable node count gives an empty graph and an unreadable edge count leaves the nodes
// isolated; neither is an error. Indices wrap modulo 2^32, so -4294967295 is 1. In the last case
// the loop 1 1 enters list 1 twice, then 0 1 and 1 0 add two entries to both lists, giving {1, 1}
// and {1, 1, 0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadGraph,
    ::testing::Values(
        Read_Case{"one_edge_per_line", "3 3\n0 1\n1 2\n2 0\n", triangle},
        Read_Case{"all_on_one_line", "3 3 0 1 1 2 2 0", triangle},
        Read_Case{"every_classic_blank", "\t3\v3\f\r\n0  1\n\n\t1\r\n2 \f 2 \v0\n\n", triangle},
        Read_Case{"signs_and_leading_zeros", "+003 03 -0 +01 001 0002 2 -000", triangle},
        Read_Case{"empty_input", "", {}},
        Read_Case{"only_blanks", " \n\t ", {}},
        Read_Case{"node_count_alone", "5", {{}, {}, {}, {}, {}}},
        Read_Case{"first_number_not_a_number", "x 3 0 1", {}},
        Read_Case{"edge_count_not_a_number", "3 - 0 1", {{}, {}, {}}},
        Read_Case{"node_count_above_int32", "2147483648 1 0 0", {}},
        Read_Case{"edge_count_above_int32", "2 2147483648 0 1", {{}, {}}},
        Read_Case{"edge_count_below_int32", "2 -2147483649 0 1", {{}, {}}},
        Read_Case{"edge_count_zero", "2 0 0 1", {{}, {}}},
        Read_Case{"target_last_without_newline", "2 1 0 1", {{1}, {0}}},
        Read_Case{"digits_end_at_a_letter", "2 1 1 0x", {{1}, {0}}},
        Read_Case{"numbers_after_the_last_pair_unused", "2 1 0 1\n9 9 9", {{1}, {0}}},
        Read_Case{"negative_index_wraps", "2 1 0 -4294967295", {{1}, {0}}},
        Read_Case{"nul_ends_a_number", std::string("2 1 0 1\0 7", 10), {{1}, {0}}},
        Read_Case{"loop_and_repeated_edge_accepted", "2 3 1 1 0 1 1 0", {{1, 1}, {1, 1, 0, 0}}}),
    [](const ::testing::TestParamInfo<Read_Case>& param) { return std::string(param.param.name); });

struct Error_Case {
    const char* name;
    std::string input;
    // Used as part of a regular expression, so special characters in a new message need escaping.
    const char* message;
};

void PrintTo(const Error_Case& c, std::ostream* os) { *os << c.name; }

class ReadError : public ::testing::TestWithParam<Error_Case> {};

TEST_P(ReadError, EndsWithItsMessage)
{
    // The read runs in a child process. The anchors make the message the whole of the standard
    // error output, so extra text before or after it fails the test.
    EXPECT_EXIT(read_graph(GetParam().input), ::testing::ExitedWithCode(1),
                std::string("^") + GetParam().message + "\n$");
}

// The input "2 1 7 x" reports 7, which shows that a source is checked before its target is parsed.
// A source that ends the input without a newline is an error, while ReadGraph accepts a target in
// that place. Edge counts of -1 and 2147483647 both read on until the pairs run out, so the
// message is about the end of input and not about memory.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadError,
    ::testing::Values(
        Error_Case{"target_equal_to_node_count", "2 1 0 2\n", "read error 2"},
        Error_Case{"target_beyond_node_count", "2 1 0 5\n", "read error 5"},
        Error_Case{"source_beyond_before_target_read", "2 1 7 x\n", "read error 7"},
        Error_Case{"minus_one_index", "2 1 -1 0\n", "read error 4294967295"},
        Error_Case{"input_ends_before_a_source", "2 2 0 1\n", "EOF read error "},
        Error_Case{"source_last_without_newline", "2 1 0", "EOF read error "},
        Error_Case{"negative_edge_count_reads_to_the_end", "2 -1 0 1 1 0\n", "EOF read error "},
        Error_Case{"edge_count_beyond_memory_reads_to_the_end", "2 2147483647 0 1 1 0\n", "EOF read error "},
        Error_Case{"source_not_a_number", "2 1 x 0\n", "EOF read error "},
        Error_Case{"target_not_a_number", "2 1 0 x\n", "EOF read error "},
        Error_Case{"target_missing_at_the_end", "2 1 0 \n", "EOF read error "},
        Error_Case{"index_above_uint32", "2 1 0 4294967296\n", "EOF read error "},
        Error_Case{"nul_instead_of_a_target", std::string("2 1 0 \0 1", 9), "EOF read error "},
        Error_Case{"negative_node_count", "-3 0\n", "invalid node count -3"},
        Error_Case{"node_count_beyond_memory", "2147483647 0\n",
                   "node count 2147483647 is too large for the available memory"}),
    [](const ::testing::TestParamInfo<Error_Case>& param) { return std::string(param.param.name); });

// The index in the message is the value as read, so an index beyond a
// one-node graph shows how numbers of every length are converted.
struct Digits_Case {
    const char* text;
    const char* value;
};

void PrintTo(const Digits_Case& c, std::ostream* os) { *os << c.text; }

class ReadDigits : public ::testing::TestWithParam<Digits_Case> {};

TEST_P(ReadDigits, ValueAsRead)
{
    // Source 0 is valid in a one-node graph, so the target is what gets reported. Its value must
    // lie between 1 and 4294967295: 0 would be accepted, and anything larger gives the EOF
    // message.
    EXPECT_EXIT(read_graph(std::string("1 1 0 ") + GetParam().text + "\n"), ::testing::ExitedWithCode(1),
                std::string("^read error ") + GetParam().value + "\n$");
}

// Leading zeros lengthen a text without changing its value, and the zeros inside 3050709 must
// survive the conversion. The last case wraps: 2^32 - 4294967294 = 2.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadDigits,
    ::testing::Values(Digits_Case{"7", "7"}, Digits_Case{"42", "42"}, Digits_Case{"613", "613"},
                      Digits_Case{"5809", "5809"}, Digits_Case{"12345", "12345"}, Digits_Case{"987654", "987654"},
                      Digits_Case{"1234567", "1234567"}, Digits_Case{"87654321", "87654321"},
                      Digits_Case{"123456789", "123456789"}, Digits_Case{"4294967295", "4294967295"},
                      Digits_Case{"0000000003050709", "3050709"}, Digits_Case{"00000000000000042", "42"},
                      Digits_Case{"-4294967294", "2"}));

// A number ends at the first byte that is not a digit, whichever it is:
// the neighbours of the digits' range, a byte above 0x7f, and an end that
// falls just after eight digits.
INSTANTIATE_TEST_SUITE_P(
    Ends, ReadDigits,
    ::testing::Values(Digits_Case{"123:", "123"}, Digits_Case{"45/", "45"}, Digits_Case{"6\xB0", "6"},
                      Digits_Case{"1234567\x80", "1234567"}, Digits_Case{"12345678:", "12345678"},
                      Digits_Case{"4294967295/", "4294967295"}));

TEST(ReadEdges, ManyEnterInInputOrder)
{
    // Enough edges, loops and repeats included, to fill the reader's
    // internal batches several times over.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> node(0, 19);
    const std::uint32_t edges = 333;
    std::string text = "20 " + std::to_string(edges) + "\n";
    Adjacency expected(20);
    for (std::uint32_t i = 0; i < edges; ++i) {
        const std::uint32_t s = node(rng);
        const std::uint32_t t = node(rng);
        text += std::to_string(s) + " " + std::to_string(t) + "\n";
        // For a loop s equals t, so both lines append to the same list and the node appears there
        // twice, as the reader stores it.
        expected[s].push_back(t);
        expected[t].push_back(s);
    }
    EXPECT_EQ(read_graph(text), expected);
}

TEST(ReadEdges, ListsAreReservedAtTheirFinalLength)
{
    Test_Graph graph;
    std::istringstream input("4 5\n0 1\n1 2\n2 0\n0 3\n3 3\n");
    Test_Reader::read(graph, input);
    // Node 3 has three entries: one from 0 3 and two from its loop 3 3. The lengths add up to 10,
    // twice the five edges.
    const std::size_t expected[] = {3, 2, 2, 3};
    for (std::size_t i = 0; i < graph.size(); ++i) {
        EXPECT_EQ(graph[i]->size(), expected[i]) << "node " << i;
        // Lists grown by push_back alone can end with spare room, such as capacity 4 for three
        // entries, so equality shows that the final length was known beforehand.
        EXPECT_EQ(graph[i]->capacity(), expected[i]) << "node " << i;
    }
}

// The reader takes its input in blocks of this many bytes.
constexpr std::size_t block = std::size_t{1} << 20;

// `head`, then blanks, then `tail` placed so that the block boundary falls
// `split` bytes into it.
std::string straddling(const std::string& head, const std::string& tail, std::size_t split)
{
    std::string text = head;
    // With split 3 the text is padded to three bytes short of a block, so the first three bytes of
    // tail end that block and the rest open the next. The head must fit in block - split bytes, or
    // resize would cut it.
    text.resize(block - split, ' ');
    return text + tail;
}

TEST(ReadBlocks, NumbersAndSignsSplitAtTheBlockBoundary)
{
    // -4294967195 wraps to 101.
    const std::string tail = "+123\n-4294967195\n";
    Adjacency expected(200);
    expected[123] = {101};
    expected[101] = {123};
    // Split 0 starts the tail in the second block, split 1 leaves the plus sign alone at the end
    // of the first, split 6 does the same to the minus sign, and the last split ends the input on
    // the boundary.
    for (std::size_t split = 0; split <= tail.size(); ++split) {
        SCOPED_TRACE("split " + std::to_string(split));
        EXPECT_EQ(read_graph(straddling("200 1", tail, split)), expected);
    }
}

TEST(ReadBlocks, LongNumbersSplitAtTheBlockBoundary)
{
    // Counts of 22 and 11 digits, leading zeros included.
    const std::string text = "+0000000000000000000003 00000000002\n0 1\n1 2\n";
    const Adjacency expected{{1}, {0, 2}, {1}};
    // The two counts with their sign, blank and newline take 23 + 1 + 11 + 1 = 36 bytes, so the
    // boundary passes through every position in them.
    for (std::size_t split = 0; split <= 36; ++split) {
        SCOPED_TRACE("split " + std::to_string(split));
        EXPECT_EQ(read_graph(straddling("", text, split)), expected);
    }
}

TEST(ReadBlocks, InputEndingExactlyAtTheBoundary)
{
    // A target that ends the input exactly at the end of a block is read;
    // a source there is a premature end.
    const std::string pair = "2 1 0 1";
    // The padding leaves room for exactly the seven bytes of pair, so the input is one full block
    // and the final digit is its last byte.
    std::string text(block - pair.size(), ' ');
    EXPECT_EQ(read_graph(text + pair), (Adjacency{{1}, {0}}));
    // The 5 is the length of "2 1 0", which makes this input exactly one block as well.
    EXPECT_EXIT(read_graph(std::string(block - 5, ' ') + "2 1 0"), ::testing::ExitedWithCode(1),
                "^EOF read error \n$");
}

}  // namespace
