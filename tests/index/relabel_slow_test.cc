// borvelin-index --relabel on two million rows under a 96 MiB address-space
// limit: the table is written as it is read, never held whole, so a 62 MB
// table goes through in a fraction of its size (holding it whole took
// three times its size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/locations.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

TEST(RelabelLarge, StreamsTheTableWithinLittleMemory)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    constexpr int rows = 2000000;
    const Temp_File map, table;
    {
        std::ofstream m(map.path), t(table.path);
        m << "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)\n";
        char line[64];
        for (int i = 0; i < rows; ++i) {
            m << i << "\tn" << i << "\n";
            std::snprintf(line, sizeof line, "%7d       2       1      1\n", i);
            t << line;
        }
    }
    Run_Options limited;
    limited.address_space_limit = 96ull << 20;
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "csv" : "aligned");
        std::vector<std::string> argv = {borvelin_index_binary(), "--relabel", map.path, table.path};
        if (csv)
            argv.push_back("--format=csv");
        const Run_Result r = run_program(argv, "", limited);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), rows + (csv ? 1 : 0));
        const std::string last = csv ? "n1999999,2,1,1\n" : "n1999999       2       1      1\n";
        EXPECT_TRUE(r.out.ends_with(last)) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80));
    }
}

}  // namespace
