// borvelin-compact under a memory budget (seconds: graphs of half a million
// edges, several runs each): a graph larger than --memory is
// counted from disk with the same table and summary as in memory, on any
// number of threads; its temporary files are gone however the run ends;
// a budget it cannot keep, a bad size, a directory it cannot use and a full
// disk are messages with status 1.  The thread count never decides whether
// a run works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"

namespace {

Run_Result run_compact(std::vector<std::string> arguments, const std::string& input = "")
{
    arguments.insert(arguments.begin(), borvelin_compact_binary());
    return run_program(arguments, input);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// A fresh directory for --tmp, removed with what is left in it.
struct Scratch_Directory {
    std::string path;
    Scratch_Directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "compact-memory-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Scratch_Directory() { std::filesystem::remove_all(path); }
    bool empty() const { return std::filesystem::is_empty(path); }
};

// The length of the number ([0-9.e+-]+) that starts at `at`.
std::size_t number_length(const std::string& text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
                                 std::string_view(".e+-").find(text[end]) != std::string_view::npos))
        ++end;
    return end - at;
}

// Standard error from the reading stage on, times masked as "T": every
// "... <t> seconds CPU time, <w> seconds wall time" becomes "... T".
std::string after_banner(const std::string& err)
{
    const std::size_t start = err.find("# reading graph ... ");
    if (start == std::string::npos)
        return "<no reading stage in: " + err + ">";
    const std::string text = err.substr(start);
    static const std::string cpu = " seconds CPU time, ";
    static const std::string wall = " seconds wall time";
    std::string masked;
    std::size_t done = 0;
    for (std::size_t at = text.find("... "); at != std::string::npos; at = text.find("... ", at + 1)) {
        std::size_t p = at + 4;
        const std::size_t t = number_length(text, p);
        if (t == 0 || text.compare(p + t, cpu.size(), cpu) != 0)
            continue;
        p += t + cpu.size();
        const std::size_t w = number_length(text, p);
        if (w == 0 || text.compare(p + w, wall.size(), wall) != 0)
            continue;
        masked += text.substr(done, at - done) + "... T";
        done = p + w + wall.size();
    }
    return masked + text.substr(done);
}

// The budget named at the end of `err` after `lead`, when `err` ends in
// lead + [0-9]+ + one of `units` + "\n"; "" otherwise.
std::string named_budget(const std::string& err, const std::string& lead, std::string_view units)
{
    const std::size_t at = err.rfind(lead);
    if (at == std::string::npos)
        return "";
    const std::string rest = err.substr(at + lead.size());
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0)
        ++digits;
    if (digits == 0 || rest.size() != digits + 2 || units.find(rest[digits]) == std::string_view::npos ||
        rest.back() != '\n')
        return "";
    return rest.substr(0, digits + 1);
}

const std::string from_disk = "# counted from disk: ";

// n nodes, m distinct random edges, in text; hubs: every third edge has an
// end among the first eight nodes; power: ends skewed toward low indices.
std::string random_text(std::uint32_t n, std::size_t m, bool hubs, bool power, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1), hub(0, 7);
    std::uniform_real_distribution<double> unit(0, 1);
    auto draw = [&] { return power ? static_cast<std::uint32_t>(n * unit(rng) * unit(rng) * unit(rng)) : any(rng); };
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::string text = std::to_string(n) + " " + std::to_string(m) + "\n";
    for (std::size_t made = 0; made < m;) {
        const std::uint32_t u = hubs && made % 3 == 0 ? hub(rng) : draw();
        const std::uint32_t v = draw();
        if (u == v || !seen.insert(std::minmax(u, v)).second)
            continue;
        text += std::to_string(u) + " " + std::to_string(v) + "\n";
        ++made;
    }
    return text;
}

// The least budget the program names for a file, from its message at a
// budget far too small.
std::string least_for(const std::string& path)
{
    const Run_Result r = run_compact({"--memory", "64K", path});
    const std::string least = named_budget(r.err, "ERROR --memory 64K is below the least that works for this graph, ", "KM");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(least, "") << r.err;
    return least;
}

// A budget a MiB above that least: the least, measured in another run, may
// lie a page or two below what this one needs.
std::string disk_budget(const std::string& path)
{
    const std::string least = least_for(path);
    return least.empty() ? "" : std::to_string(std::stoi(least) + 1) + least.back();
}

struct Graph_Case {
    const char* name;
    std::uint32_t nodes;
    std::size_t edges;
    bool hubs;
    bool power;
};

void PrintTo(const Graph_Case& c, std::ostream* os) { *os << c.name; }

class FromDisk : public ::testing::TestWithParam<Graph_Case> {};

// A MiB and two above the least budget the program accepts (several ranges),
// on 1, 2 and 8 threads: the bytes of the in-memory run.
TEST_P(FromDisk, GivesTheInMemoryTableAndSummary)
{
    const Graph_Case& c = GetParam();
    const Temp_File file;
    write_file(file.path, random_text(c.nodes, c.edges, c.hubs, c.power, 11));
    const Run_Result reference = run_compact({file.path});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(reference.err.find(from_disk), std::string::npos);
    const std::string least = least_for(file.path);
    ASSERT_NE(least, "");
    Scratch_Directory tmp;
    for (const std::string& memory : {std::to_string(std::stoi(least) + 1) + least.back(),
                                      std::to_string(std::stoi(least) + 2) + least.back()})
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE("--memory " + memory + " -t " + threads);
            const Run_Result run = run_compact({"--memory", memory, "--tmp", tmp.path, "-t", threads, file.path});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(from_disk), std::string::npos) << run.err;
            EXPECT_EQ(run.out, reference.out);
            EXPECT_EQ(after_banner(run.err), after_banner(reference.err));
            EXPECT_TRUE(tmp.empty());
        }
}

const Graph_Case graph_cases[] = {
    {"Uniform", 200000, 500000, false, false},
    {"Hubs", 200000, 500000, true, false},
    {"Skewed", 200000, 500000, false, true},
};

INSTANTIATE_TEST_SUITE_P(CompactMemory, FromDisk, ::testing::ValuesIn(graph_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The faults of the edges read the same from disk as in memory, and leave
// nothing behind.
TEST(CompactMemory, EdgeFaultsFromDiskReadAsInMemory)
{
    const std::string good = random_text(200000, 500000, true, false, 5);
    const std::string pairs = good.substr(good.find('\n') + 1);
    const struct {
        const char* name;
        const char* extra;
        int extra_edges;
    } cases[] = {
        {"repeated", "5 6\n6 5\n", 2},
        {"loop", "7 7\n", 1},
        {"out_of_range", "0 200000\n", 1},
    };
    Scratch_Directory tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Temp_File file;
        write_file(file.path, "200000 " + std::to_string(500000 + c.extra_edges) + "\n" + pairs + c.extra);
        const Run_Result reference = run_compact({file.path});
        ASSERT_EQ(reference.status, 1);
        const Run_Result run = run_compact({"--memory", disk_budget(file.path), "--tmp", tmp.path, file.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(from_disk), std::string::npos) << run.err;
        EXPECT_EQ(after_banner(run.err), after_banner(reference.err));
        EXPECT_TRUE(tmp.empty());
    }
}

TEST(CompactMemory, SmallBudgetsAndUnusablePlacesAreMessages)
{
    const Temp_File file;
    write_file(file.path, random_text(200000, 500000, false, false, 7));
    const Run_Result small = run_compact({"--memory=1M", file.path});
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.out, "");
    EXPECT_NE(named_budget(small.err, "\nERROR --memory 1M is below the least that works for this graph, ", "M"), "")
        << small.err;
    const std::string budget = disk_budget(file.path);

    for (const std::string& place : {std::string("/nonexistent/place"), file.path}) {
        const Run_Result run = run_compact({"--memory", budget, "--tmp=" + place, file.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string lead = "\nERROR cannot make a temporary directory in " + place + ": ";
        EXPECT_TRUE(run.err.ends_with(lead + "No such file or directory\n") || run.err.ends_with(lead + "Not a directory\n"))
            << run.err;
    }
}

// A disk that refuses writes, here through a file size limit (the same
// failed write as a full disk), and a run interrupted by SIGINT: a message
// and status 1, or the signal; no file left either way.
TEST(CompactMemory, FullDiskAndInterruptLeaveNothing)
{
    const Temp_File file;
    write_file(file.path, random_text(200000, 500000, true, true, 9));
    const std::string budget = disk_budget(file.path);
    Scratch_Directory tmp;
    const Run_Result full = run_program(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" --memory \"$1\" --tmp \"$2\" \"$3\"",
         borvelin_compact_binary(), budget, tmp.path, file.path},
        "");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_TRUE(full.err.ends_with("\nERROR cannot write a temporary file in " + tmp.path + ": File too large\n"))
        << full.err;
    EXPECT_TRUE(tmp.empty());

    // SIGINT at several moments of the run (reading, checking, counting).
    for (const int delay_ms : {20, 100, 300}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string tmp_option = "--tmp=" + tmp.path;
            execl(borvelin_compact_binary(), borvelin_compact_binary(), "--memory", budget.c_str(), tmp_option.c_str(),
                  file.path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        EXPECT_TRUE(tmp.empty()) << "after " << delay_ms << " ms";
    }
}

// The temporary files never have a name in --tmp (not even a directory for
// a moment), so that a SIGKILL at any point leaves nothing there: watched
// with inotify over a whole run from disk.
TEST(CompactMemory, TemporaryFilesAreNeverNamed)
{
    const Temp_File file;
    write_file(file.path, random_text(200000, 500000, true, true, 4));
    Scratch_Directory tmp;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const Run_Result run = run_compact({"--memory", disk_budget(file.path), "--tmp", tmp.path, file.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("# counted from disk"), std::string::npos) << run.err;
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    EXPECT_LT(got, 0) << "a name appeared in --tmp during the run";
    close(watch);
}

// Memory that grows with the thread count is bounded by the budget, so a
// run that works on one thread works on 4096, with the same bytes.
TEST(CompactMemory, ThreadCountDecidesNothing)
{
    const Temp_File file;
    write_file(file.path, random_text(1000000, 100000, true, false, 13));
    const Run_Result one = run_compact({"--memory", "160M", "-t", "1", file.path});
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char* threads : {"2", "4096"}) {
        SCOPED_TRACE(threads);
        const Run_Result run = run_compact({"--memory", "160M", "-t", threads, file.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(after_banner(run.err), after_banner(one.err));
    }
}

}  // namespace
