// borvelin-index --relabel: every character of a label comes back, in the
// aligned table (quoted where blanks at its ends would be lost) and in TSV
// and CSV as Python's csv module reads them; one long label widens its own
// line only; every map the converter writes reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/locations.h"
#include "support/run_program.h"
#include "support/table_rows.h"

namespace {

const std::string index_binary = borvelin_index_binary();
const std::string map_header = "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)\n";

// A map of `escaped` labels (as the map writes them), in index order.
std::string map_of(const std::vector<std::string>& escaped)
{
    std::string map = map_header;
    for (std::size_t i = 0; i < escaped.size(); ++i)
        map += std::to_string(i) + "\t" + escaped[i] + "\n";
    return map;
}

// borvelin's table of a graph with `n` nodes: a triangle 0 1 2, a path on
// from 2, the rest without edges.
std::string table_of(std::size_t n)
{
    std::string graph = "0 1\n1 2\n2 0\n";
    std::size_t m = 3;
    for (std::size_t v = 3; v < n && v < 6; ++v, ++m)
        graph += std::to_string(v - 1) + " " + std::to_string(v) + "\n";
    const Run_Result r = run_program({borvelin_binary()}, std::to_string(n) + " " + std::to_string(m) + "\n" + graph);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct Label_Case {
    const char* name;
    std::string escaped;  // as the map holds it
    std::string label;    // the label itself
    std::string shown;    // as the aligned table shows it
};

const Label_Case label_cases[] = {
    {"plain", "Alice Smith", "Alice Smith", "Alice Smith"},
    {"leading_blank", " x", " x", "\" x\""},
    {"trailing_blank", "x ", "x ", "\"x \""},
    {"all_blank", "   ", "   ", "\"   \""},
    {"empty", "", "", "\"\""},
    {"quote_first", "\"q\" and more", "\"q\" and more", "\"\"\"q\"\" and more\""},
    {"quote_inside", "say \"hi\"", "say \"hi\"", "say \"hi\""},
    {"vertical_tab_last", "v\v", "v\v", "\"v\v\""},
    {"comma", "Smith, Alice", "Smith, Alice", "Smith, Alice"},
    {"tab", "a\\tb", "a\tb", "a\\tb"},
    {"line_break", "line\\nbreak", "line\nbreak", "line\\nbreak"},
    {"carriage_return_and_blank", " \\r\\n", " \r\n", "\" \\r\\n\""},
    {"backslash", "C:\\\\dir", "C:\\dir", "C:\\\\dir"},
};

// All cases in one map: the aligned table keeps each label's every
// character, quoted where it must be, and the machine formats give the
// labels themselves with the plain table's numbers.
TEST(Relabel, EveryFormTheLabelsComeBackWhole)
{
    std::vector<std::string> escaped;
    for (const Label_Case& c : label_cases)
        escaped.push_back(c.escaped);
    const Temp_File map, table;
    std::ofstream(map.path, std::ios::binary) << map_of(escaped);
    const std::string plain = table_of(escaped.size());
    std::ofstream(table.path, std::ios::binary) << plain;
    const Table_Rows numbers = plain_rows(plain);

    const Run_Result aligned = run_program({index_binary, "--relabel", map.path, table.path}, "");
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_EQ(aligned.err, "");
    std::size_t width = 7;
    for (const Label_Case& c : label_cases)
        width = std::max(width, c.shown.size());
    std::string expected;
    std::istringstream lines(plain);
    for (const Label_Case& c : label_cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        std::getline(lines, line);
        expected += std::string(width - c.shown.size(), ' ') + c.shown + line.substr(7) + "\n";
    }
    EXPECT_EQ(aligned.out, expected);

    for (const auto& [name, separator] : {std::pair{"tsv", '\t'}, std::pair{"csv", ','}}) {
        SCOPED_TRACE(name);
        const Run_Result run = run_program({index_binary, "--relabel", map.path, "--format", name, table.path}, "");
        ASSERT_EQ(run.status, 0) << run.err;
        Table_Rows rows = {{"label", "degree", "triangles", "clustering"}};
        for (std::size_t i = 0; i < std::size(label_cases); ++i)
            rows.push_back({label_cases[i].label, numbers[i][1], numbers[i][2], numbers[i][3]});
        std::string error;
        EXPECT_EQ(python_csv_rows(run.out, separator, error), rows) << error;
    }
}

// A label wider than the column's cap takes the room it needs on its own
// line; the others keep the column of the short labels.
TEST(Relabel, OneLongLabelWidensOnlyItsLine)
{
    const std::string long_label(10000, 'w');
    const Temp_File map;
    std::ofstream(map.path) << map_of({"a", long_label, "bb", std::string(39, 'x')});
    const std::string plain = table_of(4);
    const Run_Result r = run_program({index_binary, "--relabel", map.path}, plain);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(plain);
    std::string expected;
    // The column is 40 wide: the widest label within the cap.
    const std::vector<std::string> shown_labels = {std::string(39, ' ').append("a"), long_label,
                                                   std::string(38, ' ').append("bb"), std::string(1, ' ').append(39, 'x')};
    for (const std::string& shown : shown_labels) {
        std::string line;
        std::getline(lines, line);
        expected += shown + line.substr(7) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

// A label of 9 MiB of backslashes is escaped into an 18 MiB map line,
// which --relabel reads back.
TEST(Relabel, ReadsEveryMapTheConverterWrites)
{
    const std::string label(std::size_t{9} << 20, '\\');
    const Temp_File map, graph, table;
    const Run_Result converted = run_program({index_binary, "-q", "-m", map.path, "-o", graph.path}, label + " b\n");
    ASSERT_EQ(converted.status, 0) << converted.err;
    const Run_Result counted = run_program({borvelin_binary()}, graph.read());
    ASSERT_EQ(counted.status, 0) << counted.err;
    std::ofstream(table.path) << counted.out;

    const Run_Result r = run_program({index_binary, "--relabel", map.path, table.path}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    // The column is as wide as the cap; the long label needs more.
    const std::string expected =
        std::string(2 * label.size(), '\\').append("       1       0     nan\n").append(39, ' ').append("b       1       0     nan\n");
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not the " << expected.size() << " expected";
    const Run_Result csv = run_program({index_binary, "--relabel", map.path, "--format=csv", table.path}, "");
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_TRUE(csv.out == "label,degree,triangles,clustering\n" + label + ",1,0,nan\nb,1,0,nan\n") << csv.out.size();
}

// A table that does not fit the map leaves standard output empty, though
// the rows before the fault were written as they came.
TEST(Relabel, ErrorLeavesNoOutput)
{
    const Temp_File map;
    std::ofstream(map.path) << map_of({"a", "b", "c"});
    const std::string plain = table_of(3);
    for (const char* format : {"--format=csv", "--format=tsv", ""}) {
        std::vector<std::string> argv = {index_binary, "--relabel", map.path};
        if (*format != '\0')
            argv.push_back(format);
        const Run_Result r = run_program(argv, plain + "      3       0       0     nan\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "borvelin-index: the table: line 4: node '3' where the map has no further node; the table "
                         "and the map do not come from the same graph\n");
    }
    const Run_Result r = run_program({index_binary, "--relabel", map.path, "--format=csv"}, "      0       2       1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "borvelin-index: the table: line 1: expected 'index degree triangles coefficient'\n");

    const Run_Result bad = run_program({index_binary, "--format", "csv"}, "a b\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "borvelin-index: --format applies to --relabel\nusage: borvelin-index [options] [FILE]\n");
}

}  // namespace
