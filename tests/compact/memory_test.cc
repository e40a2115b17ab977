// borvelin-compact's --memory and --tmp on the command line: a size it
// cannot read is a usage error.  The runs under a budget are in
// memory_slow_test.cc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

Run_Result run_compact(std::vector<std::string> arguments, const std::string& input = "")
{
    arguments.insert(arguments.begin(), borvelin_compact_binary());
    return run_program(arguments, input);
}

TEST(CompactMemory, BadSizesAreMessages)
{
    const std::string usage_line = "usage: borvelin-compact [options] [FILE]\n";
    for (const char* size : {"", "0", "abc", "-5", "10X", "5MB", "1.5G", "99999999999G"}) {
        SCOPED_TRACE(size);
        const Run_Result run = run_compact({"--memory", size}, "1 0\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("borvelin-compact: the memory size must be a positive number of bytes with an "
                                       "optional suffix K, M or G, not '") +
                               size + "'\n" + usage_line);
    }
    EXPECT_EQ(run_compact({"--memory"}).err, "borvelin-compact: option --memory needs a value\n" + usage_line);
    EXPECT_EQ(run_compact({"--tmp"}).err, "borvelin-compact: option --tmp needs a value\n" + usage_line);
}

}  // namespace
