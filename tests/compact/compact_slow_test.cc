// borvelin-compact under an address-space limit of 2 GiB: memory that runs
// out ends the run with borvelin's message and status 1, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

std::string after_reading(const std::string& err)
{
    const std::size_t start = err.find("# reading graph ... ");
    return start == std::string::npos ? "<no reading stage in: " + err + ">" : err.substr(start);
}

// Memory that runs out ends the run with borvelin's message: a node count
// weighed against an address-space limit before anything is allocated, and
// pairs from a pipe that outgrow the limit (some 300 MB of text, made by
// `yes` as the program reads it).
TEST(Compact, EdgesOutgrowingTheLimitEndWithOutOfMemory)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "address-space limits break the sanitizer runtime";
    const std::string limit = "ulimit -v " + std::to_string((2ull << 30) / 1024);
    const Run_Result nodes = run_program(
        {"/bin/sh", "-c", "echo 100000000 1 0 1 | (" + limit + " && exec \"$0\")", borvelin_compact_binary()}, "");
    EXPECT_EQ(nodes.status, 1);
    EXPECT_EQ(after_reading(nodes.err),
              "# reading graph ... node count 100000000 is too large for the available memory\n");

    const Run_Result pairs = run_program(
        {"/bin/sh", "-c", "{ echo 2 2147483647; yes '0 1'; } | (" + limit + " && exec \"$0\")", borvelin_compact_binary()},
        "");
    EXPECT_EQ(pairs.status, 1);
    EXPECT_EQ(pairs.out, "");
    EXPECT_EQ(after_reading(pairs.err), "# reading graph ... \nERROR out of memory\n");
}

}  // namespace
