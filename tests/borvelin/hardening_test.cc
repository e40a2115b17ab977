// The real binary under hostile conditions: an address-space limit of 2 GiB
// against counts and lists that do not fit, and a standard output that
// cannot be written.  Every run must end with a message and status 1, never
// with a crash signal or with status 0 after a failure.
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>

#include "support/borvelin_output.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

std::string karate() { return read_file(source_path("examples/karate.txt")); }

// ---------------------------------------------------------------------------
// Counts that memory cannot hold, under a 2 GiB address-space limit.

struct Limit_Case {
    const char* name;
    std::string input;
    std::string err_tail;
};

void PrintTo(const Limit_Case& c, std::ostream* os) { *os << c.name; }

const Limit_Case limit_cases[] = {
    {"negative_node_count", "-5 0\n", "# reading graph ... invalid node count -5\n"},
    {"node_count_beyond_any_memory", "2000000000 0\n",
     "# reading graph ... node count 2000000000 is too large for the available memory\n"},
    // 100 million nodes fit the machine but not the limit: the limit counts.
    {"node_count_beyond_the_limit", "100000000 1\n0 1\n",
     "# reading graph ... node count 100000000 is too large for the available memory\n"},
    // The edge count reserves nothing: the pairs simply run out.
    {"edge_count_beyond_the_pairs", "3 2147483647\n0 1\n1 2\n", "# reading graph ... EOF read error \n"},
};

class Limited : public ::testing::TestWithParam<Limit_Case> {};

TEST_P(Limited, EndsWithMessageAndStatusOne)
{
    if (!address_space_can_be_limited)
        GTEST_SKIP() << "address-space limits break the sanitizer runtime";
    const Limit_Case& c = GetParam();
    expect_failure(run_program({borvelin_binary()}, c.input, Run_Options{"", two_gib}), c.err_tail);
}

std::string limit_case_name(const ::testing::TestParamInfo<Limit_Case>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hardening, Limited, ::testing::ValuesIn(limit_cases), limit_case_name);

// ---------------------------------------------------------------------------
// Standard output that cannot take the table.

TEST(Hardening, FullOutputDeviceEndsWithMessageAndStatusOne)
{
    const Run_Result run = run_program({borvelin_binary()}, karate(), Run_Options{"/dev/full", 0});
    expect_failure(run, "# triangles 45\n# triples 528\n# transitivity 0.255682\n"
                        "# clustering coefficient 0.587931\n#\n"
                        "ERROR writing the table to standard output failed\n");
}

TEST(Hardening, ClosedOutputEndsWithMessageAndStatusOne)
{
    const Run_Result run = run_program({"/bin/sh", "-c", "exec \"$0\" >&-", borvelin_binary()}, karate());
    expect_failure(run, "#\nERROR writing the table to standard output failed\n");
}

// A pipe whose reader is gone before the first line: the write fails with
// SIGPIPE, which may end the process as it ends other tools; what must not
// happen is status 0.
TEST(Hardening, PipeWithoutReaderIsNeverSuccess)
{
    Run_Options options;
    options.stdout_unread = true;
    const Run_Result run = run_program({borvelin_binary()}, karate(), options);
    if (!run.exited) {
        EXPECT_EQ(run.signal, SIGPIPE);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(ends_with(run.err, "ERROR writing the table to standard output failed\n")) << run.err;
    }
}

}  // namespace
