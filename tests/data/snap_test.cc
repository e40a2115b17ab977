// Real graphs, as published, from the data folder (BORVELIN_DATA_DIR, set
// by tests/CMakeLists.txt, which builds this file only when the folder
// exists): each raw SNAP file through borvelin-index and borvelin, and each
// converted graph through borvelin, must give the published triangle total.
// A file missing from the folder skips its test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

const std::filesystem::path snap_dir = BORVELIN_DATA_DIR;

// The folder's figures for each raw file: nodes, undirected edges without
// loops, and the published triangle total.
struct Data_Set {
    const char* name;
    const char* raw;    // relative to snap_dir
    const char* graph;  // the same graph converted, relative to snap_dir
    long long nodes;
    long long edges;
    long long triangles;
};

void PrintTo(const Data_Set& d, std::ostream* os) { *os << d.name; }

std::string quote(const std::string& s) { return "'" + s + "'"; }

class Snap : public ::testing::TestWithParam<Data_Set> {};

TEST_P(Snap, TriangleTotalMatchesPublishedFigure)
{
    const Data_Set& d = GetParam();
    const std::filesystem::path raw = snap_dir / d.raw;
    if (!std::filesystem::exists(raw))
        GTEST_SKIP() << raw << " is absent";

    // The converter reads the gzip file itself; the table goes through wc:
    // its line count is the node count.
    const std::string pipeline = quote(borvelin_index_binary()) + " " + quote(raw.string()) + " | " +
                                 quote(borvelin_binary()) + " | wc -l";
    const Run_Result r = run_program({"/bin/sh", "-c", pipeline}, "");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;

    long long lines = 0, nodes = 0, edges = 0;
    const auto summary = r.err.find(" lines, ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    // "# borvelin-index: FILE: L lines, N nodes, E edges, ..."
    ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind(": ", summary) + 2, "%lld lines, %lld nodes, %lld edges",
                          &lines, &nodes, &edges),
              3)
        << r.err;
    const auto triangles = r.err.find("\n# triangles ");
    ASSERT_NE(triangles, std::string::npos) << r.err;
    EXPECT_EQ(std::atoll(r.err.c_str() + triangles + 13), d.triangles);
    EXPECT_EQ(std::stoll(r.out), nodes);
    EXPECT_EQ(nodes, d.nodes);
    EXPECT_EQ(edges, d.edges);

    // Byte for byte the converted copy: first line, header and all.
    const Run_Result converted = run_program({borvelin_index_binary(), "-q", raw.string()}, "");
    const Run_Result copy = run_program({"/bin/sh", "-c", "gzip -dc " + quote((snap_dir / d.graph).string())}, "");
    ASSERT_EQ(copy.status, 0);
    EXPECT_TRUE(converted.out == copy.out) << converted.err;
}

INSTANTIATE_TEST_SUITE_P(
    Published, Snap,
    ::testing::Values(
        Data_Set{"ego_Facebook", "raw/facebook_combined.txt.gz", "graphs/ego-Facebook.txt.gz", 4039, 88234, 1612010},
        Data_Set{"ca_GrQc", "raw/CA-GrQc.txt.gz", "graphs/ca-GrQc.txt.gz", 5242, 14484, 48260},
        Data_Set{"ca_HepTh", "raw/CA-HepTh.txt.gz", "graphs/ca-HepTh.txt.gz", 9877, 25973, 28339},
        Data_Set{"ca_HepPh", "raw/CA-HepPh.txt.gz", "graphs/ca-HepPh.txt.gz", 12008, 118489, 3358499},
        Data_Set{"ca_CondMat", "raw/CA-CondMat.txt.gz", "graphs/ca-CondMat.txt.gz", 23133, 93439, 173361},
        Data_Set{"email_Enron", "raw/Email-Enron.txt.gz", "graphs/email-Enron.txt.gz", 36692, 183831, 727044},
        Data_Set{"email_Eu_core", "raw/email-Eu-core.txt.gz", "graphs/email-Eu-core.txt.gz", 1005, 16064, 105461},
        Data_Set{"soc_Slashdot0902", "raw/soc-Slashdot0902.txt.gz", "graphs/soc-Slashdot0902.txt.gz", 82168, 504230,
                 602592}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The converted graphs straight into borvelin: gzip files in its input
// format.
struct Real_Graph {
    const char* name;
    unsigned nodes;
    const char* triangles;
};

void PrintTo(const Real_Graph& g, std::ostream* os) { *os << g.name; }

class RealGraph : public ::testing::TestWithParam<Real_Graph> {};

TEST_P(RealGraph, CountsThePublishedTriangles)
{
    const Real_Graph& g = GetParam();
    const std::string path = (snap_dir / "graphs" / g.name).string() + ".txt.gz";
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        GTEST_SKIP() << path << " is not present";
    if (access("/bin/gzip", X_OK) != 0)
        GTEST_SKIP() << "no /bin/gzip to unpack " << path;
    const Run_Result unpacked = run_program({"/bin/gzip", "-dc", path}, "");
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;

    const Run_Result run = run_program({borvelin_binary()}, unpacked.out);
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(std::string("\n# triangles ") + g.triangles + "\n"), std::string::npos) << run.err;
    std::vector<std::string> rows;
    std::istringstream table(run.out);
    for (std::string line; std::getline(table, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), g.nodes);
    EXPECT_EQ(rows.front().substr(0, 7), "      0");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RealGraph,
                         ::testing::Values(Real_Graph{"email-Eu-core", 1005, "105461"},
                                           Real_Graph{"ca-GrQc", 5242, "48260"},
                                           Real_Graph{"ca-HepTh", 9877, "28339"}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
