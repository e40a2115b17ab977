// The end-to-end run too slow for the fast lane: a ten-million-line table.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/borvelin_output.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

// The last index of a graph of 10000001 nodes has eight digits and takes
// the room it needs: its line is one character longer than the others.
// The table (320 MB) goes to a file rather than through a pipe.  The run
// takes about half a minute of CPU time, mostly for ten million flushed
// lines, and far longer under the sanitizers, so it is left to the plain
// build; the unit tests of the table cover the field widths there.
TEST(EndToEnd, EightDigitNodeIndexIsWrittenInFull)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "too slow under the sanitizers";
    const Temp_File table_file;
    Run_Options options;
    options.stdout_path = table_file.path;
    const Run_Result run = run_borvelin("10000001 1\n0 10000000\n", {}, options);
    expect_exit_status(run, 0);
    EXPECT_EQ(mask_times(run.err), banner + stage_lines + summary("0", "0", "nan", "nan"));

    const std::string first = "      0       1       0     nan\n";
    const std::string last = "9999999       0       0     nan\n10000000       1       0     nan\n";
    std::ifstream table(table_file.path, std::ios::binary);
    ASSERT_TRUE(table.is_open());
    std::string head(first.size(), '\0');
    table.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, first);
    table.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(table.tellg());
    EXPECT_EQ(size, 10000000u * 32u + 33u);
    std::string tail(last.size(), '\0');
    table.seekg(static_cast<std::streamoff>(size - tail.size()));
    table.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, last);
}

}  // namespace
