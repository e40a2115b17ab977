// End-to-end runs of borvelin-compact beside borvelin on the same bytes:
// the table, the summary and the exit status must be the same, from text
// and from the binary edge file, from a file, a redirected file and a pipe,
// on any number of threads; the errors must read the same after the
// banner.  CPU and wall times are masked as "T".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

// The graph of a well-formed indexed text as the binary edge file.
std::string to_binary(const std::string& text)
{
    std::istringstream in(text);
    std::uint64_t nodes = 0, edges = 0;
    in >> nodes >> edges;
    std::string bytes = "BORVEDGE";
    auto put = [&](std::uint64_t value, int size) {
        for (int k = 0; k < size; ++k)
            bytes.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
    };
    put(1, 4);
    put(0, 4);
    put(nodes, 8);
    put(edges, 8);
    for (std::uint64_t i = 0; i < edges; ++i) {
        std::uint64_t u = 0, v = 0;
        in >> u >> v;
        put(u, 4);
        put(v, 4);
    }
    return bytes;
}

// Standard error from the reading stage on, every stage's times masked:
// borvelin writes "... <t> seconds CPU time", borvelin-compact adds
// ", <w> seconds wall time"; both become "... T seconds CPU time".
std::string after_banner(const std::string& err)
{
    const std::size_t start = err.find("# reading graph ... ");
    if (start == std::string::npos)
        return "<no reading stage in: " + err + ">";
    static const std::string cpu = " seconds CPU time";
    static const std::string wall = " seconds wall time";
    std::istringstream lines(err.substr(start));
    std::string masked;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(cpu);
        const std::size_t number = line.rfind("... ", at);
        if (at != std::string::npos && number != std::string::npos) {
            std::string rest = line.substr(at + cpu.size());
            const std::size_t wall_at = rest.find(wall);
            if (rest.rfind(", ", 0) == 0 && wall_at != std::string::npos)
                rest = rest.substr(wall_at + wall.size());
            line = line.substr(0, number + 4) + "T" + cpu + rest;
        }
        masked += line;
        if (!lines.eof())
            masked += '\n';
    }
    return masked;
}

// The four summary lines.
std::string summary_lines(const std::string& err)
{
    std::istringstream lines(err);
    std::string summary;
    for (std::string line; std::getline(lines, line);)
        for (const char* key : {"# triangles ", "# triples ", "# transitivity ", "# clustering coefficient "})
            if (line.rfind(key, 0) == 0)
                summary += line + "\n";
    return summary;
}

Run_Result run_borvelin(const std::string& input) { return run_program({borvelin_binary()}, input); }

Run_Result run_compact(std::vector<std::string> arguments, const std::string& input = "",
                       const Run_Options& options = {})
{
    arguments.insert(arguments.begin(), borvelin_compact_binary());
    return run_program(arguments, input, options);
}

// borvelin-compact with a file as its standard input, which it reads in
// place like a named file.
Run_Result run_compact_redirected(const std::string& path, const std::string& threads = "2")
{
    return run_program({"/bin/sh", "-c", "exec \"$0\" -t \"$2\" < \"$1\"", borvelin_compact_binary(), path, threads},
                       "");
}

std::string write_temp(const Temp_File& file, const std::string& bytes)
{
    std::FILE* f = std::fopen(file.path.c_str(), "wb");
    if (f == nullptr)
        return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return file.path;
}

// The line borvelin-compact adds when its input is likely another edge-list
// format, and its standard error without that line.
const std::string not_indexed_warning =
    "warning: the input is not in the indexed format (its numbers stop at text before the first edge); "
    "borvelin-index converts edge lists (SNAP, CSV, TSV, ...) to it\n";

std::string without_warning(const std::string& err)
{
    const std::size_t at = err.find(not_indexed_warning);
    return at == std::string::npos ? err : err.substr(0, at) + err.substr(at + not_indexed_warning.size());
}

// Same table, summary and status as borvelin; the same standard error
// after the banner, plus the warning exactly when `warns`.
void expect_same_run(const Run_Result& compact, const Run_Result& reference, const std::string& route,
                     bool warns = false)
{
    SCOPED_TRACE(route);
    EXPECT_TRUE(compact.exited) << "ended by signal " << compact.signal;
    EXPECT_EQ(compact.status, reference.status) << compact.err;
    EXPECT_EQ(compact.out, reference.out);
    EXPECT_EQ(summary_lines(compact.err), summary_lines(reference.err));
    EXPECT_EQ(compact.err.find(not_indexed_warning) != std::string::npos, warns) << compact.err;
    EXPECT_EQ(after_banner(without_warning(compact.err)), after_banner(reference.err));
}

// ---------------------------------------------------------------------------
// Graphs: every route gives borvelin's table and summary.

struct Graph_Case {
    std::string name;
    std::string text;  // well-formed: counts, then exactly the pairs
};

void PrintTo(const Graph_Case& c, std::ostream* os) { *os << c.name; }

std::string text_of(std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges)
{
    std::string text = std::to_string(n) + " " + std::to_string(edges.size()) + "\n";
    for (const auto& [u, v] : edges)
        text += std::to_string(u) + " " + std::to_string(v) + "\n";
    return text;
}

// n nodes, m distinct random edges; with hubs, every other edge has one of
// the first four nodes as an end; with power, ends are drawn with a skew
// toward low indices.
std::string random_graph(std::uint32_t n, std::size_t m, bool hubs, bool power, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1), hub(0, 3);
    std::uniform_real_distribution<double> unit(0, 1);
    auto draw = [&] { return power ? static_cast<std::uint32_t>(n * unit(rng) * unit(rng) * unit(rng)) : any(rng); };
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    while (edges.size() < m) {
        const std::uint32_t u = hubs && edges.size() % 2 == 0 ? hub(rng) : draw();
        const std::uint32_t v = draw();
        if (u != v && seen.insert(std::minmax(u, v)).second)
            edges.push_back(rng() % 2 ? std::pair{u, v} : std::pair{v, u});
    }
    return text_of(n, edges);
}

std::string star_with_rim(std::uint32_t leaves)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t k = 1; k <= leaves; ++k) {
        edges.push_back({0, k});
        if (k % 3 == 0)
            edges.push_back({k - 1, k});
    }
    return text_of(leaves + 1, edges);
}

std::vector<Graph_Case> graph_cases()
{
    return {
        {"empty", "0 0\n"},
        {"isolated_nodes", "5 0\n"},
        // 3 - 0 - 1     4   5
        //      \ /
        //       2
        {"triangle_with_pendant_and_isolated_nodes", "6 4\n0 1\n1 2\n2 0\n0 3\n"},
        {"star_with_rim", star_with_rim(500)},
        {"karate", read_file(source_path("examples/karate.txt"))},
        {"dense", random_graph(60, 900, false, false, 1)},
        {"sparse", random_graph(3000, 6000, false, false, 2)},
        {"hubs", random_graph(2000, 8000, true, false, 3)},
        {"skewed", random_graph(5000, 30000, false, true, 4)},
    };
}

class SameAsBorvelin : public ::testing::TestWithParam<Graph_Case> {};

TEST_P(SameAsBorvelin, FromEveryRoute)
{
    const Graph_Case& c = GetParam();
    ASSERT_FALSE(c.text.empty());
    const Run_Result reference = run_borvelin(c.text);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Temp_File text_file(".txt"), binary_file(".bvg");
    write_temp(text_file, c.text);
    write_temp(binary_file, to_binary(c.text));

    expect_same_run(run_compact({}, c.text), reference, "text through a pipe");
    expect_same_run(run_compact({text_file.path}), reference, "text file");
    expect_same_run(run_compact_redirected(text_file.path), reference, "text file as standard input");
    expect_same_run(run_compact({binary_file.path}), reference, "binary file");
    expect_same_run(run_compact({"-t", "1"}, to_binary(c.text)), reference, "binary through a pipe");
}

INSTANTIATE_TEST_SUITE_P(Compact, SameAsBorvelin, ::testing::ValuesIn(graph_cases()),
                         [](const ::testing::TestParamInfo<Graph_Case>& test) { return test.param.name; });

// Enough nodes that the count and the table run on several threads; one
// thread, two and eight give the same bytes.
TEST(Compact, ThreadCountsGiveTheSameBytes)
{
    const std::string text = random_graph(40000, 160000, true, true, 5);
    const Run_Result reference = run_borvelin(text);
    ASSERT_EQ(reference.status, 0);
    const Temp_File text_file(".txt"), binary_file(".bvg");
    write_temp(text_file, text);
    write_temp(binary_file, to_binary(text));
    for (const char* threads : {"1", "2", "8"}) {
        expect_same_run(run_compact({"--threads", threads, text_file.path}), reference,
                        std::string("text file on ") + threads + " threads");
        expect_same_run(run_compact({"-t", threads, binary_file.path}), reference,
                        std::string("binary file on ") + threads + " threads");
    }
}

// Every thread start refused (pthread_create returning EAGAIN, as under a
// container's pids limit, through a preloaded library): the run on four
// threads still writes the one-thread run's every byte, with status 0.
// 10^5 nodes give the count and the table several shares each.
TEST(Compact, ThreadsThatCannotStartLoseNoLines)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "a preloaded library would come before the sanitizer runtime";
    const std::string text = random_graph(100000, 300000, true, true, 6);
    const Temp_File binary_file(".bvg"), text_file(".txt"), mark(".mark");
    write_temp(binary_file, to_binary(text));
    write_temp(text_file, text);
    for (const std::string& path : {binary_file.path, text_file.path}) {
        SCOPED_TRACE(path);
        const Run_Result one = run_compact({"-t", "1", path});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 100000);
        write_temp(mark, "");
        const Run_Result refused = run_program(
            {"/bin/sh", "-c", "LD_PRELOAD=\"$1\" REFUSE_THREADS_MARK=\"$2\" exec \"$0\" -t 4 \"$3\"",
             borvelin_compact_binary(), refuse_threads_library(), mark.path, path},
            "");
        EXPECT_TRUE(refused.exited) << "ended by signal " << refused.signal;
        EXPECT_EQ(refused.status, 0) << refused.err;
        EXPECT_TRUE(refused.out == one.out) << "the table differs from the one-thread table; it has "
                                            << std::count(refused.out.begin(), refused.out.end(), '\n')
                                            << " lines";
        EXPECT_EQ(summary_lines(refused.err), summary_lines(one.err));
        EXPECT_FALSE(read_file(mark.path).empty()) << "no thread start was refused";
    }
}

// ---------------------------------------------------------------------------
// Bad text: borvelin's message, on the same stage line, and status 1.

struct Bad_Text_Case {
    const char* name;
    std::string input;
    bool warns = false;  // text before the first edge: the not-indexed warning
};

void PrintTo(const Bad_Text_Case& c, std::ostream* os) { *os << c.name; }

const Bad_Text_Case bad_text_cases[] = {
    {"input_ends_before_a_source", "2 2\n0 1\n"},
    {"source_is_last_byte", "2 1\n0"},
    {"target_missing_at_end", "2 1\n0 \n"},
    {"negative_edge_count_reads_to_the_end", "3 -1\n0 1\n1 2\n"},
    {"source_not_a_number", "2 1\nx 1\n", true},
    {"target_not_a_number", "3 2\n0 1\n2 y\n"},
    {"sign_at_end_without_digits", "2 1\n0 -"},
    {"target_equal_to_node_count", "2 1\n0 2\n"},
    {"source_beyond_node_count", "2 1\n7 x"},
    {"source_minus_one", "2 1\n-1 0\n"},
    {"index_into_graph_without_nodes", "0 1\n0 0\n"},
    {"out_of_range_after_a_word_is_never_read", "3 2\n0 1\nx 9\n"},
    {"edge_repeated_reversed", "2 2\n0 1\n1 0\n"},
    {"loop", "2 1\n1 1\n"},
    {"edge_repeated_among_others", "4 4\n0 1\n1 2\n2 3\n2 1\n"},
    {"negative_node_count", "-5 0\n"},
    {"node_count_beyond_any_memory", "2000000000 0\n"},
};

class BadText : public ::testing::TestWithParam<Bad_Text_Case> {};

TEST_P(BadText, EndsAsBorvelinEnds)
{
    const Bad_Text_Case& c = GetParam();
    const Run_Result reference = run_borvelin(c.input);
    ASSERT_EQ(reference.status, 1);
    const Temp_File file;
    write_temp(file, c.input);
    expect_same_run(run_compact({}, c.input), reference, "through a pipe", c.warns);
    expect_same_run(run_compact({"-t", "3", file.path}), reference, "from a file", c.warns);
}

INSTANTIATE_TEST_SUITE_P(Compact, BadText, ::testing::ValuesIn(bad_text_cases),
                         [](const ::testing::TestParamInfo<Bad_Text_Case>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Edge lists of other formats: borvelin's table, summary and status, and a
// warning that names the converter.  Only text met before the first edge
// is a sign of another format; text after the announced pairs is never read.

struct Other_Format_Case {
    const char* name;
    std::string input;
    bool warns;
};

void PrintTo(const Other_Format_Case& c, std::ostream* os) { *os << c.name; }

const Other_Format_Case other_format_cases[] = {
    {"snap_comments", "# Directed graph: example.txt\n# FromNodeId\tToNodeId\n0\t1\n1\t2\n2\t0\n", true},
    {"csv_with_a_header", "source,target\n0,1\n1,2\n", true},
    {"csv_without_a_header", "0,1\n1,2\n2,0\n", true},
    {"comment_after_the_counts", "3 3\n# the triangle\n0 1\n1 2\n2 0\n", true},
    {"comment_inside_the_first_edge", "3 1\n0 # one\n", true},
    {"word_after_the_first_edge", "3 2\n0 1\nx 2\n", false},
    {"comment_after_the_announced_edges", "3 1\n0 1\n# done\n", false},
    {"input_ending_in_the_counts", "3", false},
};

class OtherFormat : public ::testing::TestWithParam<Other_Format_Case> {};

TEST_P(OtherFormat, WarnsAndOtherwiseEndsAsBorvelinEnds)
{
    const Other_Format_Case& c = GetParam();
    const Run_Result reference = run_borvelin(c.input);
    const Temp_File file;
    write_temp(file, c.input);
    expect_same_run(run_compact({}, c.input), reference, "through a pipe", c.warns);
    expect_same_run(run_compact({"-t", "2", file.path}), reference, "from a file", c.warns);
}

INSTANTIATE_TEST_SUITE_P(Compact, OtherFormat, ::testing::ValuesIn(other_format_cases),
                         [](const ::testing::TestParamInfo<Other_Format_Case>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Bad binary files: named errors.

struct Bad_Binary_Case {
    const char* name;
    std::string bytes;
    std::string message;  // after "# reading graph ... " or the whole checking line
};

void PrintTo(const Bad_Binary_Case& c, std::ostream* os) { *os << c.name; }

const std::string triangle = to_binary("3 3\n0 1\n1 2\n2 0\n");

std::string with_u32(std::string bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
    return bytes;
}

const std::string reading = "# reading graph ... ";

const Bad_Binary_Case bad_binary_cases[] = {
    {"truncated_in_the_last_pair", triangle.substr(0, triangle.size() - 3),
     reading + "binary edge file truncated: shorter than its header says\n"},
    {"header_promises_more_edges", with_u32(triangle, 24, 4),
     reading + "binary edge file truncated: shorter than its header says\n"},
    {"header_cut_short", triangle.substr(0, 20), reading + "binary edge file truncated: shorter than its header says\n"},
    {"magic_cut_short", "BORVED", reading + "binary edge file truncated: shorter than its header says\n"},
    {"trailing_bytes", triangle + "\n", reading + "binary edge file with trailing bytes after its edges\n"},
    {"other_version", with_u32(triangle, 8, 2), reading + "binary edge file of an unknown version\n"},
    {"flags_set", with_u32(triangle, 12, 4), reading + "binary edge file with unknown flags\n"},
    {"index_out_of_range", with_u32(triangle, 32 + 8 + 4, 3), reading + "read error 3\n"},
    {"loop", with_u32(triangle, 32 + 4, 0), reading + "T seconds CPU time\n# checking ... multi edge occurence\n"},
    {"repeated_edge", to_binary("3 2\n0 1\n1 0\n"), reading + "T seconds CPU time\n# checking ... multi edge occurence\n"},
};

class BadBinary : public ::testing::TestWithParam<Bad_Binary_Case> {};

TEST_P(BadBinary, IsANamedErrorWithStatusOne)
{
    const Bad_Binary_Case& c = GetParam();
    const Temp_File file(".bvg");
    write_temp(file, c.bytes);
    for (const Run_Result& run : {run_compact({file.path}), run_compact({}, c.bytes)}) {
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(after_banner(run.err), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Compact, BadBinary, ::testing::ValuesIn(bad_binary_cases),
                         [](const ::testing::TestParamInfo<Bad_Binary_Case>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// The streams and the command line.

TEST(Compact, UnreadableInputIsAnError)
{
    const Run_Result r = run_program({"/bin/sh", "-c", "exec \"$0\" < /", borvelin_compact_binary()}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err), "# reading graph ... \nERROR reading standard input: Is a directory\n");
    EXPECT_EQ(r.out, "");

    const Run_Result directory = run_compact({"/"});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(after_banner(directory.err), "# reading graph ... \nERROR reading /: Is a directory\n");

    const Run_Result missing = run_compact({"/nonexistent/graph.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "borvelin-compact: cannot open /nonexistent/graph.txt: No such file or directory\n");
}

TEST(Compact, FullOutputDeviceEndsWithMessageAndStatusOne)
{
    const Run_Result run =
        run_compact({}, read_file(source_path("examples/karate.txt")), Run_Options{"/dev/full", 0});
    EXPECT_EQ(run.status, 1);
    const std::string tail = "#\nERROR writing the table to standard output failed\n";
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), tail.size())), tail) << run.err;
}

// Streams closed or unwritable from the start: a message where there is
// somewhere to write it, status 1 always, and never a table without its
// summary.
TEST(Compact, ClosedOrFullStandardStreamsEndWithStatusOne)
{
    const std::string karate = source_path("examples/karate.txt");
    const struct {
        const char* redirect;
        const char* err;  // all of standard error, when it can be written
    } cases[] = {
        {"<&-", "ERROR standard input is closed\n"},
        {">&-", "ERROR standard output is closed\n"},
        {"2>&-", nullptr},
        {"2>/dev/full", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        const Run_Result run = run_program(
            {"/bin/sh", "-c", std::string("exec \"$0\" \"$1\" ") + c.redirect, borvelin_compact_binary(), karate}, "");
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        if (c.err != nullptr) {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST(Compact, HelpVersionAndBadOptions)
{
    const Run_Result help = run_compact({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: borvelin-compact [options] [FILE]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Run_Result version = run_compact({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "borvelin-compact 1.050608\n");

    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-t", "0"}, {"-t"}, {"--threads=x"}, {"--frobnicate"}, {"a", "b"}}) {
        const Run_Result bad = run_compact(arguments, "3 0\n");
        EXPECT_EQ(bad.status, 1) << arguments[0];
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("usage: borvelin-compact"), std::string::npos) << bad.err;
    }
}

}  // namespace
