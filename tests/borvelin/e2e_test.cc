// End-to-end runs of the borvelin binary on real bytes.  Standard output is
// compared byte for byte; on standard error every stage's CPU time is first
// checked to be written in the default floating format with 6 significant
// digits and then replaced by "T", so that the rest of the stream can be
// compared byte for byte as well.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/borvelin_output.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

// Test names from the cases' own names; '-' is not allowed in them.
template <typename Case>
std::string name_of(const ::testing::TestParamInfo<Case>& param)
{
    std::string name = param.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// ---------------------------------------------------------------------------
// Complete runs on small graphs.

struct Success_Case {
    const char* name;
    std::string input;
    std::string summary;  // the summary block on standard error
    std::string table;    // all of standard output
};

void PrintTo(const Success_Case& c, std::ostream* os) { *os << c.name; }

// 0 - 1
//  \ /
//   2
const std::string triangle_input = "3 3\n0 1\n1 2\n2 0\n";
const std::string triangle_table =
    "      0       2       1       1\n"
    "      1       2       1       1\n"
    "      2       2       1       1\n";

const Success_Case success_cases[] = {
    // The triangle above laid out with tabs, carriage returns, a vertical
    // tab, blank lines and leading zeros, its last target without a line end.
    {"triangle_in_any_layout", "\t3 3\r\n0 001\n\n1\t2\v2 0", summary("1", "3", "1", "1"), triangle_table},
    // What follows the last announced pair is never read.
    {"text_after_last_pair", "2 1\n0 1\n9 9 junk", summary("0", "0", "nan", "nan"),
     "      0       1       0     nan\n"
     "      1       1       0     nan\n"},
    // 3 - 0 - 1
    //      \ /
    //       2
    {"triangle_with_pendant", "4 4\n0 1\n1 2\n2 0\n0 3\n", summary("1", "5", "0.6", "0.777778"),
     "      0       3       1   0.333\n"
     "      1       2       1       1\n"
     "      2       2       1       1\n"
     "      3       1       0     nan\n"},
    // 0 - 1 - 2   3
    {"path_and_isolated_node", "4 2\n0 1\n1 2\n", summary("0", "1", "0", "0"),
     "      0       1       0     nan\n"
     "      1       2       0       0\n"
     "      2       1       0     nan\n"
     "      3       0       0     nan\n"},
    // 11 triangles over 58 triples: 33 / 58 = 0.5689655..., which a
    // single-precision quotient would print as 0.568965.
    {"transitivity_not_rounded_to_single_precision",
     "8 16\n0 2\n0 7\n1 2\n1 4\n1 7\n2 3\n2 5\n2 6\n2 7\n3 4\n3 5\n3 7\n4 7\n5 6\n5 7\n6 7\n",
     summary("11", "58", "0.568966", "0.716071"),
     "      0       2       1       1\n"
     "      1       3       2   0.667\n"
     "      2       6       7   0.467\n"
     "      3       4       4   0.667\n"
     "      4       3       2   0.667\n"
     "      5       4       5   0.833\n"
     "      6       3       3       1\n"
     "      7       7       9   0.429\n"},
    {"empty_input", "", summary("0", "0", "nan", "nan"), ""},
    // A node count alone: nodes without edges, the edge count read as 0.
    {"node_count_alone", "3", summary("0", "0", "nan", "nan"),
     "      0       0       0     nan\n"
     "      1       0       0     nan\n"
     "      2       0       0     nan\n"},
};

class Success : public ::testing::TestWithParam<Success_Case> {};

TEST_P(Success, WritesBannerStagesSummaryAndTable)
{
    const Success_Case& c = GetParam();
    const Run_Result run = run_borvelin(c.input);
    expect_exit_status(run, 0);
    EXPECT_EQ(mask_times(run.err), banner + stage_lines + c.summary);
    EXPECT_EQ(run.out, c.table);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Success, ::testing::ValuesIn(success_cases),
                         name_of<Success_Case>);

// The triangle run spelled out line by line, the way a user sees it.
TEST(EndToEnd, TriangleRunByteForByte)
{
    const Run_Result run = run_borvelin(triangle_input);
    expect_exit_status(run, 0);
    EXPECT_EQ(mask_times(run.err),
              "#\n"
              "# Borvelin \n"
              "# (clustering coefficients, transitivity)\n"
              "#\n" +
              version_line +
              "#\n"
              "# reading graph ... T seconds CPU time\n"
              "# checking ... T seconds CPU time; graph seems OK\n"
              "# computing ... T seconds CPU time\n"
              "#\n"
              "# triangles 1\n"
              "# triples 3\n"
              "# transitivity 1\n"
              "# clustering coefficient 1\n"
              "#\n");
    EXPECT_EQ(run.out,
              "      0       2       1       1\n"
              "      1       2       1       1\n"
              "      2       2       1       1\n");
}

TEST(EndToEnd, CommandLineArgumentsAreIgnored)
{
    const Run_Result plain = run_borvelin(triangle_input);
    const Run_Result with_arguments =
        run_borvelin(triangle_input, {"--help", "-v", "", "two words", "/dev/null", "5 0"});
    expect_exit_status(with_arguments, 0);
    EXPECT_EQ(mask_times(with_arguments.err), mask_times(plain.err));
    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.out, triangle_table);
}

// ---------------------------------------------------------------------------
// The masking itself: a malformed time must not slip through as "T".

TEST(CpuTimeFormat, AcceptsOnlyTheDefaultFormatWithSixDigits)
{
    for (const char* good : {"0", "0.004", "1.2e-05", "1.23457", "0.000206", "100000", "1.23457e+06", "1e-06"})
        EXPECT_TRUE(is_cpu_time(good)) << good;
    for (const char* bad : {"", "-0.1", "+1", "nan", "-nan", "inf", "0.0", "1.", "1.50", "1.234567", "0.00001",
                            "1234567", "1.2e-5", "1.2E-05", " 1", "1 "})
        EXPECT_FALSE(is_cpu_time(bad)) << bad;
    EXPECT_EQ(mask_times("# checking ... 1.50 seconds CPU time; graph seems OK\n"),
              "# checking ... <not a CPU time: 1.50> seconds CPU time; graph seems OK\n");
}

// ---------------------------------------------------------------------------
// Detected errors: the message, exit status 1, nothing on standard output.

struct Failure_Case {
    const char* name;
    std::string input;
    std::string after_banner;  // the rest of standard error
};

void PrintTo(const Failure_Case& c, std::ostream* os) { *os << c.name; }

std::string reading_fails_with(const std::string& message) { return "# reading graph ... " + message + "\n"; }

const std::string multi_edge = reading_line + "# checking ... multi edge occurence\n";

const Failure_Case failure_cases[] = {
    {"input_ends_before_a_source", "2 2\n0 1\n", reading_fails_with("EOF read error ")},
    {"source_is_last_byte", "2 1\n0", reading_fails_with("EOF read error ")},
    {"target_missing_at_end", "2 1\n0 \n", reading_fails_with("EOF read error ")},
    {"negative_edge_count_reads_to_the_end", "3 -1\n0 1\n1 2\n", reading_fails_with("EOF read error ")},
    {"source_not_a_number", "2 1\nx 1\n", reading_fails_with("EOF read error ")},
    {"target_not_a_number", "3 2\n0 1\n2 y\n", reading_fails_with("EOF read error ")},
    {"sign_at_end_without_digits", "2 1\n0 -", reading_fails_with("EOF read error ")},
    {"target_equal_to_node_count", "2 1\n0 2\n", reading_fails_with("read error 2")},
    {"target_beyond_node_count", "2 1\n0 5\n", reading_fails_with("read error 5")},
    // The source is tested before the target is read.
    {"source_beyond_node_count", "2 1\n7 x", reading_fails_with("read error 7")},
    {"source_minus_one", "2 1\n-1 0\n", reading_fails_with("read error 4294967295")},
    {"target_minus_one", "2 1\n0 -1\n", reading_fails_with("read error 4294967295")},
    {"index_into_graph_without_nodes", "0 1\n0 0\n", reading_fails_with("read error 0")},
    // 0 = 1
    {"edge_repeated", "2 2\n0 1\n0 1\n", multi_edge},
    {"edge_repeated_reversed", "2 2\n0 1\n1 0\n", multi_edge},
    {"loop", "2 1\n1 1\n", multi_edge},
    // 0 - 1 = 2 - 3: the repetition deep in a path.
    {"edge_repeated_among_others", "4 4\n0 1\n1 2\n2 3\n2 1\n", multi_edge},
};

class Failure : public ::testing::TestWithParam<Failure_Case> {};

TEST_P(Failure, EndsWithMessageAndStatusOne)
{
    const Failure_Case& c = GetParam();
    const Run_Result run = run_borvelin(c.input);
    expect_exit_status(run, 1);
    EXPECT_EQ(mask_times(run.err), banner + c.after_banner);
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Failure, ::testing::ValuesIn(failure_cases),
                         name_of<Failure_Case>);

// Node counts the graph cannot have end the reading stage with a single
// message line of the program's own, never a crash or an attempt to build
// billions of nodes.
TEST(EndToEnd, UnusableNodeCountEndsWithOneLine)
{
    for (const char* input : {"-5 0\n", "2147483647 0\n"}) {
        SCOPED_TRACE(input);
        const Run_Result run = run_borvelin(input);
        expect_exit_status(run, 1);
        EXPECT_EQ(run.out, "");
        const std::string head = banner + "# reading graph ... ";
        ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
        const std::string message = run.err.substr(head.size());
        EXPECT_GT(message.size(), 1u);
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_EQ(message.back(), '\n') << message;
    }
}

// ---------------------------------------------------------------------------
// Runs without the random device.  The binary runs in a private mount
// namespace with an empty /dev, so opening /dev/urandom fails.

const char* unshare_binary()
{
    for (const char* path : {"/usr/bin/unshare", "/bin/unshare"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

std::vector<std::string> without_random_device(const std::string& program)
{
    return {unshare_binary(), "--mount", "/bin/sh", "-c", "mount -t tmpfs none /dev && exec \"$0\"", program};
}

class NoRandomDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || unshare_binary() == nullptr)
            GTEST_SKIP() << "hiding /dev/urandom needs root and unshare";
        const Run_Result probe = run_program(
            {unshare_binary(), "--mount", "/bin/sh", "-c", "mount -t tmpfs none /dev && ! test -e /dev/urandom"}, "");
        if (!probe.exited || probe.status != 0)
            GTEST_SKIP() << "cannot hide /dev/urandom here: " << probe.err;
    }

    static Run_Result run(const std::string& input)
    {
        return run_program(without_random_device(borvelin_binary()), input);
    }
};

TEST_F(NoRandomDevice, FirstDrawOfTheShuffleEndsTheRun)
{
    for (const char* input : {"2 0\n", "3 3\n0 1\n1 2\n2 0\n"}) {
        SCOPED_TRACE(input);
        const Run_Result r = run(input);
        expect_exit_status(r, 1);
        EXPECT_EQ(mask_times(r.err), banner + reading_line + "# checking ... \nERROR random stream empty ! \n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(NoRandomDevice, GraphsThatDrawNothingRunToTheEnd)
{
    const Run_Result empty = run("");
    expect_exit_status(empty, 0);
    EXPECT_EQ(mask_times(empty.err), banner + stage_lines + summary("0", "0", "nan", "nan"));
    EXPECT_EQ(empty.out, "");

    const Run_Result single = run("1 0\n");
    expect_exit_status(single, 0);
    EXPECT_EQ(mask_times(single.err), banner + stage_lines + summary("0", "0", "nan", "nan"));
    EXPECT_EQ(single.out, "      0       0       0     nan\n");
}

// The random device opens but every read of it fails with an input/output
// error: /proc/<pid>/mem bound over it reads from address 0 of the shell.
std::vector<std::string> with_failing_random_device(const std::string& program)
{
    return {unshare_binary(), "--mount", "/bin/sh", "-c",
            "mount --bind /proc/$$/mem /dev/urandom && exec \"$0\"", program};
}

TEST(RandomDeviceReadError, FirstDrawEndsTheRunWithoutACrash)
{
    if (geteuid() != 0 || unshare_binary() == nullptr)
        GTEST_SKIP() << "replacing /dev/urandom needs root and unshare";
    const Run_Result probe = run_program(
        {unshare_binary(), "--mount", "/bin/sh", "-c", "mount --bind /proc/$$/mem /dev/urandom && ! head -c 1 /dev/urandom"},
        "");
    if (!probe.exited || probe.status != 0)
        GTEST_SKIP() << "cannot make /dev/urandom fail here: " << probe.err;

    for (const char* input : {"2 0\n", "3 3\n0 1\n1 2\n2 0\n"}) {
        SCOPED_TRACE(input);
        const Run_Result r = run_program(with_failing_random_device(borvelin_binary()), input);
        expect_exit_status(r, 1);
        EXPECT_EQ(mask_times(r.err), banner + reading_line + "# checking ... \nERROR random stream empty ! \n");
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------
// Larger graphs.

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Zachary's karate club: 34 members, 78 friendships.  The shuffle differs
// between runs; the table must not.
TEST(EndToEnd, KarateClubTwoRunsGiveTheSameTable)
{
    const std::string input = read_file(source_path("examples/karate.txt"));
    ASSERT_FALSE(input.empty());
    const Run_Result first = run_borvelin(input);
    const Run_Result second = run_borvelin(input);
    expect_exit_status(first, 0);
    expect_exit_status(second, 0);
    EXPECT_EQ(mask_times(first.err),
              banner + stage_lines + summary("45", "528", "0.255682", "0.587931"));
    EXPECT_EQ(first.out, second.out);

    const std::vector<std::string> rows = split_lines(first.out);
    ASSERT_EQ(rows.size(), 34u);
    EXPECT_EQ(rows.front(), "      0      16      18    0.15");
    EXPECT_EQ(rows.back(), "     33      17      15    0.11");
    std::uint64_t degrees = 0, corners = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        unsigned index = 0, degree = 0, triangles = 0;
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%u %u %u", &index, &degree, &triangles), 3) << rows[i];
        EXPECT_EQ(index, i);
        degrees += degree;
        corners += triangles;
    }
    EXPECT_EQ(degrees, 2u * 78u);
    EXPECT_EQ(corners, 3u * 45u);
}


}  // namespace
