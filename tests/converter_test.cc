// End-to-end cases of borvelin-index: real bytes in, standard output,
// standard error and exit status compared whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "run_program.h"

namespace {

const std::string index_binary = BORVELIN_INDEX_BINARY;

std::string summary(int lines, int nodes, int edges, int loops, int repeats)
{
    return "# borvelin-index: " + std::to_string(lines) + " lines, " + std::to_string(nodes) + " nodes, " +
           std::to_string(edges) + " edges, " + std::to_string(loops) + " loops, " + std::to_string(repeats) +
           " repeats\n";
}

struct Case {
    const char* name;
    std::string input;
    std::string out;  // expected standard output; empty after an error
    std::string err;  // expected standard error
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Converter : public ::testing::TestWithParam<Case> {};

TEST_P(Converter, WritesIndexedGraph)
{
    const Case& c = GetParam();
    const Run_Result r = run_program({index_binary}, c.input);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string mm_symmetric = "%%MatrixMarket matrix coordinate pattern symmetric\n";
const std::string mm_general = "%%MatrixMarket matrix coordinate real general\n";

INSTANTIATE_TEST_SUITE_P(
    Text, Converter,
    ::testing::Values(
        // Comments of both kinds, blank lines, tabs, blanks and CRLF line ends.
        Case{"comments", "# Nodes: 3\n% also a comment\n\n  # indented\n0\t1\r\n1 \t 2\r\n",
             "3 2\n0 1\n1 2\n", summary(6, 3, 2, 0, 0), 0},
        // Commas separate fields; a weight or timestamp column is ignored.
        Case{"commas_and_extra_columns", "10,20,0.5\n20,30,7,1999-01-01\n", "3 2\n0 1\n1 2\n",
             summary(2, 3, 2, 0, 0), 0},
        // Labels are tokens: 7, 007 and x7 are three nodes (a triangle).
        Case{"labels_are_tokens", "7 007\n007 x7\nx7 7\n", "3 3\n0 1\n1 2\n2 0\n", summary(3, 3, 3, 0, 0), 0},
        // Node ids far apart get consecutive indices in order of appearance.
        Case{"first_appearance_order", "900000000000 5\n5 42\n42 900000000000\n", "3 3\n0 1\n1 2\n2 0\n",
             summary(3, 3, 3, 0, 0), 0},
        // Small numbers are looked up in an array, numbers far beyond the
        // node count in a hash table; a number keeps its node either way.
        Case{"small_and_large_numbers", "1 2\n2 900000000000\n900000000000 70000\n70000 1\n2 70000\n70000 2\n",
             "4 5\n0 1\n1 2\n2 3\n3 0\n1 3\n", summary(6, 4, 5, 0, 1), 0},
        // Both directions and exact repeats drop to one edge, kept in its
        // first direction; loops go, but a node seen only in a loop stays.
        Case{"repeats_and_loops", "2 1\n1 2\n3 3\n2 1\n1 4\n4 1\n", "4 2\n0 1\n1 3\n", summary(6, 4, 2, 1, 3), 0},
        // A non-numeric first line followed by numeric ones is a header.
        Case{"header_skipped", "# c\nFromNodeId\tToNodeId\n5 6\n6 7\n", "3 2\n0 1\n1 2\n",
             summary(4, 3, 2, 0, 0) + "# borvelin-index: line 2 taken for a column header and skipped\n", 0},
        // ...but not when the data is made of words as well.
        Case{"words_not_header", "alice bob\nbob carol\n", "3 2\n0 1\n1 2\n", summary(2, 3, 2, 0, 0), 0},
        Case{"single_word_line_is_edge", "src dst\n", "2 1\n0 1\n", summary(1, 2, 1, 0, 0), 0},
        Case{"last_line_without_newline", "1 2\n2 3", "3 2\n0 1\n1 2\n", summary(2, 3, 2, 0, 0), 0},
        Case{"empty", "", "0 0\n", summary(0, 0, 0, 0, 0), 0},
        Case{"one_label", "1 2\n3\n", "", "borvelin-index: line 2: expected two node labels, found one\n", 1},
        Case{"one_label_with_comma", "1 2\n# x\n3,\n", "",
             "borvelin-index: line 3: expected two node labels, found one\n", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MatrixMarket, Converter,
    ::testing::Values(
        // Entry (i, j) is the edge i-1 j-1; row 5 has no entry but is a node;
        // the diagonal entry is a loop.
        Case{"symmetric_pattern", mm_symmetric + "% comment\n%\n5 5 4\n2 1\n3 1\n3 2\n4 4\n",
             "5 3\n1 0\n2 0\n2 1\n", summary(8, 5, 3, 1, 0), 0},
        // A general matrix lists both directions; values are ignored.
        Case{"general_real", mm_general + "3 3 4\n1 2 0.5\n2 1 0.5\n2 3 1e3\n3 2 -1\n", "3 2\n0 1\n1 2\n",
             summary(6, 3, 2, 0, 2), 0},
        Case{"case_insensitive_header", "%%MatrixMarket Matrix Coordinate Integer Skew-Symmetric\n2 2 1\n2 1 -4\n",
             "2 1\n1 0\n", summary(3, 2, 1, 0, 0), 0},
        Case{"array_format", "%%MatrixMarket matrix array real general\n2 2\n1\n0\n0\n1\n", "",
             "borvelin-index: line 1: unsupported Matrix Market format 'array', expected 'coordinate'\n", 1},
        Case{"unknown_symmetry", "%%MatrixMarket matrix coordinate real upper\n", "",
             "borvelin-index: line 1: unknown Matrix Market symmetry 'upper'\n", 1},
        Case{"not_square", mm_general + "% c\n3 4 1\n1 2\n", "",
             "borvelin-index: line 3: the matrix is not square (3 rows, 4 columns)\n", 1},
        Case{"bad_size_line", mm_general + "3 3\n", "",
             "borvelin-index: line 2: expected the size line 'rows columns entries'\n", 1},
        Case{"row_out_of_range", mm_general + "3 3 2\n1 2 1\n4 1 1\n", "",
             "borvelin-index: line 4: row '4' is not a number from 1 to 3\n", 1},
        Case{"column_zero", mm_symmetric + "3 3 1\n2 0\n", "",
             "borvelin-index: line 3: column '0' is not a number from 1 to 3\n", 1},
        Case{"column_not_a_number", mm_symmetric + "3 3 1\n2 x\n", "",
             "borvelin-index: line 3: column 'x' is not a number from 1 to 3\n", 1},
        Case{"too_many_entries", mm_symmetric + "3 3 1\n2 1\n3 1\n", "",
             "borvelin-index: line 4: more entries than the 1 announced\n", 1},
        Case{"too_few_entries", mm_symmetric + "3 3 3\n2 1\n3 1\n", "",
             "borvelin-index: input ends after 2 of the 3 announced entries\n", 1},
        Case{"no_size_line", mm_symmetric + "% only comments\n", "",
             "borvelin-index: input ends before the Matrix Market size line\n", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A temporary file that is removed at the end of the test.
struct Temp_File {
    std::string path;
    Temp_File()
    {
        char name[] = "/tmp/borvelin-index-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~Temp_File() { std::remove(path.c_str()); }
    std::string read() const
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(ConverterFiles, MapFileListsLabelsInIndexOrder)
{
    const Temp_File map;
    for (const std::string option : {"-m", "--map"}) {
        const Run_Result r = run_program({index_binary, option, map.path}, "b a\na 007\n7 b\n");
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "4 3\n0 1\n1 2\n3 0\n");
        EXPECT_EQ(map.read(), "b 0\na 1\n007 2\n7 3\n");
    }
}

TEST(ConverterFiles, ReadsNamedInputFile)
{
    const Temp_File input;
    std::ofstream(input.path) << "# from a file\n1 2\n";
    const Run_Result r = run_program({index_binary, input.path}, "9 9\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2 1\n0 1\n");
}

TEST(ConverterFiles, ErrorsLeaveOutputsUntouched)
{
    const Temp_File map;
    std::ofstream(map.path) << "old\n";
    const Run_Result bad_line = run_program({index_binary, "-m", map.path}, "1 2\nx\n");
    EXPECT_EQ(bad_line.status, 1);
    EXPECT_EQ(bad_line.out, "");
    EXPECT_EQ(map.read(), "old\n");

    const Run_Result missing = run_program({index_binary, "/nonexistent/graph.txt"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "borvelin-index: cannot open /nonexistent/graph.txt: No such file or directory\n");

    const Run_Result option = run_program({index_binary, "-x"}, "");
    EXPECT_EQ(option.status, 1);
    EXPECT_EQ(option.out, "");
    EXPECT_EQ(option.err, "borvelin-index: unknown option -x\nusage: borvelin-index [-m MAPFILE] [FILE]\n");

    const Run_Result full = run_program({index_binary}, "1 2\n", Run_Options{"/dev/full", 0});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "borvelin-index: cannot write the graph to standard output\n");
}

// Lines cross the boundaries of the reader's blocks, and a label longer than
// a block makes it grow; every edge must survive with its labels intact.
TEST(ConverterFiles, LongInputsAndLongLabels)
{
    constexpr int n = 1000000;
    std::string input;
    std::string expected = std::to_string(n) + " " + std::to_string(n - 1) + "\n";
    for (int i = 0; i + 1 < n; ++i) {
        input += std::to_string(i) + " " + std::to_string(i + 1) + " 1.5\n";
        expected += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
    }
    Run_Result r = run_program({index_binary}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == expected) << "output differs, " << r.out.size() << " bytes";
    EXPECT_EQ(r.err, summary(n - 1, n, n - 1, 0, 0));

    const std::string long_label(9 << 20, 'z');
    r = run_program({index_binary}, "a b\n" + long_label + " a\nb " + long_label + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 3\n0 1\n2 0\n1 2\n");
}

TEST(ListTrianglesExample, PrintsEveryTriangleOnce)
{
    // 0 - 1 - 3 - 4      two triangles sharing the edge 1 2,
    //  \  | /            and a pendant node 4
    //    2
    const Run_Result r = run_program({LIST_TRIANGLES_BINARY}, "5 6\n0 1\n1 2\n2 0\n1 3\n3 2\n3 4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 1 2\n1 2 3\n");
    EXPECT_EQ(r.err, "# 2 triangles\n");

    const Run_Result repeated = run_program({LIST_TRIANGLES_BINARY}, "2 2\n0 1\n1 0\n");
    EXPECT_EQ(repeated.status, 1);
    EXPECT_EQ(repeated.out, "");
    EXPECT_EQ(repeated.err, "multi edge occurence\n");
}

}  // namespace
