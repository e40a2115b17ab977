// Unit tests of the converter's pieces, where they reach what a whole run
// hardly does: the first-line rule on its own facts and its verdict found
// without building the graph, the library's faults as values, the label table across
// its growth from array to hash, the line reader at block boundaries, and
// labels as the map and the table write them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert.h"
#include "fields.h"
#include "first_line.h"
#include "label_table.h"
#include "label_text.h"
#include "line_reader.h"
#include "support/gzip.h"

namespace {

using namespace borvelin_index;

struct First_Line_Case {
    const char* name;
    const char* source;
    const char* target;
    bool later_lines, seen_again, later_words, indexed_shape;
    First_Line expected;
};

void PrintTo(const First_Line_Case& c, std::ostream* os) { *os << c.name; }

class FirstLineRule : public ::testing::TestWithParam<First_Line_Case> {};

TEST_P(FirstLineRule, Judges)
{
    const First_Line_Case& c = GetParam();
    EXPECT_EQ(judge_first_line({c.source, c.target, c.later_lines, c.seen_again, c.later_words, c.indexed_shape}),
              c.expected);
}

// The first lines of the published files and of the usual CSV exports,
// with what follows them.
INSTANTIATE_TEST_SUITE_P(
    Lines, FirstLineRule,
    ::testing::Values(
        First_Line_Case{"snap_ids", "3466", "937", true, true, false, false, First_Line::edge},
        First_Line_Case{"snap_loop", "0", "0", true, true, false, false, First_Line::edge},
        First_Line_Case{"snap_header", "FromNodeId", "ToNodeId", true, false, false, false, First_Line::header},
        First_Line_Case{"indexed_counts", "34", "78", true, false, false, true, First_Line::counts},
        First_Line_Case{"counts_alone", "5", "0", false, false, false, true, First_Line::counts},
        First_Line_Case{"numbers_not_counts", "34", "78", true, false, false, false, First_Line::edge},
        First_Line_Case{"source_target", "source", "target", true, false, true, false, First_Line::header},
        First_Line_Case{"from_to", "from", "to", true, false, true, false, First_Line::header},
        First_Line_Case{"node1_node2", "node1", "node2", true, false, true, false, First_Line::header},
        First_Line_Case{"quoted_names", "\"Source\"", "\"Target\"", true, false, true, false, First_Line::header},
        First_Line_Case{"column_names_alone", "src", "dst", false, false, false, false, First_Line::header},
        First_Line_Case{"words_over_numbers", "a", "b", true, false, false, false, First_Line::header},
        First_Line_Case{"word_node_seen_again", "alice", "bob", true, true, true, false, First_Line::edge},
        First_Line_Case{"column_name_seen_again", "u", "v", true, true, true, false, First_Line::edge},
        First_Line_Case{"words_unseen_over_words", "alice", "bob", true, false, true, false,
                        First_Line::header_unsure},
        First_Line_Case{"words_alone", "alice", "bob", false, false, false, false, First_Line::edge_unsure}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FirstLineRule, ColumnNames)
{
    for (const char* name : {"source", "Target", "FromNodeId", "to_node", "node-1", "SRC", "dst", "vertex2", "id1",
                             "u", "'v'", "author1", "Actor_Name"})
        EXPECT_TRUE(looks_like_column_name(name)) << name;
    for (const char* name : {"alice", "x", "7", "", "tom", "node 1", "userid", "ids"})
        EXPECT_FALSE(looks_like_column_name(name)) << name;
}

// in_indexed_format, which judges without building the graph, gives the
// verdict of a whole parse(), on inputs either way and on the edge of it.
TEST(FirstLineRule, JudgedWithoutBuildingAsAParseJudges)
{
    struct Case {
        const char* text;
        bool indexed;
    };
    const Case cases[] = {
        {"4 3\n0 1\n1 2\n2 0\n", true},
        {"4 1\n\n1 1\n", true},                 // a blank line, a loop
        {"# a comment first\n4 1\n1 1\n", false},
        {"5 1\n1 2\n2 3\n3 1\n", false},      // more pairs than counted
        {"4 4\n0 1\n1 2\n", false},            // fewer
        {"3 1\n0 4294967296\n", false},         // an index out of range
        {"3 1\n0 01\n", false},                 // "01" is a label of its own
        {"3 1\n0 1 7\n", false},                // a third column
        {"3 2\n0 1\n# late\n1 2\n", false},   // a comment after the counts
        {"3,1\n0,1\n", false},
        {"source target\n0 1\n", false},
        {"%%MatrixMarket matrix coordinate pattern general\n3 3 1\n1 2\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        std::FILE* in = fmemopen(text.empty() ? nullptr : const_cast<char*>(text.data()), text.size(), "rb");
        ASSERT_NE(in, nullptr);
        Options options;
        options.block_size = 8;  // blocks end inside the lines
        EXPECT_EQ(in_indexed_format(options, in), c.indexed) << text;
        std::rewind(in);
        Graph_Builder builder;
        EXPECT_EQ(parse(options, in, builder)->plan().labels_are_indices, c.indexed) << text;
        std::fclose(in);
    }
}

// The library throws its faults with their fields; the message is the one
// the program writes after its name.
TEST(InputError, CarriesTheSourceLineAndReason)
{
    const std::string text = "a,b\nb,c\nlonely\n";
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    ASSERT_NE(in, nullptr);
    Options options;
    options.input_name = "g.csv";
    Graph_Builder builder;
    try {
        parse(options, in, builder);
        ADD_FAILURE() << "no fault";
    } catch (const Input_Error& error) {
        EXPECT_EQ(error.source, "g.csv");
        EXPECT_EQ(error.line, 3U);
        EXPECT_EQ(std::string(error.what()), "g.csv: line 3: " + error.reason);
        EXPECT_EQ(error.error_number, 0);
    }
    std::fclose(in);
}

// Numbers first fill the array, then, past a multiple of the node count,
// the hash table, which doubles many times over; words take the string map.
// Every label keeps its first index throughout.
TEST(LabelTable, KeepsIndicesAcrossGrowth)
{
    Label_Table table;
    std::unordered_map<std::string, std::uint32_t> expected;
    std::mt19937_64 random(7);
    std::vector<std::string> seen;
    for (int i = 0; i < 200000; ++i) {
        std::string label;
        switch (random() % 5) {
        case 0: label = std::to_string(random() % 1000); break;                // array
        case 1: label = std::to_string(random() % 100000000000ULL); break;     // hash
        case 2: label = std::string("w").append(std::to_string(random() % 5000)); break;  // word
        case 3: label = std::string("0").append(std::to_string(random() % 100)); break;   // leading 0: a word
        default: label = seen.empty() ? "1" : seen[random() % seen.size()];    // again
        }
        const auto [it, fresh] = expected.emplace(label, static_cast<std::uint32_t>(expected.size()));
        if (fresh)
            seen.push_back(label);
        ASSERT_EQ(table.node(label), it->second) << label;
    }
    EXPECT_GT(table.dense_size(), 0u);
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [label, index] : expected)
        ASSERT_EQ(table.label(index), label);
}

// Blocks of a tiny reader end at line ends, hold every byte once and grow
// for a line longer than the buffer, plain or through gzip.
TEST(LineReader, BlocksEndAtLineEnds)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text.append(std::to_string(i)).append(i % 7 ? " x\n" : "\t" + std::string(300, 'y') + "\n");
    text += "last line without newline";
    for (const bool compressed : {false, true}) {
        std::string bytes = compressed ? gzip(text.substr(0, 5000)) + gzip(text.substr(5000)) : text;
        std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(in, nullptr);
        Line_Reader reader(in, "", 64);
        EXPECT_EQ(reader.gzip(), compressed);
        std::string joined;
        char* begin = nullptr;
        char* end = nullptr;
        int blocks = 0;
        while (reader.next(begin, end)) {
            ++blocks;
            joined.append(begin, end);
            if (joined.size() != text.size()) {
                ASSERT_EQ(end[-1], '\n');
            }
        }
        std::fclose(in);
        EXPECT_TRUE(joined == text) << "compressed " << compressed;
        EXPECT_GT(blocks, 100);
    }
}

// Lines as the parsers see them: every kind of line end, a byte-order mark
// dropped, a line past the limit stopping the reader, at block sizes that
// split "\r\n" and the mark.
TEST(LineReader, LineEndsMarksAndLimit)
{
    const std::string text = "\xef\xbb\xbf" "a b\r\nc d\re f\ng h\r\r\ni j";
    for (const std::size_t block : {64, 4096}) {
        std::string bytes = text;
        for (int i = 0; i < 40; ++i)
            bytes.append("\rk").append(std::to_string(i));
        std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(in, nullptr);
        Line_Reader reader(in, "", block);
        std::vector<std::string> lines;
        char* begin = nullptr;
        char* end = nullptr;
        while (reader.next(begin, end))
            for_each_line(begin, end, [&](char* b, char* e) { lines.emplace_back(b, e); });
        std::fclose(in);
        EXPECT_FALSE(reader.too_long());
        std::vector<std::string> expected = {"a b", "c d", "e f", "g h", "", "i j"};
        for (int i = 0; i < 40; ++i)
            expected.push_back(std::string("k").append(std::to_string(i)));
        EXPECT_EQ(lines, expected) << "block " << block;
    }

    std::string bytes = std::string("1 2\n").append(300, 'x').append("\n");
    std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    Line_Reader reader(in, "", 64, 200);
    char* begin = nullptr;
    char* end = nullptr;
    std::string read;
    while (reader.next(begin, end))
        read.append(begin, end);
    std::fclose(in);
    EXPECT_TRUE(reader.too_long());
    EXPECT_EQ(read, "1 2\n");
}

struct DelimitedCase {
    const char* name;
    std::string line;
    char delimiter;
    std::vector<std::string> fields;
    bool unclosed = false;
};

void PrintTo(const DelimitedCase& c, std::ostream* os) { *os << c.name; }

class DelimitedFields : public ::testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedFields, SplitsAsCsvReadersDo)
{
    const DelimitedCase& c = GetParam();
    std::string line = c.line;
    Delimited_Fields fields(line.data(), line.data() + line.size(), c.delimiter);
    std::vector<std::string> got;
    std::string_view field;
    while (fields.next(field))
        got.emplace_back(field);
    EXPECT_EQ(got, c.fields);
    EXPECT_EQ(fields.unclosed_quote(), c.unclosed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DelimitedFields,
    ::testing::Values(
        DelimitedCase{"Blanks", "Alice Smith,Bob Jones", ',', {"Alice Smith", "Bob Jones"}},
        DelimitedCase{"EmptyFields", "carol,,3,", ',', {"carol", "", "3", ""}},
        DelimitedCase{"Trimmed", "  a b \t,\t c ", ',', {"a b", "c"}},
        DelimitedCase{"TabsKeptAsDelimiter", " a\t\tb ", '\t', {"a", "", "b"}},
        DelimitedCase{"Quoted", R"("Smith, Alice" , "Jones; ""Bob""";x)", ',', {"Smith, Alice", "Jones; \"Bob\";x"}},
        DelimitedCase{"BlanksInsideQuotesKept", R"(" a ",b)", ',', {" a ", "b"}},
        DelimitedCase{"TextAfterClosingQuote", R"("ab"c d,e)", ',', {"abc d", "e"}},
        DelimitedCase{"QuoteInsideUnquoted", R"(a"b,c)", ',', {"a\"b", "c"}},
        DelimitedCase{"Semicolons", "a;b,c", ';', {"a", "b,c"}},
        DelimitedCase{"Unclosed", R"(a,"b,c)", ',', {"a", "b,c"}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every byte survives escaping; what the escapes do not cover is refused.
TEST(LabelText, EscapesRoundTrip)
{
    static constexpr char raw[] = "tab\tline\nreturn\rback\\slash \"quote\" \0nul";
    static constexpr char raw_escaped[] = "tab\\tline\\nreturn\\rback\\\\slash \"quote\" \0nul";
    const std::string label(raw, sizeof raw - 1);
    std::string escaped;
    append_escaped(escaped, label);
    EXPECT_EQ(escaped, std::string(raw_escaped, sizeof raw_escaped - 1));
    EXPECT_EQ(escaped.find_first_of("\t\n\r"), std::string::npos);
    EXPECT_TRUE(needs_escape(label));
    EXPECT_FALSE(needs_escape("Alice Smith, \"Jr.\""));
    std::string back;
    EXPECT_TRUE(append_unescaped(back, escaped));
    EXPECT_EQ(back, label);
    for (const std::string_view bad : {"a\\x", "a\\", "\\\\\\"}) {
        std::string out;
        EXPECT_FALSE(append_unescaped(out, bad)) << bad;
    }
}

TEST(LabelText, DisplayWidthCountsColumnsNotBytes)
{
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"Alice Smith", 11},
        {"Zo\u00eb", 3},                       // 2-byte character
        {"e\u0301", 1},                        // combining accent
        {"\u5c71\u7530", 4},                   // CJK, wide
        {"\uff21", 2},                         // fullwidth A
        {"\U0001F642!", 3},                    // emoji, 4 bytes
        {"a\u200bb", 2},                       // zero-width space
        {"\xff\xfe", 2},                       // not UTF-8: a column per byte
        {"\xe5\xb1", 2},                       // cut off
        {"\xc0\xaf", 2},                       // overlong
        {"\xed\xa0\x80", 3},                   // a surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

}  // namespace
