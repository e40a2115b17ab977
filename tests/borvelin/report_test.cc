/*
 * Checks the report's text from the smallest piece up: one number, one table line, the
 * transitivity quotient, then the whole summary and table. The first three take literal inputs
 * from parameter tables and need no graph. The last two parse a small edge list, or leave the
 * graph empty, run the triangle count on it and compare the output as one string. The count must
 * come before the writing, since it supplies the totals and the triangles per node that are
 * printed.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include <gorvo/graph_properties.h>

using namespace borvelin;

namespace {

// One number and the text expected for it. The name becomes part of the test's name, so it must be
// unique in its table and hold only letters, digits and underscores.
struct General_Case {
    const char* name;
    double value;
    int precision;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const General_Case& c, std::ostream* os) { *os << c.name; }

class GeneralNotation : public ::testing::TestWithParam<General_Case> {};

TEST_P(GeneralNotation, WritesAsTheDefaultStreamFormat)
{
    const General_Case& c = GetParam();
    EXPECT_EQ(general(c.value, c.precision).view(), c.text);
    // NaN is left out here because a stream may write a sign before it, while general() must give
    // plain "nan".
    if (!std::isnan(c.value)) {
        std::ostringstream stream;
        stream.precision(c.precision);
        stream << c.value;
        EXPECT_EQ(stream.str(), c.text) << "the stream itself disagrees";
    }
}

// Single-precision values widened to double, as the report writes them.
double widened(float value) { return static_cast<double>(value); }

// Notation is chosen by the exponent after rounding. At three digits 0.00009996 becomes 1.00e-04,
// still within the fixed range, and 999.5 becomes 1.00e+03, whose exponent reaches the precision,
// so it is written as 1e+03.
INSTANTIATE_TEST_SUITE_P(
    Values, GeneralNotation,
    ::testing::Values(
        General_Case{"one", 1.0, 3, "1"},
        General_Case{"zero", 0.0, 3, "0"},
        General_Case{"one_third", widened(1.0f / 3.0f), 3, "0.333"},
        General_Case{"two_thirds", widened(2.0f / 3.0f), 3, "0.667"},
        General_Case{"one_half", 0.5, 3, "0.5"},
        General_Case{"three_fifths_six_digits", widened(3.0f / 5.0f), 6, "0.6"},
        General_Case{"seven_ninths_six_digits", widened(7.0f / 9.0f), 6, "0.777778"},
        General_Case{"small_stays_fixed", 0.0001, 3, "0.0001"},
        General_Case{"rounds_up_into_fixed", 0.00009996, 3, "0.0001"},
        General_Case{"smaller_is_exponent", 0.00001, 6, "1e-05"},
        General_Case{"large_is_exponent", 1234567.0, 6, "1.23457e+06"},
        General_Case{"below_exponent_limit", 123456.0, 6, "123456"},
        General_Case{"rounds_up_into_exponent", 999.5, 3, "1e+03"},
        General_Case{"time", 0.004, 6, "0.004"},
        General_Case{"positive_nan", std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
        General_Case{"negative_nan", -std::numeric_limits<double>::quiet_NaN(), 6, "nan"}),
    [](const ::testing::TestParamInfo<General_Case>& param) { return std::string(param.param.name); });

TEST(GeneralNotation, NanFromZeroOverZeroHasNoSign)
{
    // Volatile makes the division happen at run time, where some processors return a NaN with its
    // sign bit set. The copysign check below forces that bit on any machine.
    volatile float zero = 0.0f;
    const float quotient = zero / zero;
    EXPECT_EQ(general(widened(quotient), 3).view(), "nan");
    EXPECT_EQ(general(std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 6).view(), "nan");
}

struct Line_Case {
    const char* name;
    std::uint32_t index;
    std::uint32_t degree;
    std::uint64_t triangles;
    const char* line;
};

void PrintTo(const Line_Case& c, std::ostream* os) { *os << c.name; }

class TableLine : public ::testing::TestWithParam<Line_Case> {};

// The last column is triangles over pairs of neighbours: degree 4 has 6 pairs, so 2 triangles give
// 0.333. Below degree 2 there are no pairs, and 0/0 reads nan. A number wider than seven
// characters lengthens the line instead of being cut.
TEST_P(TableLine, FieldsOfWidthSevenSeparatedByOneBlank)
{
    const Line_Case& c = GetParam();
    MyNode node;
    node.node_index = c.index;
    node.triangles = c.triangles;
    node.assign(c.degree, nullptr);  // only the size of the list is read
    char line[256];
    const std::size_t length = format_table_line(line, node);
    // The returned length alone bounds the text, so the test relies on no terminating zero.
    EXPECT_EQ(std::string(line, length), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TableLine,
    ::testing::Values(
        Line_Case{"triangle_corner", 0, 2, 1, "      0       2       1       1\n"},
        Line_Case{"one_third", 0, 3, 1, "      0       3       1   0.333\n"},
        Line_Case{"degree_one_is_nan", 3, 1, 0, "      3       1       0     nan\n"},
        Line_Case{"isolated_is_nan", 5, 0, 0, "      5       0       0     nan\n"},
        Line_Case{"no_triangle", 1, 2, 0, "      1       2       0       0\n"},
        Line_Case{"seven_digits_fill_the_field", 1234567, 4, 2, "1234567       4       2   0.333\n"},
        Line_Case{"eight_digit_index_is_not_cut", 12345678, 3, 2, "12345678       3       2   0.667\n"},
        Line_Case{"wide_counts", 7, 40000, 123456789, "      7   40000 123456789   0.154\n"}),
    [](const ::testing::TestParamInfo<Line_Case>& param) { return std::string(param.param.name); });

// Triangle and triple counts whose transitivity prints differently at six
// digits when the quotient is rounded to single precision.  The operands are
// still rounded to single precision: above 2^24 that alone can move the
// sixth digit (0.304187 here, where the exact ratio reads 0.304188).
struct Transitivity_Case {
    const char* name;
    std::uint64_t triangles;
    std::uint64_t triples;
    const char* text;
};

void PrintTo(const Transitivity_Case& c, std::ostream* os) { *os << c.name; }

class Transitivity : public ::testing::TestWithParam<Transitivity_Case> {};

// Eleven triangles in 58 triples give 33/58 = 0.56896552, just above the halfway point 0.5689655,
// so six digits read 0.568966. Rounded to float the quotient drops below that point and reads
// 0.568965.
TEST_P(Transitivity, QuotientIsNotRoundedToSinglePrecision)
{
    const Transitivity_Case& c = GetParam();
    EXPECT_EQ(general(gorvo::transitivity_quotient(c.triangles, c.triples), 6).view(), c.text);
    // Guards the table itself: a row that prints the same either way would prove nothing, so it
    // fails.
    const float rounded = static_cast<float>(3 * c.triangles) / static_cast<float>(c.triples);
    EXPECT_NE(general(rounded, 6).view(), c.text) << "not a case that tells the two apart";
}

INSTANTIATE_TEST_SUITE_P(
    Summary, Transitivity,
    ::testing::Values(Transitivity_Case{"eleven_over_fifty_eight", 11, 58, "0.568966"},
                      Transitivity_Case{"nine_over_twenty_nine", 9, 29, "0.931034"},
                      Transitivity_Case{"thirteen_over_forty_one", 13, 41, "0.95122"},
                      Transitivity_Case{"fifteen_over_eighty_two", 15, 82, "0.54878"},
                      Transitivity_Case{"operands_above_2_24", 951904763, 6508698504, "0.438754"},
                      Transitivity_Case{"operand_rounding_moves_the_digit", 576077779, 5681473868, "0.304187"},
                      Transitivity_Case{"operands_above_2_24_again", 797681661, 3551658075, "0.673782"}),
    [](const ::testing::TestParamInfo<Transitivity_Case>& param) { return std::string(param.param.name); });

// With no triples and no nodes to average over, both ratios are 0/0.
TEST(Summary, EmptyGraphReadsNan)
{
    MyGraph graph;
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    algo.run(graph);
    std::ostringstream err;
    write_summary(err, algo);
    EXPECT_EQ(err.str(),
              "# triangles 0\n# triples 0\n# transitivity nan\n# clustering coefficient nan\n#\n");
}

// Degrees 3, 2, 2 and 1 give 3 + 1 + 1 + 0 = 5 triples, hence 3/5. The coefficient averages 1/3, 1
// and 1 to 7/9; the pendant node, which has no pair of neighbours, is left out of the mean.
TEST(Summary, TriangleWithPendant)
{
    MyGraph graph;
    std::istringstream input("4 4 0 1 1 2 2 0 0 3");
    Input::read(graph, input);
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    algo.run(graph);
    std::ostringstream err;
    write_summary(err, algo);
    EXPECT_EQ(err.str(),
              "# triangles 1\n# triples 5\n# transitivity 0.6\n# clustering coefficient 0.777778\n#\n");
}

TEST(Table, OneLinePerNodeInVectorOrder)
{
    MyGraph graph;
    std::istringstream input("4 4 0 1 1 2 2 0 0 3");
    Input::read(graph, input);
    // The first column prints node_index, not the position in the vector, so the two are made
    // equal here.
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->node_index = i;
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    algo.run(graph);
    std::ostringstream out;
    EXPECT_TRUE(write_table(out, graph));
    EXPECT_EQ(out.str(),
              "      0       3       1   0.333\n"
              "      1       2       1       1\n"
              "      2       2       1       1\n"
              "      3       1       0     nan\n");

    // A stream that has already failed must be reported through the return value, which is how a
    // caller learns that the table was not written.
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(write_table(broken, graph));
}

}  // namespace
