// The hardening run too slow for the fast lane: hundreds of megabytes of
// edges read under an address-space limit.
#include <gtest/gtest.h>

#include <string>

#include "support/borvelin_output.h"
#include "support/run_program.h"

namespace {

// Two nodes joined by the same edge over and over, announced as more edges
// than the limit can hold: the pairs read pile up until an allocation
// fails, which takes tens of millions of pairs (some 300 MB of text), made
// by `yes` as the program reads them.
TEST(Hardening, EdgesOutgrowingTheLimitEndWithOutOfMemory)
{
    if (!address_space_can_be_limited)
        GTEST_SKIP() << "address-space limits break the sanitizer runtime";
    const std::string script = "{ echo 2 2147483647; yes '0 1'; } | (ulimit -v " +
                               std::to_string(two_gib / 1024) + " && exec \"$0\")";
    const Run_Result run = run_program({"/bin/sh", "-c", script, borvelin_binary()}, "");
    // The shell reports a signal as a status above 128.
    expect_failure(run, "# reading graph ... \nERROR out of memory\n");
}

}  // namespace
