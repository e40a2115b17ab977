// End-to-end cases of borvelin-index: real bytes in, standard output,
// standard error and exit status compared whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/gzip.h"
#include "support/locations.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

const std::string index_binary = borvelin_index_binary();

// What the converter says it did with the first data line.
std::string note(const std::string& text) { return "# borvelin-index: " + text + "\n"; }
std::string edge_note(int line, const std::string& text)
{
    return note("line " + std::to_string(line) + " '" + text + "' read as an edge");
}

// `skipped` lists the lines that gave no edge, by kind ("1 header, 2 comment").
std::string summary(int lines, int nodes, int edges, int loops, int repeats, const std::string& skipped = "")
{
    return "# borvelin-index: " + std::to_string(lines) + " lines, " + std::to_string(nodes) + " nodes, " +
           std::to_string(edges) + " edges, " + std::to_string(loops) + " loops, " + std::to_string(repeats) +
           " repeats" + (skipped.empty() ? "" : "; lines skipped: " + skipped) + "\n";
}
std::string warning(const std::string& text) { return "borvelin-index: warning: " + text + "\n"; }

// The label map's first line.
const std::string map_header = "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)\n";

struct Case {
    const char* name;
    std::string input;
    std::string out;  // expected standard output; empty after an error
    std::string err;  // expected standard error
    int status;
    std::vector<std::string> options = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Converter : public ::testing::TestWithParam<Case> {};

TEST_P(Converter, WritesIndexedGraph)
{
    const Case& c = GetParam();
    std::vector<std::string> argv = {index_binary};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const Run_Result r = run_program(argv, c.input);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string mm_symmetric = "%%MatrixMarket matrix coordinate pattern symmetric\n";
const std::string mm_general = "%%MatrixMarket matrix coordinate real general\n";
const std::string mm_note = note("line 1 read as a Matrix Market header");

INSTANTIATE_TEST_SUITE_P(
    Text, Converter,
    ::testing::Values(
        // Comments of both kinds, blank lines, tabs, blanks and CRLF line ends.
        Case{"comments", "# Nodes: 3\n% also a comment\n\n  # indented\n0\t1\r\n1 \t 2\r\n",
             "3 2\n0 1\n1 2\n", edge_note(5, "0\t1") + summary(6, 3, 2, 0, 0, "3 comment, 1 blank"), 0},
        // Commas separate fields; a weight or timestamp column is ignored.
        Case{"commas_and_extra_columns", "10,20,0.5\n20,30,7,1999-01-01\n", "3 2\n0 1\n1 2\n",
             edge_note(1, "10,20,0.5") + summary(2, 3, 2, 0, 0), 0},
        // Labels are tokens: 7, 007 and x7 are three nodes (a triangle).
        Case{"labels_are_tokens", "7 007\n007 x7\nx7 7\n", "3 3\n0 1\n1 2\n2 0\n",
             edge_note(1, "7 007") + summary(3, 3, 3, 0, 0), 0},
        // Node ids far apart get consecutive indices in order of appearance.
        Case{"first_appearance_order", "900000000000 5\n5 42\n42 900000000000\n", "3 3\n0 1\n1 2\n2 0\n",
             edge_note(1, "900000000000 5") + summary(3, 3, 3, 0, 0), 0},
        // Small numbers are looked up in an array, numbers far beyond the
        // node count in a hash table; a number keeps its node either way.
        Case{"small_and_large_numbers", "1 2\n2 900000000000\n900000000000 70000\n70000 1\n2 70000\n70000 2\n",
             "4 5\n0 1\n1 2\n2 3\n3 0\n1 3\n", edge_note(1, "1 2") + summary(6, 4, 5, 0, 1), 0},
        // Both directions and exact repeats drop to one edge, kept in its
        // first direction; loops go, but a node seen only in a loop stays.
        Case{"repeats_and_loops", "2 1\n1 2\n3 3\n2 1\n1 4\n4 1\n", "4 2\n0 1\n1 3\n",
             edge_note(1, "2 1") + summary(6, 4, 2, 1, 3), 0},
        Case{"last_line_without_newline", "1 2\n2 3", "3 2\n0 1\n1 2\n", edge_note(1, "1 2") + summary(2, 3, 2, 0, 0),
             0},
        // A graph without nodes is written, but not without a word, even when quiet.
        Case{"empty", "", "0 0\n", warning("the input is empty"), 0, {"-q"}},
        Case{"comments_only", "# nothing\n\n", "0 0\n",
             warning("the input has no edge lines, only comments and blank lines (2 lines)") +
                 summary(2, 0, 0, 0, 0, "1 comment, 1 blank"),
             0},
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
             "5 3\n1 0\n2 0\n2 1\n", mm_note + summary(8, 5, 3, 1, 0, "2 header, 2 comment"), 0},
        // A general matrix lists both directions; values are ignored.
        Case{"general_real", mm_general + "3 3 4\n1 2 0.5\n2 1 0.5\n2 3 1e3\n3 2 -1\n", "3 2\n0 1\n1 2\n",
             mm_note + summary(6, 3, 2, 0, 2, "2 header"), 0},
        Case{"case_insensitive_header", "%%matrixmarket Matrix Coordinate Integer Skew-Symmetric\n2 2 1\n2 1 -4\n",
             "2 1\n1 0\n", mm_note + summary(3, 2, 1, 0, 0, "2 header"), 0},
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

std::string header_note(int line, const std::string& text)
{
    return note("line " + std::to_string(line) + " '" + text + "' skipped as a column header (--no-header reads it as an edge)");
}
// The indexed reading is a warning: the same bytes as an edge list are another graph.
std::string counts_warning(const std::string& text)
{
    return warning("line 1 '" + text + "' was read as the node and edge counts of a graph already in the indexed"
                   " format, whose indices are kept; if it is an edge, give --no-header");
}
std::string csv_note(const std::string& delimiter, int line, const std::string& text)
{
    return note("fields split at every " + delimiter + ", as on line " + std::to_string(line) + " '" + text +
                "' (CSV quoting; blanks around a field trimmed)");
}

// The first data line: an edge, a header, or the counts of a graph already
// in the indexed format; judged from the whole input unless an option says.
INSTANTIATE_TEST_SUITE_P(
    FirstLine, Converter,
    ::testing::Values(
        // An indexed graph keeps its indices, isolated node 3 included...
        Case{"indexed_kept", "4 3\n0 1\n1 2\n2 0\n", "4 3\n0 1\n1 2\n2 0\n",
             counts_warning("4 3") + summary(4, 4, 3, 0, 0, "1 header"), 0},
        Case{"IndexedKeptQuiet", "4 2\n0 1\n1 2\n", "4 2\n0 1\n1 2\n", counts_warning("4 2"), 0, {"-q"}},
        // ...and loses its loops and repeats; with equal counts, the count
        // line read as an edge would be a loop, which is not counted.
        Case{"indexed_canonicalised", "3 3\n0 1\n1 0\n2 2\n", "3 1\n0 1\n",
             counts_warning("3 3") + summary(4, 3, 1, 1, 1, "1 header"), 0},
        // Fewer pairs than announced, or one out of range: an edge list.
        Case{"pairs_missing", "3 2\n0 1\n", "4 2\n0 1\n2 3\n", edge_note(1, "3 2") + summary(2, 4, 2, 0, 0), 0},
        Case{"index_out_of_range", "2 1\n0 5\n", "4 2\n0 1\n2 3\n", edge_note(1, "2 1") + summary(2, 4, 2, 0, 0),
             0},
        // "00" is a label, not node 0: the file cannot keep its indices.
        Case{"leading_zero_index", "3 2\n0 1\n1 00\n", "5 3\n0 1\n2 3\n3 4\n",
             edge_note(1, "3 2") + summary(3, 5, 3, 0, 0), 0},
        Case{"counts_forced_to_edge", "2 1\n0 1\n", "3 2\n0 1\n2 1\n",
             note("line 1 '2 1' read as an edge (--no-header)") + summary(2, 3, 2, 0, 0), 0, {"--no-header"}},
        // Headers over letter labels: column names, or labels never seen again.
        Case{"csv_header_over_letters", "source,target\nalice,bob\nbob,carol\n", "3 2\n0 1\n1 2\n",
             csv_note("comma", 1, "source,target") + header_note(1, "source,target") +
                 summary(3, 3, 2, 0, 0, "1 header"),
             0},
        Case{"from_to_header", "from,to,weight\n1,2,0.5\n", "2 1\n0 1\n",
             csv_note("comma", 1, "from,to,weight") + header_note(1, "from,to,weight") +
                 summary(2, 2, 1, 0, 0, "1 header"),
             0},
        Case{"node1_node2_header", "node1 node2\nx y\ny z\n", "3 2\n0 1\n1 2\n",
             header_note(1, "node1 node2") + summary(3, 3, 2, 0, 0, "1 header"), 0},
        Case{"header_after_comments", "# c\nFromNodeId ToNodeId\n5 6\n6 7\n", "3 2\n0 1\n1 2\n",
             header_note(2, "FromNodeId ToNodeId") + summary(4, 3, 2, 0, 0, "1 header, 1 comment"), 0},
        Case{"unknown_words_over_numbers", "a b\n5 6\n", "2 1\n0 1\n",
             header_note(1, "a b") + summary(2, 2, 1, 0, 0, "1 header"), 0},
        // Words that appear again are nodes.
        Case{"words_seen_again", "alice bob\nbob carol\n", "3 2\n0 1\n1 2\n",
             edge_note(1, "alice bob") + summary(2, 3, 2, 0, 0), 0},
        Case{"header_repeated_is_edge", "u v\nu v\n", "2 1\n0 1\n", edge_note(1, "u v") + summary(2, 2, 1, 0, 1), 0},
        // Where the rule cannot tell, it warns, even when quiet.
        Case{"unsure_header", "x y\nalice bob\nbob carol\n", "3 2\n0 1\n1 2\n",
             "borvelin-index: warning: line 1 'x y' was taken for a column header, as neither label appears again;"
             " if it is an edge, give --no-header\n",
             0, {"-q"}},
        Case{"unsure_edge", "alice bob\n", "2 1\n0 1\n",
             "borvelin-index: warning: line 1 'alice bob', the only data line, was taken for an edge;"
             " if it is a column header, give --header\n" + edge_note(1, "alice bob") + summary(1, 2, 1, 0, 0), 0},
        Case{"header_forced", "5 6\n6 7\n", "2 1\n0 1\n",
             note("line 1 '5 6' skipped as a column header (--header)") + summary(2, 2, 1, 0, 0, "1 header"), 0,
             {"--header"}},
        Case{"header_forced_one_field", "id\n6 7\n", "2 1\n0 1\n",
             note("line 1 'id' skipped as a column header (--header)") + summary(2, 2, 1, 0, 0, "1 header"), 0,
             {"--header"}},
        Case{"header_refused_for_matrix_market", mm_general + "1 1 0\n", "",
             "borvelin-index: --header applies to text edge lists, and the input is a Matrix Market file\n", 1,
             {"--header"}},
        Case{"quiet", "1 2\n", "2 1\n0 1\n", "", 0, {"--quiet"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

const std::string indexed_note = note("input read in the indexed format (--indexed): 3 nodes, 2 edges announced");

// Reading the indexed format on request: any layout, nothing left out.
INSTANTIATE_TEST_SUITE_P(
    Indexed, Converter,
    ::testing::Values(
        Case{"any_layout", "3 2 0 1\n\n 2\t1\n", "3 2\n0 1\n2 1\n", indexed_note + summary(3, 3, 2, 0, 0, "1 blank"), 0,
             {"--indexed"}},
        Case{"loop_and_repeat_dropped", "3 3\n0 0\n0 1\n1 0\n", "3 1\n0 1\n",
             note("input read in the indexed format (--indexed): 3 nodes, 3 edges announced") +
                 summary(4, 3, 1, 1, 1),
             0, {"--indexed"}},
        Case{"index_out_of_range", "3 2\n0 1\n1 3\n", "",
             "borvelin-index: line 3: node index '3' is not a number below the node count 3\n", 1, {"--indexed"}},
        Case{"negative_index", "3 1\n-1 0\n", "",
             "borvelin-index: line 2: node index '-1' is not a number below the node count 3\n", 1, {"--indexed"}},
        Case{"pairs_missing", "3 2\n0 1\n2", "", "borvelin-index: input ends after 1 of the 2 announced edges\n", 1,
             {"--indexed"}},
        Case{"pairs_beyond", "3 1\n0 1\n1 2\n", "", "borvelin-index: line 3: more than the 1 announced edges\n", 1,
             {"--indexed"}},
        Case{"count_not_a_number", "# 3 1\n", "",
             "borvelin-index: line 1: node count '#' is not a number from 0 to 2147483647\n", 1, {"--indexed"}},
        Case{"no_counts", "", "", "borvelin-index: input ends before the node and edge counts\n", 1, {"--indexed"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// After a first line of numbers, which sets no delimiter, no label is split
// without a word: under "1,2" a quoted field or a label with blanks is read
// by the CSV rules; under blanks or tabs the line is read as the others, and
// named in a warning.
const std::string csv_rules_tail =
    " holds a quoted field or a label with blanks: read by the CSV rules, split at commas only";
const std::string csv_rules_advice = "; a header line such as 'source,target' reads every line so";
std::string split_warning(const std::string& line, const std::string& between)
{
    return warning(line + " holds a quoted field, or blanks and " + between +
                   " between labels, and was split at every blank, tab and comma as the first edge line was; if a "
                   "label holds blanks or quotes, give the file a header line such as 'source,target'");
}

INSTANTIATE_TEST_SUITE_P(
    LabelsNotSplit, Converter,
    ::testing::Values(
        // 1 - 2   Smith, Alice - 3
        Case{"quoted_label_after_numbers", "1,2\n\"Smith, Alice\",3\n", "4 2\n0 1\n2 3\n",
             warning("line 2 '\"Smith, Alice\",3'" + csv_rules_tail + csv_rules_advice) + edge_note(1, "1,2") +
                 summary(2, 4, 2, 0, 0),
             0},
        Case{"blanks_in_labels_after_numbers", "1,2\nAlice Smith,Bob Jones,0.5\n3,Alice Smith\n",
             "5 3\n0 1\n2 3\n4 2\n",
             warning("line 2 'Alice Smith,Bob Jones,0.5'" + csv_rules_tail + " (2 such lines in all)" +
                     csv_rules_advice) +
                 edge_note(1, "1,2") + summary(3, 5, 3, 0, 0),
             0},
        // Quoted numbers: "1" and 1 are one node.
        Case{"quoted_first_line", "\"1\",\"2\"\n2,\"3\"\n3,1\n", "3 3\n0 1\n1 2\n2 0\n",
             warning("line 1 '\"1\",\"2\"'" + csv_rules_tail + " (2 such lines in all)" + csv_rules_advice) +
                 edge_note(1, "\"1\",\"2\"") + summary(3, 3, 3, 0, 0),
             0},
        Case{"empty_quoted_label", "1,2\n\"\",3\n", "2 1\n0 1\n",
             warning("line 2 was skipped: its source field is empty, its target '3'") +
                 warning("line 2 '\"\",3'" + csv_rules_tail + csv_rules_advice) + edge_note(1, "1,2") +
                 summary(2, 2, 1, 0, 0, "1 with an empty label"),
             0},
        Case{"unclosed_quote_after_numbers", "1,2\n\"Smith, Alice,3\n", "",
             "borvelin-index: line 2: a quoted field is not closed by the end of the line; labels with line breaks "
             "are not read\n",
             1},
        // Blank-separated first lines: read as before, and named.
        Case{"blanks_then_commas", "1 2\nAlice Smith,Bob Jones\n", "4 2\n0 1\n2 3\n",
             split_warning("line 2 'Alice Smith,Bob Jones'", "commas") + edge_note(1, "1 2") +
                 summary(2, 4, 2, 0, 0),
             0},
        Case{"tabs_then_quote", "1\t2\n\"a b\"\t3\n4\t5\n", "6 3\n0 1\n2 3\n4 5\n",
             split_warning("line 2 '\"a b\"\t3'", "tabs") + edge_note(1, "1\t2") + summary(3, 6, 3, 0, 0), 0},
        // Weights and timestamps with blanks after the labels are no sign.
        Case{"extra_columns_with_blanks", "1,2,0.5\n2,3,2009-01-01 10:00\n3 1\n", "3 3\n0 1\n1 2\n2 0\n",
             edge_note(1, "1,2,0.5") + summary(3, 3, 3, 0, 0), 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConverterFiles, MapFileListsLabelsInIndexOrder)
{
    const Temp_File map;
    for (const std::string option : {"-m", "--map"}) {
        const Run_Result r = run_program({index_binary, option, map.path}, "b a\na 007\n7 b\n");
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "4 3\n0 1\n1 2\n3 0\n");
        EXPECT_EQ(map.read(), map_header + "0\tb\n1\ta\n2\t007\n3\t7\n");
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
    EXPECT_EQ(option.err, "borvelin-index: unknown option -x\nusage: borvelin-index [options] [FILE]\n");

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
    EXPECT_EQ(r.err, edge_note(1, "0 1 1.5") + summary(n - 1, n, n - 1, 0, 0));

    const std::string long_label(9 << 20, 'z');
    r = run_program({index_binary}, "a b\n" + long_label + " a\nb " + long_label + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 3\n0 1\n2 0\n1 2\n");
}

// What a run under faults leaves: a message and status 1, never a signal,
// and no file that looks finished.
TEST(ConverterFaults, OutOfMemoryIsAMessage)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "address-space limits break the sanitizer runtime";
    std::string input;
    for (int i = 0; i < 300000; ++i)
        input.append("w").append(std::to_string(i)).append(" x").append(std::to_string(i)).append("\n");
    const Run_Result r = run_program({index_binary, "-q"}, input, Run_Options{"", 40ull << 20});
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "borvelin-index: out of memory\n");
}

// The map goes to a temporary file beside it, renamed when complete: a write
// that fails (here past a file size limit) leaves neither a short map nor
// the temporary file, and a complete one gets the mode of a new file.
TEST(ConverterFaults, MapFileAppearsOnlyWhenComplete)
{
    std::string pattern = ::testing::TempDir() + "borvelin-index-map-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::string input;
    for (int i = 0; i < 2000; ++i)
        input.append("label").append(std::to_string(i)).append(" label").append(std::to_string(i + 1)).append("\n");
    const std::string map = (dir / "graph.map").string();
    // bash's ulimit -f counts blocks of 1024 bytes; the map is some 25 kB.
    const Run_Result full = run_program(
        {"/bin/bash", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" -q -m \"$1\"", index_binary, map}, input);
    ASSERT_TRUE(full.exited) << "signal " << full.signal;
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "borvelin-index: cannot write the map file " + map + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    const Run_Result written = run_program({"/bin/bash", "-c", "umask 022; exec \"$0\" -q -m \"$1\"", index_binary, map},
                                           input);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    struct stat info {};
    ASSERT_EQ(stat(map.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(read_file(map).starts_with(map_header + "0\tlabel0\n1\tlabel1\n"));

    // Standard output fails after the map is written: the map is not kept.
    std::filesystem::remove(map);
    const Run_Result no_graph = run_program({index_binary, "-q", "-m", map}, input, Run_Options{"/dev/full", 0});
    EXPECT_EQ(no_graph.status, 1);
    EXPECT_EQ(no_graph.err, "borvelin-index: cannot write the graph to standard output\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // A map that is no regular file is written in place, not replaced.
    const Run_Result device = run_program({index_binary, "-q", "-m", "/dev/null"}, "1 2\n");
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_TRUE(std::filesystem::exists("/dev/null") && !std::filesystem::is_regular_file("/dev/null"));
    std::filesystem::remove_all(dir);
}

TEST(ConverterFaults, UnreadableInputIsNamed)
{
    const std::string dir = ::testing::TempDir();
    const Run_Result r = run_program({index_binary, dir}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "borvelin-index: cannot read " + dir + ": Is a directory\n");
    const Run_Result on_stdin = run_program({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", index_binary, dir}, "");
    EXPECT_EQ(on_stdin.status, 1);
    EXPECT_EQ(on_stdin.err, "borvelin-index: cannot read standard input: Is a directory\n");
}

// Compressed input is told by its bytes, from a file or standard input.
TEST(ConverterCompressed, ReadsGzipAndNamesOtherFormats)
{
    const std::string text = "# c\n1 2\n2 3\n";
    const std::string expected_err = edge_note(2, "1 2") + summary(3, 3, 2, 0, 0, "1 comment");
    const Temp_File file;
    std::ofstream(file.path, std::ios::binary) << gzip(text);
    for (const bool on_stdin : {false, true}) {
        const Run_Result r = on_stdin ? run_program({index_binary}, gzip(text)) : run_program({index_binary, file.path}, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "3 2\n0 1\n1 2\n");
        // A named file is named in every line.
        std::string err = expected_err;
        if (!on_stdin)
            for (std::size_t at = 0; (at = err.find("index: ", at)) != std::string::npos; at += 7)
                err.insert(at + 7, file.path + ": ");
        EXPECT_EQ(r.err, err);
    }
    // Two members, as `cat a.gz b.gz` makes.
    const Run_Result joined = run_program({index_binary, "-q"}, gzip("1 2\n") + gzip("2 3\n"));
    EXPECT_EQ(joined.out, "3 2\n0 1\n1 2\n");

    const std::string whole = gzip(text);
    struct Bad {
        std::string input;
        std::string err;
    };
    const Bad bad[] = {
        {whole.substr(0, whole.size() - 6), "borvelin-index: the gzip input ends early: the file is truncated\n"},
        {whole + "junk", "borvelin-index: the gzip input is corrupt: incorrect header check\n"},
        {"BZh91AY&SY", "borvelin-index: the input is bzip2-compressed; decompress it first: bzip2 -dc FILE | borvelin-index\n"},
        {"\xfd" "7zXZ\0\0", "borvelin-index: the input is xz-compressed; decompress it first: xz -dc FILE | borvelin-index\n"},
        {"\x28\xb5\x2f\xfd", "borvelin-index: the input is zstd-compressed; decompress it first: zstd -dc FILE | borvelin-index\n"},
        {"PK\x03\x04", "borvelin-index: the input is zip-compressed; decompress it first: unzip -p FILE | borvelin-index\n"},
    };
    for (const Bad& b : bad) {
        const Run_Result r = run_program({index_binary}, b.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, b.err);
    }
    // From a file, the message names it.
    std::ofstream(file.path, std::ios::binary) << "BZh91AY&SY";
    EXPECT_EQ(run_program({index_binary, file.path}, "").err,
              "borvelin-index: " + file.path + ": the input is bzip2-compressed; decompress it first: bzip2 -dc " +
                  file.path + " | borvelin-index\n");
}

TEST(ConverterFiles, VersionAndHelp)
{
    const Run_Result version = run_program({index_binary, "--version"}, "");
    EXPECT_EQ(version.status, 0);
    const std::string number = version.out.substr(std::min<std::size_t>(version.out.size(), 15));
    EXPECT_TRUE(version.out.starts_with("borvelin-index ") && version.out.ends_with("\n") && number.size() > 3 &&
                number.find_first_not_of("0123456789.\n") == std::string::npos)
        << version.out;
    const Run_Result help = run_program({index_binary, "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: borvelin-index [options] [FILE]\n"));
}

// --relabel puts the labels of a map back on a table of the same graph, and
// refuses a map and a table of different graphs.
TEST(ConverterRelabel, ReplacesIndicesByLabels)
{
    const Temp_File map;
    std::ofstream(map.path) << "3466 0\n937 1\nbob 2\n";
    const std::string table = "      0       2       1       1\n      1       2       1       1\n"
                              "      2       2       1       1\n";
    Run_Result r = run_program({index_binary, "--relabel", map.path}, table);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "   3466       2       1       1\n    937       2       1       1\n"
                     "    bob       2       1       1\n");
    EXPECT_EQ(r.err, "");

    struct Bad {
        std::string map, table, err;
    };
    const Bad bad[] = {
        {"a 0\nb 1\n", "      0       0       0    nan\n", "the table has 1 rows and the map 2 labels; they do not come from the same graph"},
        {"a 0\n", table, "the table: line 2: node '1' where the map has no further node; the table and the map do not come from the same graph"},
        {"a 0\nb 1\nc 2\n", "      0       0       0    nan\n      2       0       0    nan\n",
         "the table: line 2: node '2' where the map has node 1; the table and the map do not come from the same graph"},
        {"b 1\na 0\n", table, map.path + ": line 1: expected index 0, found '1'; the map must be in index order, as borvelin-index -m writes it"},
        {"a\n", table, map.path + ": line 1: expected 'label index'"},
    };
    for (const Bad& b : bad) {
        std::ofstream(map.path) << b.map;
        r = run_program({index_binary, "--relabel", map.path}, b.table);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "borvelin-index: " + b.err + "\n");
    }
}

// Maps from before the escaped format, "label index" per line, are still
// read, with the blanks inside a label kept; the escaped format's own
// errors are named.
TEST(ConverterRelabel, ReadsOldMapsAndNamesBadEscapes)
{
    const Temp_File map;
    const std::string table = "      0       1       0    nan\n      1       1       0    nan\n";
    std::ofstream(map.path) << "Alice Smith 0\nBob\t1\n";
    Run_Result r = run_program({index_binary, "--relabel", map.path}, table);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Alice Smith       1       0    nan\n        Bob       1       0    nan\n");

    // A line break and a backslash, escaped in the map, stay escaped on the table.
    std::ofstream(map.path) << map_header << "0\tline\\nbreak\n1\t\\\\\n";
    r = run_program({index_binary, "--relabel", map.path}, table);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line\\nbreak       1       0    nan\n         \\\\       1       0    nan\n");

    struct Bad {
        std::string map, err;
    };
    const Bad bad[] = {
        {map_header + "0 a\n1\tb\n", ": line 2: expected 'index<TAB>label'"},
        {map_header + "0\ta\\x\n1\tb\n", ": line 2: a backslash in the label starts none of the escapes \\t \\n \\r \\\\"},
        {map_header + "0\ta\\\n1\tb\n", ": line 2: a backslash in the label starts none of the escapes \\t \\n \\r \\\\"},
        {map_header + "1\ta\n0\tb\n", ": line 2: expected index 0, found '1'; the map must be in index order, as "
                                      "borvelin-index -m writes it"},
    };
    for (const Bad& b : bad) {
        std::ofstream(map.path) << b.map;
        r = run_program({index_binary, "--relabel", map.path}, table);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "borvelin-index: " + map.path + b.err + "\n");
    }
}

// Any label survives the round trip: converted with -m, counted by
// borvelin, given back by --relabel, escaped where a line or a field could
// not hold it, and aligned by the columns a terminal gives it.
struct Round_Trip_Case {
    const char* name;
    std::array<std::string, 4> csv;    // the labels as a CSV file writes them
    std::array<std::string, 4> shown;  // as the map and the table show them
    std::array<std::size_t, 4> width;  // the columns `shown` takes on a terminal
};

void PrintTo(const Round_Trip_Case& c, std::ostream* os) { *os << c.name; }

class LabelRoundTrip : public ::testing::TestWithParam<Round_Trip_Case> {};

TEST_P(LabelRoundTrip, LabelsComeBack)
{
    const Round_Trip_Case& c = GetParam();
    // 0 - 1    a triangle, and 3 hanging from 2
    //  \ /
    //   2 - 3
    const std::string input = "source,target\n" + c.csv[0] + "," + c.csv[1] + "\n" + c.csv[1] + "," + c.csv[2] +
                              "\n" + c.csv[2] + "," + c.csv[0] + "\n" + c.csv[2] + "," + c.csv[3] + "\n";
    const Temp_File map, table;
    const Run_Result converted = run_program({index_binary, "-q", "-m", map.path}, input);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "4 4\n0 1\n1 2\n2 0\n2 3\n");
    EXPECT_EQ(map.read(), map_header + "0\t" + c.shown[0] + "\n1\t" + c.shown[1] + "\n2\t" + c.shown[2] + "\n3\t" +
                              c.shown[3] + "\n");
    const Run_Result counted = run_program({borvelin_binary()}, converted.out);
    ASSERT_EQ(counted.status, 0) << counted.err;
    std::ofstream(table.path) << counted.out;

    const std::array<std::string, 4> figures = {"       2       1       1", "       2       1       1",
                                                "       3       1   0.333", "       1       0     nan"};
    const std::size_t column = std::max<std::size_t>(7, *std::max_element(c.width.begin(), c.width.end()));
    std::string expected;
    for (std::size_t i = 0; i < 4; ++i)
        expected += std::string(column - c.width[i], ' ') + c.shown[i] + figures[i] + "\n";
    const Run_Result relabelled = run_program({index_binary, "--relabel", map.path, table.path}, "");
    EXPECT_EQ(relabelled.status, 0) << relabelled.err;
    EXPECT_EQ(relabelled.out, expected);
    EXPECT_EQ(relabelled.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Labels, LabelRoundTrip,
    ::testing::Values(
        Round_Trip_Case{"Short", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {1, 1, 1, 1}},
        Round_Trip_Case{"Blanks",
                        {"Alice Smith", "Bob Jones", "\"Carol Ann White\"", "Dave"},
                        {"Alice Smith", "Bob Jones", "Carol Ann White", "Dave"},
                        {11, 9, 15, 4}},
        Round_Trip_Case{"CommasAndQuotes",
                        {"\"Smith, Alice\"", "\"Say \"\"hi\"\"\"", "'quoted'", "a;b"},
                        {"Smith, Alice", "Say \"hi\"", "'quoted'", "a;b"},
                        {12, 8, 8, 3}},
        Round_Trip_Case{"TabsAndBackslashes",
                        {"\"a\tb\"", "C:\\dir", "\\t", "tail\\"},
                        {"a\\tb", "C:\\\\dir", "\\\\t", "tail\\\\"},
                        {4, 7, 3, 6}},
        // e and a combining acute accent take one column, CJK two each.
        Round_Trip_Case{"Utf8",
                        {"Zo\u00eb", "\u5c71\u7530\u592a\u90ce", "e\u0301", "\U0001F642"},
                        {"Zo\u00eb", "\u5c71\u7530\u592a\u90ce", "e\u0301", "\U0001F642"},
                        {3, 8, 1, 2}},
        Round_Trip_Case{"FortyCharacterNames",
                        {std::string(40, 'a'), std::string(40, 'b'), std::string(39, 'c') + "\u00e9", "d"},
                        {std::string(40, 'a'), std::string(40, 'b'), std::string(39, 'c') + "\u00e9", "d"},
                        {40, 40, 40, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// -o writes the graph, or the relabelled table, under a temporary name
// beside the file and renames it when complete: an error leaves the old
// file, and a run killed while the temporary file exists leaves neither a
// cut file nor the temporary one.
TEST(ConverterFiles, OutputFileAppearsOnlyWhenComplete)
{
    std::string pattern = ::testing::TempDir() + "borvelin-index-out-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string graph = (dir / "graph.txt").string();
    const std::string map = (dir / "graph.map").string();
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    Run_Result r = run_program({index_binary, "-q", "-o", graph, "-m", map}, "a b\nb c\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(graph), "3 2\n0 1\n1 2\n");
    r = run_program({index_binary, "--relabel", map, "--output=" + (dir / "labelled").string()},
                    "      0       1       0    nan\n      1       2       0      0\n      2       1       0    nan\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file((dir / "labelled").string()),
              "      a       1       0    nan\n      b       2       0      0\n      c       1       0    nan\n");

    // An error, or a map that cannot be made, leaves the old graph.
    r = run_program({index_binary, "-q", "-o", graph}, "1 2\nx\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = run_program({index_binary, "-q", "-o", graph, "-m", (dir / "none" / "map").string()}, "1 2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(graph), "3 2\n0 1\n1 2\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"graph.map", "graph.txt", "labelled"}));

    // A map that is a FIFO without a reader holds the run while it holds
    // the graph's unfinished file open; SIGTERM and SIGINT then end it.
    for (const char* signal : {"TERM", "INT"}) {
        // Job control, so that the background job does not ignore SIGINT;
        // a watchdog, so that a signal without effect fails the test
        // instead of holding it.
        const std::string script =
            "set -m; mkfifo \"$2/fifo\"; \"$0\" -q -o \"$1\" -m \"$2/fifo\" < /dev/null & pid=$!;"
            "for i in $(seq 1000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q \"$2/\" && break; sleep 0.01; done;"
            "(sleep 10; kill -KILL $pid) >/dev/null 2>&1 & watchdog=$!;"
            "kill -" + std::string(signal) + " $pid; wait $pid; echo $?; kill $watchdog; rm \"$2/fifo\"";
        r = run_program({"/bin/bash", "-c", script, index_binary, graph, dir.string()}, "");
        EXPECT_EQ(r.out, std::string(signal) == "TERM" ? "143\n" : "130\n") << r.err;
        EXPECT_EQ(read_file(graph), "3 2\n0 1\n1 2\n");
        EXPECT_EQ(entries(), (std::vector<std::string>{"graph.map", "graph.txt", "labelled"}));
    }
    std::filesystem::remove_all(dir);
}

// Runs the man page's examples as written, in order, in a scratch
// directory, on small stand-ins for the files they name: a gzip SNAP file
// with a triangle and a pendant node, and a Matrix Market file.
TEST(ConverterDocumentation, ManPageExamplesRunAsWritten)
{
    std::istringstream page(read_file(source_path("man/borvelin-index.1.in")));
    std::string line, script = "set -e -o pipefail\n";
    bool examples = false, block = false;
    while (std::getline(page, line)) {
        if (line.starts_with(".SH"))
            examples = line == ".SH EXAMPLES";
        else if (examples && line == ".nf")
            block = true;
        else if (examples && line == ".fi")
            block = false;
        else if (block) {
            // roff writes a plain minus as \-.
            for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
                line.erase(at, 1);
            script += line + "\n";
        }
    }
    ASSERT_NE(script.find("--relabel"), std::string::npos) << script;

    std::string pattern = ::testing::TempDir() + "borvelin-index-doc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "CA-GrQc.txt.gz", std::ios::binary)
        << gzip("# Nodes: 4 Edges: 4\n# FromNodeId\tToNodeId\n3466\t937\n937\t5233\n5233\t3466\n5233\t12\n");
    std::ofstream(dir / "matrix.mtx") << "%%MatrixMarket matrix coordinate pattern symmetric\n3 3 2\n2 1\n3 2\n";
    const std::string bin = std::filesystem::path(borvelin_index_binary()).parent_path().string() + ":" +
                            std::filesystem::path(borvelin_binary()).parent_path().string();
    const Run_Result r =
        run_program({"/bin/bash", "-c", "cd \"$0\" && PATH=\"$1:$PATH\" && eval \"$2\"", dir.string(), bin, script}, "");
    EXPECT_EQ(r.status, 0) << script << r.err;
    EXPECT_EQ(read_file((dir / "grqc-labelled.table").string()), "   3466       2       1       1\n    937       2       1       1\n"
                          "   5233       3       1   0.333\n     12       1       0     nan\n");
    std::filesystem::remove_all(dir);
}

TEST(ListTrianglesExample, PrintsEveryTriangleOnce)
{
    // 0 - 1 - 3 - 4      two triangles sharing the edge 1 2,
    //  \  | /            and a pendant node 4
    //    2
    const Run_Result r = run_program({list_triangles_binary()}, "5 6\n0 1\n1 2\n2 0\n1 3\n3 2\n3 4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 1 2\n1 2 3\n");
    EXPECT_EQ(r.err, "# 2 triangles\n");

    const Run_Result repeated = run_program({list_triangles_binary()}, "2 2\n0 1\n1 0\n");
    EXPECT_EQ(repeated.status, 1);
    EXPECT_EQ(repeated.out, "");
    EXPECT_EQ(repeated.err, "multi edge occurence\n");
}

}  // namespace
