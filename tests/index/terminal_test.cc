// borvelin-index with standard error on a terminal (a pseudo-terminal): a
// long read shows its percentage of the input, plain, gzip or a regular
// file on standard input, and of the map and the table with --relabel; the
// line is erased when the read ends, so that what stays visible is exactly
// what the run writes to a file, warnings, summary and error messages
// alike.  With standard error a file, with -q or from a pipe nothing is
// added; with every thread start refused the run goes on without its
// display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input_progress.h"
#include "support/files.h"
#include "support/gzip.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/terminal.h"

namespace {

using borvelin_index::shown_name;

// A redraw every millisecond, so that a read of a few MiB shows its
// percentage.
const std::string fast_redraw = "BORVELIN_PROGRESS_MS=1";

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// What a terminal shows after `bytes`: '\r' returns to the line's start,
// "\033[K" erases from there to the line's end, other bytes are written
// over the line.
std::string visible(const std::string& bytes)
{
    std::string shown;
    std::string line;
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            shown += line + '\n';
            line.clear();
            at = 0;
        } else if (c == '\r') {
            at = 0;
        } else if (bytes.compare(i, 3, "\033[K") == 0) {
            line.resize(at);
            i += 2;
        } else {
            if (at < line.size())
                line[at] = c;
            else
                line.push_back(c);
            ++at;
        }
    }
    return shown + line;
}

// Whether `terminal` shows "\r<progress>N%", and its last drawing is
// followed at once by the erasing of the whole line.
testing::AssertionResult shows_percent_then_erases(const std::string& terminal, const std::string& progress)
{
    // The drawings ended by clearing the rest of the line.
    std::size_t after = std::string::npos;
    for (const Percent_Drawing& drawn : percent_drawings(terminal, progress))
        if (terminal.compare(drawn.end, 3, "\033[K") == 0)
            after = drawn.end + 3;
    if (after == std::string::npos)
        return testing::AssertionFailure() << "no percentage after '" << progress << "'";
    if (terminal.compare(after, 4, "\r\033[K") != 0)
        return testing::AssertionFailure()
               << "the last drawing is not erased: " << testing::PrintToString(terminal.substr(after, 80));
    return testing::AssertionSuccess();
}

class IndexTerminal : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        labels_ = new Temp_File(".txt");
        gzipped_ = new Temp_File(".txt.gz");
        indexed_ = new Temp_File(".txt");
        // Labelled edges, some 11 MB: three of the reader's blocks.
        std::string text;
        constexpr std::uint32_t nodes = 300000;
        constexpr std::uint32_t edges = 800000;
        for (std::uint32_t i = 0; i < edges; ++i)
            text += "node" + std::to_string(i % nodes) + " node" + std::to_string((i * 7919u + 13) % nodes) + "\n";
        write_bytes(labels_->path, text);
        write_bytes(gzipped_->path, gzip(text));
        // An indexed graph whose count line announces one edge fewer than
        // follow: its fault is found on its last line.
        std::string numbers = std::to_string(nodes) + " " + std::to_string(edges - 1) + "\n";
        for (std::uint32_t i = 0; i < edges; ++i)
            numbers += std::to_string(i % nodes) + " " + std::to_string((i * 7919u + 13) % nodes) + "\n";
        write_bytes(indexed_->path, numbers);
    }
    static void TearDownTestSuite()
    {
        delete labels_;
        delete gzipped_;
        delete indexed_;
    }
    static Temp_File* labels_;
    static Temp_File* gzipped_;
    static Temp_File* indexed_;
};

Temp_File* IndexTerminal::labels_ = nullptr;
Temp_File* IndexTerminal::gzipped_ = nullptr;
Temp_File* IndexTerminal::indexed_ = nullptr;

struct Case {
    const char* name;
    enum Input { labels, gzipped, labels_on_standard_input, indexed_with_a_fault } input;
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IndexTerminalRead : public IndexTerminal, public testing::WithParamInterface<Case> {};

// On the terminal a percentage, then the whole line erased: what stays
// visible is byte for byte what the same run writes to a file, and the
// graph is the same.
TEST_P(IndexTerminalRead, ShowsItsPercentageThenLeavesWhatAFileGets)
{
    const Case& c = GetParam();
    std::vector<std::string> command;
    std::string progress = "borvelin-index: reading ";
    if (c.input == Case::labels_on_standard_input) {
        command = {"/bin/sh", "-c", "exec \"$0\" < \"$1\"", borvelin_index_binary(), labels_->path};
        progress += "standard input";
    } else {
        const std::string& path = (c.input == Case::labels    ? labels_
                                   : c.input == Case::gzipped ? gzipped_
                                                              : indexed_)
                                      ->path;
        command = {borvelin_index_binary(), path};
        if (c.input == Case::indexed_with_a_fault)
            command.insert(command.begin() + 1, "--indexed");
        progress += shown_name(path);
    }
    progress += " ... ";

    std::vector<std::string> to_file = {"/usr/bin/env", fast_redraw};
    to_file.insert(to_file.end(), command.begin(), command.end());
    const Run_Result file = run_program(to_file, "");
    ASSERT_EQ(file.status, c.status) << file.err;
    ASSERT_FALSE(file.err.empty());
    EXPECT_EQ(file.err.find_first_of("\r\033%"), std::string::npos) << file.err;

    const Terminal_Run terminal = run_on_terminal(command, {fast_redraw});
    ASSERT_TRUE(terminal.exited) << "ended by signal " << terminal.signal;
    EXPECT_EQ(terminal.status, c.status) << terminal.terminal;
    EXPECT_TRUE(shows_percent_then_erases(terminal.terminal, progress)) << progress;
    EXPECT_EQ(visible(terminal.terminal), file.err);
    EXPECT_TRUE(terminal.out == file.out) << "the graph differs from the run without a terminal";
}

INSTANTIATE_TEST_SUITE_P(Inputs, IndexTerminalRead,
                         testing::Values(Case{"Labels", Case::labels, 0}, Case{"Gzip", Case::gzipped, 0},
                                         Case{"StandardInputAFile", Case::labels_on_standard_input, 0},
                                         Case{"FaultOnTheLastLine", Case::indexed_with_a_fault, 1}),
                         [](const testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

// --relabel reads the map, then the table, each with its display, and
// writes nothing else on standard error.
TEST_F(IndexTerminal, RelabelShowsTheMapAndTheTable)
{
    const Temp_File map(".map");
    const Temp_File graph(".txt");
    ASSERT_EQ(run_program({borvelin_index_binary(), "-q", "-m", map.path, "-o", graph.path, labels_->path}, "").status,
              0);
    std::string table;
    for (std::uint32_t i = 0; i < 300000; ++i)
        table += std::to_string(i) + " 4 1 0.166667\n";
    const Temp_File table_file(".table");
    write_bytes(table_file.path, table);

    const Run_Result file =
        run_program({"/usr/bin/env", fast_redraw, borvelin_index_binary(), "--relabel", map.path, table_file.path}, "");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.err, "");
    const Terminal_Run terminal =
        run_on_terminal({borvelin_index_binary(), "--relabel", map.path, table_file.path}, {fast_redraw});
    ASSERT_TRUE(terminal.exited && terminal.status == 0) << terminal.terminal;
    EXPECT_TRUE(shows_percent_then_erases(terminal.terminal,
                                          "borvelin-index: reading the map " + shown_name(map.path) + " ... "));
    EXPECT_TRUE(shows_percent_then_erases(terminal.terminal,
                                          "borvelin-index: relabelling " + shown_name(table_file.path) + " ... "));
    EXPECT_EQ(visible(terminal.terminal), "");
    EXPECT_TRUE(terminal.out == file.out) << "the relabelled table differs from the run without a terminal";
}

// Nothing is drawn with -q (the terminal's line may be borvelin's, at the
// end of a pipeline), nor for a pipe, which has no size to measure against.
TEST_F(IndexTerminal, NoProgressWhenQuietOrFromAPipe)
{
    const Terminal_Run quiet = run_on_terminal({borvelin_index_binary(), "-q", labels_->path}, {fast_redraw});
    ASSERT_TRUE(quiet.exited && quiet.status == 0) << quiet.terminal;
    EXPECT_EQ(quiet.terminal, "");

    const std::vector<std::string> piped = {"/bin/sh", "-c", "cat \"$1\" | \"$0\"", borvelin_index_binary(),
                                            labels_->path};
    std::vector<std::string> to_file = {"/usr/bin/env", fast_redraw};
    to_file.insert(to_file.end(), piped.begin(), piped.end());
    const Run_Result file = run_program(to_file, "");
    ASSERT_EQ(file.status, 0) << file.err;
    const Terminal_Run terminal = run_on_terminal(piped, {fast_redraw});
    ASSERT_TRUE(terminal.exited && terminal.status == 0) << terminal.terminal;
    EXPECT_EQ(terminal.terminal, file.err);
}

// Every thread start refused (the preloaded shim): no display, the same
// graph and summary.
TEST_F(IndexTerminal, RefusedThreadRunsWithoutTheDisplay)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "a preloaded library would come before the sanitizer runtime";
    const Run_Result file = run_program({borvelin_index_binary(), labels_->path}, "");
    ASSERT_EQ(file.status, 0) << file.err;
    const Temp_File mark(".mark");
    const Terminal_Run refused = run_on_terminal(
        {borvelin_index_binary(), labels_->path},
        {fast_redraw, std::string("LD_PRELOAD=") + refuse_threads_library(), "REFUSE_THREADS_MARK=" + mark.path});
    EXPECT_TRUE(refused.exited && refused.status == 0) << refused.terminal;
    EXPECT_EQ(refused.terminal, file.err);
    EXPECT_TRUE(refused.out == file.out) << "the graph differs from the run without a terminal";
    EXPECT_FALSE(read_file(mark.path).empty()) << "no thread start was refused";
}

// The name on the progress line stays on one line of a terminal: control
// characters shown as '?', a long name by its end, cut before a whole
// UTF-8 character.
TEST(IndexProgressName, FitsOnOneLine)
{
    EXPECT_EQ(shown_name("graph.txt"), "graph.txt");
    EXPECT_EQ(shown_name("a\nb\rc\033d"), "a?b?c?d");
    const std::string tail = "/edges.txt";
    EXPECT_EQ(shown_name(std::string(100, 'x') + tail), "..." + std::string(33 - tail.size(), 'x') + tail);
    // The cut falls inside the first "é" (two bytes): it moves past that
    // half character.
    const std::string name = std::string(60, 'x') + "\xc3\xa9\xc3\xa9" + std::string(30, 'y');
    EXPECT_EQ(shown_name(name), "...\xc3\xa9" + std::string(30, 'y'));
}

}  // namespace
