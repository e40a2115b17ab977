// borvelin-compact --format tsv|csv: the machine formats hold the plain
// table's numbers, as Python's csv module reads them, under a header line;
// the plain table stays the default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/locations.h"
#include "support/run_program.h"
#include "support/table_rows.h"

namespace {

// Runs the program on a graph and checks its table in each machine format against the plain one,
// then checks the messages for refused formats. Both tests go through run_compact, which puts the
// program's path ahead of the options. The plain run is the reference, so it is itself first
// compared with the output of borvelin_binary() on the same graph.
Run_Result run_compact(std::vector<std::string> arguments, const std::string& input = "")
{
    arguments.insert(arguments.begin(), borvelin_compact_binary());
    return run_program(arguments, input);
}

TEST(CompactFormat, MachineFormatsHoldThePlainTable)
{
    const std::string karate = source_path("examples/karate.txt");
    const Run_Result plain = run_compact({"-t", "2", karate});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, run_program({borvelin_binary()}, read_file(karate)).out);
    Table_Rows expected = plain_rows(plain.out);
    // Counted before the header goes in: 34 node rows here, 35 rows expected from each machine
    // format.
    ASSERT_EQ(expected.size(), 34u);
    expected.insert(expected.begin(), {"node", "degree", "triangles", "clustering"});

    for (const auto& [name, separator] : {std::pair{"tsv", '\t'}, std::pair{"csv", ','}}) {
        SCOPED_TRACE(name);
        // The value as a separate word and joined by "=" must behave alike.
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--format", name}, std::vector<std::string>{std::string("--format=") + name}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-t", "2", karate});
            const Run_Result run = run_compact(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            // Only the text from "# triangles" on is compared; what precedes it may differ between
            // runs.
            EXPECT_EQ(run.err.substr(run.err.find("# triangles")), plain.err.substr(plain.err.find("# triangles")));
            // Unpadded, one line per row.
            EXPECT_EQ(run.out.substr(0, 40), std::string("node") + separator + "degree" + separator + "triangles" +
                                                 separator + "clustering\n0" + separator + "16" + separator + "18");
            std::string error;
            EXPECT_EQ(python_csv_rows(run.out, separator, error), expected) << error;
        }
    }
}

TEST(CompactFormat, UnknownFormatIsAUsageError)
{
    // An empty value and an upper-case name are refused like an unknown one.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--format", "json"}, std::vector<std::string>{"--format="},
          std::vector<std::string>{"--format", "TSV"}}) {
        const Run_Result run = run_compact(options, "1 0\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The message quotes the value alone: a single-word option loses the 9 characters of
        // "--format=", so "--format=" leaves ''; otherwise the last word is quoted whole.
        EXPECT_EQ(run.err, "borvelin-compact: the table format must be tsv or csv, not '" + options.back().substr(
                                                                                               options.size() == 1 ? 9 : 0) +
                               "'\nusage: borvelin-compact [options] [FILE]\n");
    }
    // With no word after it, the option gets a different message from the empty value above.
    EXPECT_EQ(run_compact({"--format"}).err,
              "borvelin-compact: option --format needs a value\nusage: borvelin-compact [options] [FILE]\n");
}

}  // namespace
