// Real graphs, as published: each raw SNAP file goes through borvelin-index
// and borvelin, and the triangle total must equal the published figure.
// The data lives outside the repository (BORVELIN_SHARED_DIR/snap); the
// tests skip when it is absent.  Figures come from the folder's README.md
// table when it has a row for the file, else from the table below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "run_program.h"

namespace {

const std::filesystem::path snap_dir = std::filesystem::path(BORVELIN_SHARED_DIR) / "snap";

struct Data_Set {
    const char* name;
    const char* raw;  // relative to snap_dir
    long long triangles;
};

void PrintTo(const Data_Set& d, std::ostream* os) { *os << d.name; }

struct Figures {
    long long nodes = -1;  // -1: not known
    long long edges = -1;
    long long triangles = -1;
};

// The README row "| name | raw/file.txt.gz | nodes | edges | triangles |" of a raw file.
Figures readme_figures(const std::string& raw)
{
    Figures figures;
    std::ifstream readme(snap_dir / "README.md");
    const std::regex row(R"(^\|[^|]*\|\s*(\S+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|)");
    std::string line;
    std::smatch m;
    while (std::getline(readme, line))
        if (std::regex_search(line, m, row) && m[1] == raw) {
            figures.nodes = std::stoll(m[2]);
            figures.edges = std::stoll(m[3]);
            figures.triangles = std::stoll(m[4]);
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

    // The table goes through wc: its line count is the node count.
    const std::string pipeline = "gzip -dc " + quote(raw.string()) + " | " + quote(BORVELIN_INDEX_BINARY) +
                                 " | " + quote(borvelin_binary()) + " | wc -l";
    const Run_Result r = run_program({"/bin/sh", "-c", pipeline}, "");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(# borvelin-index: \d+ lines, (\d+) nodes, (\d+) edges)")))
        << r.err;
    const long long nodes = std::stoll(m[1]);
    const long long edges = std::stoll(m[2]);
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(\n# triangles (\d+)\n)"))) << r.err;
    EXPECT_EQ(std::stoll(m[1]), expected.triangles);
    EXPECT_EQ(std::stoll(r.out), nodes);
    if (expected.nodes >= 0) {
        EXPECT_EQ(nodes, expected.nodes);
        EXPECT_EQ(edges, expected.edges);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Published, Snap,
    ::testing::Values(Data_Set{"ego_Facebook", "raw/facebook_combined.txt.gz", 1612010},
                      Data_Set{"ca_GrQc", "raw/CA-GrQc.txt.gz", 48260},
                      Data_Set{"ca_HepTh", "raw/CA-HepTh.txt.gz", 28339},
                      Data_Set{"ca_HepPh", "raw/CA-HepPh.txt.gz", 3358499},
                      Data_Set{"ca_CondMat", "raw/CA-CondMat.txt.gz", 173361},
                      Data_Set{"email_Enron", "raw/Email-Enron.txt.gz", 727044},
                      Data_Set{"email_Eu_core", "raw/email-Eu-core.txt.gz", 105461},
                      Data_Set{"soc_Slashdot0902", "raw/soc-Slashdot0902.txt.gz", 602592}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
