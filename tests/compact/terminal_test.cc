// borvelin-compact with standard error on a terminal (a pseudo-terminal):
// each stage draws its progress there, in memory and from disk, and none
// when standard error is a file; with every thread start refused the run
// goes on without its display and writes the same table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/terminal.h"

namespace {

// A ring lattice: node i joined to the next `reach` nodes, with triangles
// at every node and no repeated edge.
std::string lattice(std::uint32_t n, std::uint32_t reach)
{
    std::string text = std::to_string(n) + " " + std::to_string(std::uint64_t{n} * reach) + "\n";
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t k = 1; k <= reach; ++k)
            text += std::to_string(i) + " " + std::to_string((i + k) % n) + "\n";
    return text;
}

void write_bytes(const Temp_File& file, const std::string& bytes)
{
    std::FILE* f = std::fopen(file.path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Whether the terminal shows `stage` followed by a percentage (after a pass
// if `pass`).
bool shows_percent(const std::string& terminal, const std::string& stage, bool pass = false)
{
    return !percent_drawings(terminal, stage, pass).empty();
}

// A redraw every millisecond, so that a graph of a million edges shows
// every stage's progress.
const std::string fast_redraw = "BORVELIN_PROGRESS_MS=1";

class CompactTerminal : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        graph_ = new Temp_File(".txt");
        write_bytes(*graph_, lattice(200000, 5));
    }
    static void TearDownTestSuite() { delete graph_; }
    static Temp_File* graph_;
};

Temp_File* CompactTerminal::graph_ = nullptr;

// The check takes a few milliseconds here, which a loaded machine may let
// pass before the first redraw: each stage must show in one of three runs.
TEST_F(CompactTerminal, EveryStageShowsItsProgressInMemory)
{
    for (const char* stage : {"# reading graph ... ", "# checking ... ", "# computing ... "}) {
        std::string seen;
        for (int attempt = 0; attempt < 3 && !shows_percent(seen, stage); ++attempt) {
            const Terminal_Run run = run_on_terminal({borvelin_compact_binary(), "-t", "2", graph_->path}, {fast_redraw});
            ASSERT_TRUE(run.exited && run.status == 0) << run.terminal;
            seen = run.terminal;
        }
        EXPECT_TRUE(shows_percent(seen, stage)) << stage << " in\n" << seen;
    }
}

TEST_F(CompactTerminal, EveryStageShowsItsProgressFromDiskWithItsPasses)
{
    // The least budget the program names, and two MiB more: several ranges.
    const Run_Result least = run_program({borvelin_compact_binary(), "--memory", "64K", graph_->path}, "");
    const std::string named = "for this graph, ";
    const std::size_t at = least.err.find(named);
    ASSERT_NE(at, std::string::npos) << least.err;
    std::size_t unit = 0;
    const std::uint64_t size = std::stoull(least.err.substr(at + named.size()), &unit);
    const char suffix = least.err[at + named.size() + unit];
    ASSERT_TRUE(suffix == 'K' || suffix == 'M') << least.err;
    const std::uint64_t kib = size * (suffix == 'M' ? 1024 : 1) + 2048;
    const Terminal_Run run = run_on_terminal(
        {borvelin_compact_binary(), "-t", "2", "--memory", std::to_string(kib) + "K", graph_->path}, {fast_redraw});
    ASSERT_TRUE(run.exited && run.status == 0) << run.terminal;
    ASSERT_NE(run.terminal.find("# counted from disk"), std::string::npos) << run.terminal;
    EXPECT_TRUE(shows_percent(run.terminal, "# reading graph ... ")) << run.terminal;
    EXPECT_TRUE(shows_percent(run.terminal, "# checking ... ")) << run.terminal;
    EXPECT_TRUE(shows_percent(run.terminal, "# computing ... ", true)) << run.terminal;
}

TEST_F(CompactTerminal, NoProgressWhenStandardErrorIsAFile)
{
    const Run_Result run = run_program(
        {"/bin/sh", "-c", "BORVELIN_PROGRESS_MS=1 exec \"$0\" -t 2 \"$1\"", borvelin_compact_binary(), graph_->path}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

// Every thread start refused (the preloaded shim) with standard error a
// terminal: the display is not started, the count runs on the calling
// thread, and the table is the one-thread run's, with status 0.
TEST_F(CompactTerminal, RefusedThreadsRunWithoutTheDisplay)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "a preloaded library would come before the sanitizer runtime";
    const Run_Result one = run_program({borvelin_compact_binary(), "-t", "1", graph_->path}, "");
    ASSERT_EQ(one.status, 0) << one.err;
    const Temp_File mark(".mark");
    const Terminal_Run refused = run_on_terminal(
        {borvelin_compact_binary(), "-t", "4", graph_->path},
        {fast_redraw, std::string("LD_PRELOAD=") + refuse_threads_library(), "REFUSE_THREADS_MARK=" + mark.path});
    EXPECT_TRUE(refused.exited) << "ended by signal " << refused.signal << "\n" << refused.terminal;
    EXPECT_EQ(refused.status, 0) << refused.terminal;
    EXPECT_TRUE(refused.out == one.out) << "the table differs from the one-thread table";
    EXPECT_FALSE(read_file(mark.path).empty()) << "no thread start was refused";
}

}  // namespace
