// borvelin-index --binary: the graph of the text output, node for node and
// edge for edge, in the binary edge file format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gorvo/edge_file.h>

#include "support/files.h"
#include "support/locations.h"
#include "support/run_program.h"

namespace {

// The text form of an edge file held in `bytes`, or a note of what is wrong.
std::string as_text(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    gorvo::Edge_File_Header header;
    gorvo::Edge_File_Error error = gorvo::decode_edge_file_header({data, bytes.size()}, header);
    if (error == gorvo::Edge_File_Error::none)
        error = gorvo::check_edge_file_size(header, bytes.size());
    if (error != gorvo::Edge_File_Error::none)
        return gorvo::describe(error);
    std::string text = std::to_string(header.nodes) + " " + std::to_string(header.edges) + "\n";
    std::vector<std::uint32_t> pairs(2 * header.edges);
    if (!pairs.empty())
        std::memcpy(pairs.data(), data + gorvo::edge_file_header_bytes, 8 * header.edges);
    for (std::size_t i = 0; i < pairs.size(); i += 2)
        text += std::to_string(pairs[i]) + " " + std::to_string(pairs[i + 1]) + "\n";
    return text;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ConverterBinary : public ::testing::TestWithParam<Case> {};

TEST_P(ConverterBinary, HoldsTheGraphOfTheTextOutput)
{
    const Case& c = GetParam();
    std::vector<std::string> argv = {borvelin_index_binary()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const Run_Result text = run_program(argv, c.input);
    argv.push_back("--binary");
    const Run_Result binary = run_program(argv, c.input);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(as_text(binary.out), text.out);
    EXPECT_EQ(binary.err, text.err);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConverterBinary,
    ::testing::Values(
        // Labels numbered in order of appearance, after a column header that
        // is left out.
        Case{"LabelsAfterHeader", "source target\nb a\na 007\n7 b\nx b\n"},
        // An indexed graph keeps its indices and its isolated nodes.
        Case{"IndexedKeepsIsolatedNodes", "6 3\n5 0\n2 3\n0 2\n", {"--indexed"}},
        Case{"IndexedGuessed", "6 3\n5 0\n2 3\n0 2\n"},
        Case{"MatrixMarket", "%%MatrixMarket matrix coordinate pattern symmetric\n4 4 3\n2 1\n3 1\n4 3\n"},
        Case{"Empty", ""}));

// A labelled graph converted once to text and once to binary: borvelin on
// the text, borvelin-compact on the text and on the binary file (from a file
// and from a pipe) write the same table.
//
//   ann - bob - cid     a triangle with a tail and a hub:
//     \   |   /         ann, bob, cid, dan pairwise joined but ann-cid,
//       dan - eve       eve hanging off dan
TEST(ConverterBinaryOptions, CompactTableMatchesTheTextPath)
{
    const std::string labelled = "source,target\nann,bob\nbob,cid\nann,dan\nbob,dan\ncid,dan\ndan,eve\nbob,ann\n";
    const Run_Result text = run_program({borvelin_index_binary(), "-q"}, labelled);
    const Run_Result binary = run_program({borvelin_index_binary(), "-q", "-b"}, labelled);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(binary.status, 0) << binary.err;
    const Temp_File file;
    std::ofstream(file.path, std::ios::binary) << binary.out;

    const Run_Result reference = run_program({borvelin_binary()}, text.out);
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_NE(reference.out, "");
    const Run_Result from_text = run_program({borvelin_compact_binary(), "-t", "2"}, text.out);
    const Run_Result from_file = run_program({borvelin_compact_binary(), "-t", "2", file.path}, "");
    const Run_Result from_pipe = run_program({borvelin_compact_binary(), "-t", "2"}, binary.out);
    for (const Run_Result* r : {&from_text, &from_file, &from_pipe}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out, reference.out);
    }
}

TEST(ConverterBinaryOptions, RefusedWithRelabel)
{
    const Run_Result r = run_program({borvelin_index_binary(), "--relabel", "map", "-b"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--relabel takes no other option"), std::string::npos) << r.err;
}

}  // namespace
