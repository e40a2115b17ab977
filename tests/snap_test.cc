// Real graphs, as published: each raw SNAP file goes through borvelin-index
// and borvelin, and the triangle total must equal the published figure.
// The data lives outside the repository (BORVELIN_SHARED_DIR/snap); the
// tests skip when it is absent.  Figures come from the folder's README.md
// table when it has a row for the file, else from the table below.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::filesystem::path snap_dir = std::filesystem::path(BORVELIN_SHARED_DIR) / "snap";

struct Data_Set {
    const char* name;
    const char* raw;    // relative to snap_dir
    const char* graph;  // the same graph converted, relative to snap_dir
    long long triangles;
};

void PrintTo(const Data_Set& d, std::ostream* os) { *os << d.name; }

struct Figures {
    long long nodes = -1;  // -1: not known
    long long edges = -1;
    long long triangles = -1;
};

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

bool is_number(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The README row "| name | raw/file.txt.gz | nodes | edges | triangles |" of a raw file.
Figures readme_figures(const std::string& raw)
{
    Figures figures;
    std::ifstream readme(snap_dir / "README.md");
    std::string line;
    while (std::getline(readme, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(trim(cell));
        if (cells.size() >= 6 && cells[2] == raw && is_number(cells[3]) && is_number(cells[4]) &&
            is_number(cells[5])) {
            figures.nodes = std::stoll(cells[3]);
            figures.edges = std::stoll(cells[4]);
            figures.triangles = std::stoll(cells[5]);
        }
    }
    return figures;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

class Snap : public ::testing::TestWithParam<Data_Set> {};

TEST_P(Snap, TriangleTotalMatchesPublishedFigure)
{
    const Data_Set& d = GetParam();
    const std::filesystem::path raw = snap_dir / d.raw;
    if (!std::filesystem::exists(raw))
        GTEST_SKIP() << raw << " is absent";

    Figures expected = readme_figures(d.raw);
    if (expected.triangles < 0)
        expected.triangles = d.triangles;

    // The converter reads the gzip file itself; the table goes through wc:
    // its line count is the node count.
    const std::string pipeline = quote(BORVELIN_INDEX_BINARY) + " " + quote(raw.string()) + " | " +
                                 quote(borvelin_binary()) + " | wc -l";
    const Run_Result r = run_program({"/bin/sh", "-c", pipeline}, "");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;

    long long lines = 0, nodes = 0, edges = 0;
    const auto summary = r.err.find(" lines, ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind("# borvelin-index: ", summary), "# borvelin-index: %lld lines, %lld nodes, %lld edges", &lines,
                          &nodes, &edges),
              3)
        << r.err;
    const auto triangles = r.err.find("\n# triangles ");
    ASSERT_NE(triangles, std::string::npos) << r.err;
    EXPECT_EQ(std::atoll(r.err.c_str() + triangles + 13), expected.triangles);
    EXPECT_EQ(std::stoll(r.out), nodes);
    if (expected.nodes >= 0) {
        EXPECT_EQ(nodes, expected.nodes);
        EXPECT_EQ(edges, expected.edges);
    }

    // Byte for byte the converted copy: first line, header and all.
    const Run_Result converted = run_program({BORVELIN_INDEX_BINARY, "-q", raw.string()}, "");
    const Run_Result copy = run_program({"/bin/sh", "-c", "gzip -dc " + quote((snap_dir / d.graph).string())}, "");
    ASSERT_EQ(copy.status, 0);
    EXPECT_TRUE(converted.out == copy.out) << converted.err;
}

INSTANTIATE_TEST_SUITE_P(
    Published, Snap,
    ::testing::Values(Data_Set{"ego_Facebook", "raw/facebook_combined.txt.gz", "graphs/ego-Facebook.txt.gz", 1612010},
                      Data_Set{"ca_GrQc", "raw/CA-GrQc.txt.gz", "graphs/ca-GrQc.txt.gz", 48260},
                      Data_Set{"ca_HepTh", "raw/CA-HepTh.txt.gz", "graphs/ca-HepTh.txt.gz", 28339},
                      Data_Set{"ca_HepPh", "raw/CA-HepPh.txt.gz", "graphs/ca-HepPh.txt.gz", 3358499},
                      Data_Set{"ca_CondMat", "raw/CA-CondMat.txt.gz", "graphs/ca-CondMat.txt.gz", 173361},
                      Data_Set{"email_Enron", "raw/Email-Enron.txt.gz", "graphs/email-Enron.txt.gz", 727044},
                      Data_Set{"email_Eu_core", "raw/email-Eu-core.txt.gz", "graphs/email-Eu-core.txt.gz", 105461},
                      Data_Set{"soc_Slashdot0902", "raw/soc-Slashdot0902.txt.gz", "graphs/soc-Slashdot0902.txt.gz", 602592}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
