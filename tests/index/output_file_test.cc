// borvelin-index's output files: -o and -m through a symbolic link replace
// the file the link points to and keep the link; the graph and its map are
// replaced both or neither, even when a signal comes between their
// renames; a run killed by SIGKILL leaves no temporary file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/locations.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

const std::string index_binary = borvelin_index_binary();
const std::string map_header = "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)\n";

// A fresh directory, removed with what it holds.
class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "borvelin-index-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
            names.push_back(entry.path().lexically_relative(dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
};

TEST_F(OutputFiles, SymbolicLinksKeepPointingAtTheNewFiles)
{
    std::filesystem::create_directory(path("data"));
    std::ofstream(path("data/graph.txt")) << "old graph\n";
    std::ofstream(path("data/graph.map")) << "old map\n";
    // A relative link, a link to a link, and a link whose file is yet to be.
    std::filesystem::create_symlink("data/graph.txt", path("graph"));
    std::filesystem::create_symlink("data/graph.map", path("first"));
    std::filesystem::create_symlink("first", path("map"));
    std::filesystem::create_symlink(path("data/labelled.txt"), path("labelled"));

    Run_Result r = run_program({index_binary, "-q", "-o", path("graph"), "-m", path("map")}, "a b\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("data/graph.txt")), "2 1\n0 1\n");
    EXPECT_EQ(read_file(path("data/graph.map")), map_header + "0\ta\n1\tb\n");
    r = run_program({index_binary, "--relabel", path("map"), "-o", path("labelled")},
                    "      0       1       0     nan\n      1       1       0     nan\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("data/labelled.txt")), "      a       1       0     nan\n      b       1       0     nan\n");
    for (const char* link : {"graph", "first", "map", "labelled"})
        EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
    EXPECT_EQ(std::filesystem::read_symlink(path("graph")), "data/graph.txt");
    EXPECT_EQ(entries(), (std::vector<std::string>{"data", "data/graph.map", "data/graph.txt", "data/labelled.txt",
                                                   "first", "graph", "labelled", "map"}));

    // A loop of links is an error that names the path given.
    std::filesystem::create_symlink("loop", path("loop"));
    r = run_program({index_binary, "-q", "-o", path("loop")}, "a b\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "borvelin-index: cannot open " + path("loop") + ": Too many levels of symbolic links\n");
}

// SIGTERM raised right after the first rename (a preloaded rename) is held
// until the second is done: the run ends by the signal with both files
// new, never the new graph beside the old map.
TEST_F(OutputFiles, SignalBetweenTheRenamesReplacesBoth)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << "a preloaded library would come before the sanitizer runtime";
    Run_Result r = run_program({index_binary, "-q", "-o", path("graph.txt"), "-m", path("graph.map")}, "a b\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program({"/bin/sh", "-c", "LD_PRELOAD=\"$1\" exec \"$0\" -q -o \"$2\" -m \"$3\"", index_binary,
                     signal_after_rename_library(), path("graph.txt"), path("graph.map")},
                    "x y\ny z\n");
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(read_file(path("graph.txt")), "3 2\n0 1\n1 2\n");
    EXPECT_EQ(read_file(path("graph.map")), map_header + "0\tx\n1\ty\n2\tz\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"graph.map", "graph.txt"}));
}

// SIGKILL while the graph is written (the map, a FIFO without a reader,
// holds the run) leaves the old graph and no other file.
TEST_F(OutputFiles, KillLeavesNoTemporaryFile)
{
    std::ofstream(path("graph.txt")) << "old\n";
    // The run holds its unnamed graph file open (a descriptor into the
    // directory) when it is killed; a watchdog ends a run that never got
    // there.
    const std::string script =
        "mkfifo \"$2/fifo\"; \"$0\" -q -o \"$1\" -m \"$2/fifo\" < /dev/null & pid=$!;"
        "for i in $(seq 1000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q \"$2/\" && break; sleep 0.01; done;"
        "kill -KILL $pid; wait $pid; echo $?; rm \"$2/fifo\"";
    const Run_Result r = run_program({"/bin/bash", "-c", script, index_binary, path("graph.txt"), dir_.string()}, "");
    EXPECT_EQ(r.out, "137\n") << r.err;
    EXPECT_EQ(read_file(path("graph.txt")), "old\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"graph.txt"}));
}

}  // namespace
