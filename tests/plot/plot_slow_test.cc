// borvelin-plot end to end on the karate club's table: the format follows the
// output name, the tick labels are readable decimals, every table it cannot
// draw ends with a message and status 1.  Needs python3-matplotlib, which
// scripts/install-test-deps installs; without it the tests skip, except
// under CI (CI=true), where they fail.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "borvelin_version.h"
#include "files.h"
#include "locations.h"
#include "run_program.h"

namespace {

const std::string plot_script = borvelin_plot_script();

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool have_matplotlib()
{
    static const bool found = [] {
        const Run_Result r = run_program(
            {"/usr/bin/python3", "-c",
             "import importlib.util, sys; sys.exit(importlib.util.find_spec('matplotlib') is None)"},
            "");
        return r.exited && r.status == 0;
    }();
    return found;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The texts of an SVG in drawing order: matplotlib writes each text, drawn
// as glyph outlines, after a comment that holds it.
std::vector<std::string> svg_texts(const std::string& svg)
{
    std::vector<std::string> texts;
    for (std::size_t at = svg.find("<!-- "); at != std::string::npos; at = svg.find("<!-- ", at)) {
        const std::size_t end = svg.find(" -->", at);
        if (end == std::string::npos)
            break;
        texts.push_back(svg.substr(at + 5, end - at - 5));
        at = end;
    }
    return texts;
}

// Runs the script with the karate club's table on standard input, or the
// given input, writing into a fresh directory removed afterwards.
class Plot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const Run_Result r = run_program(
            {borvelin_binary()}, read_file(source_path("examples/karate.txt")));
        ASSERT_EQ(r.status, 0);
        karate_ = r.out;
    }

    void SetUp() override
    {
        if (!have_matplotlib()) {
            ASSERT_FALSE(in_ci()) << "python3-matplotlib is missing; run scripts/install-test-deps";
            GTEST_SKIP() << "python3-matplotlib is not installed";
        }
        std::string name = (std::filesystem::temp_directory_path() / "borvelin-plot-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }

    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static Run_Result plot(std::vector<std::string> args, const std::string& input = karate_)
    {
        args.insert(args.begin(), plot_script);
        return run_program(args, input);
    }

    static inline std::string karate_;
    std::string dir_;
};

struct Format_Case {
    std::string name;
    std::string file;
    std::vector<std::string> options;
    std::string magic;
    std::string description;  // as the closing line gives it
    std::uint32_t width = 0, height = 0;  // pixels, for a PNG
};

void PrintTo(const Format_Case& c, std::ostream* os) { *os << c.name; }

class PlotFormat : public Plot, public ::testing::WithParamInterface<Format_Case> {};

TEST_P(PlotFormat, FollowsTheFileName)
{
    const Format_Case& c = GetParam();
    std::vector<std::string> args{"-o", path(c.file), "-t", "karate club"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run_Result r = plot(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "borvelin-plot: wrote " + path(c.file) + " (" + c.description +
                         "): C(k) at 10 degrees, degree distribution at 11 degrees\n");

    const std::string bytes = read_file(path(c.file));
    ASSERT_GT(bytes.size(), 10000u) << "too small for two panels of points and labels";
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
    if (c.width != 0) {
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(bytes, 16), c.width);
        EXPECT_EQ(big_endian(bytes, 20), c.height);
    }
}

const std::string png_magic("\x89PNG\r\n\x1a\n", 8);

INSTANTIATE_TEST_SUITE_P(
    Plot, PlotFormat,
    ::testing::Values(
        // One column at 300 dpi by default.
        Format_Case{"png", "karate.png", {}, png_magic, "PNG, 3.5 x 4.6 in, 1050 x 1380 px at 300 dpi", 1050, 1380},
        Format_Case{"png_sized", "karate.png", {"--size", "4x3", "--dpi", "150"}, png_magic,
                    "PNG, 4 x 3 in, 600 x 450 px at 150 dpi", 600, 450},
        Format_Case{"pdf", "karate.pdf", {}, "%PDF-", "PDF, 3.5 x 4.6 in"},
        Format_Case{"pdf_capitals", "karate.PDF", {"-s", "7x2.6"}, "%PDF-", "PDF, 7 x 2.6 in"},
        Format_Case{"svg", "karate.svg", {}, "<?xml", "SVG, 3.5 x 4.6 in"}),
    [](const auto& param_info) { return param_info.param.name; });

// Every text of the figure, panel by panel: x tick labels, x label, y tick
// labels, y label, title.  Karate's degrees span less than a decade, so
// C(k)'s axes need steps inside the decade and plain decimals.
TEST_F(Plot, KarateTickLabelsAreDecimals)
{
    ASSERT_EQ(plot({"-o", path("k.svg"), "-t", "karate club"}).status, 0);
    EXPECT_EQ(svg_texts(read_file(path("k.svg"))),
              (std::vector<std::string>{
                  "2", "5", "10", "20", "degree k", "0.1", "0.2", "0.5", "1", "C(k)",
                  "average local clustering coefficient",
                  "1", "2", "5", "10", "20", "degree k", "1", "2", "5", "10", "nodes",
                  "degree distribution", "karate club"}));

    // One bin per decade: degrees 2 to 9 (mean 3.45, C 0.645) and 10 to 17
    // (mean 13.75, C 0.175).
    const Run_Result binned = plot({"-o", path("b.svg"), "--log-bins", "1"});
    ASSERT_EQ(binned.status, 0) << binned.err;
    EXPECT_NE(binned.err.find("C(k) at 2 bins,"), std::string::npos) << binned.err;
    EXPECT_EQ(svg_texts(read_file(path("b.svg"))),
              (std::vector<std::string>{
                  "3", "5", "10", "degree k", "0.2", "0.3", "0.5", "C(k)",
                  // Wrapped to the panel's width.
                  "average local clustering coefficient, 1 bin per", "decade",
                  "1", "2", "5", "10", "20", "degree k", "1", "2", "5", "10", "nodes",
                  "degree distribution"}));
}

TEST_F(Plot, SameTableSameVectorBytes)
{
    for (const std::string file : {"a.pdf", "b.pdf", "a.svg", "b.svg"})
        ASSERT_EQ(plot({"-o", path(file)}).status, 0);
    EXPECT_EQ(read_file(path("a.pdf")), read_file(path("b.pdf")));
    EXPECT_EQ(read_file(path("a.svg")), read_file(path("b.svg")));
}

// Every form of the karate club's table draws the figure of the plain
// table, byte for byte: borvelin-compact's TSV and CSV, and the table
// relabelled by borvelin-index, aligned (labels with blanks, quoted or not)
// and as TSV and CSV (labels with separators, quotes and line breaks).
TEST_F(Plot, EveryTableFormDrawsTheSameFigure)
{
    ASSERT_EQ(plot({"-o", path("plain.svg")}).status, 0);
    const std::string expected = read_file(path("plain.svg"));
    ASSERT_FALSE(expected.empty());

    std::string map = "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)\n";
    const char* labels[] = {" Mr Hi", "Officer ", "", "a, \"b\"", "tab\\there", "line\\nbreak", "\"quoted\""};
    for (int i = 0; i < 34; ++i)
        map += std::to_string(i) + "\t" + (i < 7 ? std::string(labels[i]) : "member " + std::to_string(i)) + "\n";
    std::ofstream(path("karate.map")) << map;
    std::ofstream(path("karate.table")) << karate_;

    const std::string karate = source_path("examples/karate.txt");
    struct Form {
        std::string name;
        std::vector<std::string> command;
    };
    const Form forms[] = {
        {"compact_tsv", {borvelin_compact_binary(), "--format", "tsv", karate}},
        {"compact_csv", {borvelin_compact_binary(), "--format=csv", karate}},
        {"relabelled", {borvelin_index_binary(), "--relabel", path("karate.map"), path("karate.table")}},
        {"relabelled_tsv", {borvelin_index_binary(), "--relabel", path("karate.map"), "--format=tsv", path("karate.table")}},
        {"relabelled_csv", {borvelin_index_binary(), "--relabel", path("karate.map"), "--format=csv", path("karate.table")}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const Run_Result table = run_program(form.command, "");
        ASSERT_EQ(table.status, 0) << table.err;
        const std::string name = form.name + ".table";
        std::ofstream(path(name), std::ios::binary) << table.out;
        const Run_Result drawn = plot({path(name), "-o", path(form.name + ".svg")}, "");
        ASSERT_EQ(drawn.status, 0) << drawn.err << table.out;
        EXPECT_EQ(drawn.err, "borvelin-plot: wrote " + path(form.name + ".svg") +
                                 " (SVG, 3.5 x 4.6 in): C(k) at 10 degrees, degree distribution at 11 degrees\n");
        EXPECT_TRUE(read_file(path(form.name + ".svg")) == expected) << "the figure differs from the plain table's";
    }
}

// A machine-format row that is not four fields names its line, counted
// in lines of the file (a quoted line break makes a row two lines).
TEST_F(Plot, MachineFormatRowsAreChecked)
{
    const Run_Result r = plot({"-o", path("x.png")}, "label,degree,triangles,clustering\n\"a\nb\",2,1,1\nc,2,1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "borvelin-plot: line 4: expected four fields: node, degree, triangles, clustering\n");
    const Run_Result bad = plot({"-o", path("x.png")}, "node\tdegree\ttriangles\tclustering\n0\t1\t0\t0.5\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "borvelin-plot: line 2: coefficient 0.5 at degree 1, where borvelin writes nan\n");
}

TEST_F(Plot, Version)
{
    const Run_Result r = plot({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("borvelin-plot ") + BORVELIN_VERSION + "\n");
}

// The tick rule on its own: ranges of a logarithmic axis and their labels.
struct Tick_Case {
    std::string name;
    double lo, hi;
    std::string labels;
};

void PrintTo(const Tick_Case& c, std::ostream* os) { *os << c.name; }

class PlotTicks : public Plot, public ::testing::WithParamInterface<Tick_Case> {};

TEST_P(PlotTicks, ReadableLabels)
{
    const Tick_Case& c = GetParam();
    std::ostringstream code;
    code.precision(17);
    code << "from importlib.machinery import SourceFileLoader\n"
         << "plot = SourceFileLoader('plot', '" << plot_script << "').load_module()\n"
         << "print(' '.join(label for _, label in plot.log_ticks(" << c.lo << ", " << c.hi << ")))\n";
    const Run_Result r = run_program({"/usr/bin/python3", "-c", code.str()}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.labels + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plot, PlotTicks,
    ::testing::Values(
        Tick_Case{"within_a_decade", 0.3, 0.65, "0.3 0.4 0.5 0.6"},
        Tick_Case{"across_one_power", 1.7, 20, "2 5 10 20"},
        Tick_Case{"two_decades", 0.0029, 0.24, "0.005 0.01 0.02 0.05 0.1 0.2"},
        Tick_Case{"three_decades", 0.8, 2600, "1 10 100 1000"},
        Tick_Case{"narrower_than_steps", 0.9, 1.1, "0.9 1.0 1.1"},
        Tick_Case{"many_decades", 1, 2e9, "$10^{0}$ $10^{2}$ $10^{4}$ $10^{6}$ $10^{8}$"},
        Tick_Case{"large_values", 3e5, 4e6, "$5\\times10^{5}$ $10^{6}$ $2\\times10^{6}$"}),
    [](const auto& param_info) { return param_info.param.name; });

// What it cannot draw ends with one message, status 1 and no file.
struct Error_Case {
    std::string name;
    std::vector<std::string> args;  // the output file is "out.png" unless given
    std::string input;
    std::string message;  // all of standard error after the usage lines, if any; OUT is the output file
    bool usage = false;   // a wrong command line: usage lines come first
    bool prefix = false;  // the message only starts so
};

void PrintTo(const Error_Case& c, std::ostream* os) { *os << c.name; }

class PlotError : public Plot, public ::testing::WithParamInterface<Error_Case> {};

TEST_P(PlotError, EndsWithStatus1)
{
    const Error_Case& c = GetParam();
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        if (arg.starts_with("out."))
            arg = path(arg);
    if (std::find(args.begin(), args.end(), "-o") == args.end())
        args.insert(args.end(), {"-o", path("out.png")});
    const Run_Result r = plot(args, c.input);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");

    std::string message = c.message;
    if (const std::size_t at = message.find("OUT"); at != std::string::npos)
        message.replace(at, 3, path("out"));
    std::string err = r.err;
    if (c.usage) {
        EXPECT_TRUE(err.starts_with("usage: borvelin-plot ")) << err;
        err.erase(0, std::min(err.size(), err.rfind('\n', err.size() - 2) + 1));
    }
    if (c.prefix)
        EXPECT_TRUE(err.starts_with(message)) << err;
    else
        EXPECT_EQ(err, message);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "wrote a file";
}

INSTANTIATE_TEST_SUITE_P(
    Plot, PlotError,
    ::testing::Values(
        Error_Case{"unknown_format", {"-o", "out.jpg"}, "0 2 1 1\n",
                   "borvelin-plot: cannot tell the format of 'OUT.jpg': the name must end in .png, .pdf or .svg\n"},
        Error_Case{"no_extension", {"-o", "out."}, "0 2 1 1\n",
                   "borvelin-plot: cannot tell the format of 'OUT.': the name must end in .png, .pdf or .svg\n"},
        Error_Case{"empty", {}, "", "borvelin-plot: the table is empty\n"},
        Error_Case{"not_a_table", {}, "      0       2       1       1\n0 1\n",
                   "borvelin-plot: line 2: expected 'index degree triangles coefficient'\n"},
        Error_Case{"coefficient_above_1", {}, "0 2 1 1.5\n",
                   "borvelin-plot: line 1: expected 'index degree triangles coefficient'\n"},
        Error_Case{"binary", {}, std::string("\x89\xff\0\x01 7\n", 6),
                   "borvelin-plot: line 1: expected 'index degree triangles coefficient'\n"},
        Error_Case{"missing_table", {"/nonexistent/table"}, "",
                   "borvelin-plot: cannot read /nonexistent/table: No such file or directory\n"},
        Error_Case{"dpi_zero", {"--dpi", "0"}, "0 2 1 1\n",
                   "borvelin-plot: argument --dpi: must be between 10 and 2400\n", true},
        Error_Case{"size_one_number", {"--size", "3.5"}, "0 2 1 1\n",
                   "borvelin-plot: argument -s/--size: expected WIDTHxHEIGHT in inches, such as 3.5x4.6\n", true},
        Error_Case{"too_many_pixels", {"--size", "20x20", "--dpi", "2400"}, "0 2 1 1\n",
                   "borvelin-plot: 20 x 20 in at 2400 dpi is more than 20000 pixels a side\n"},
        Error_Case{"bins_zero", {"--log-bins", "0"}, "0 2 1 1\n",
                   "borvelin-plot: argument --log-bins: must be between 1 and 100\n", true},
        Error_Case{"bad_math_in_title", {"-t", "$x^$"}, "0 2 1 1\n1 2 1 1\n2 2 1 1\n",
                   "borvelin-plot: cannot draw the figure: ", false, true},
        Error_Case{"SizeTooSmall", {"--size", "1x4"}, "0 2 1 1\n",
                   "borvelin-plot: argument -s/--size: each side must be between 2 and 30 inches\n", true},
        // Tables borvelin never writes: a coefficient below degree 2, a
        // degree beyond 32 bits.
        Error_Case{"CoefficientAtDegree0", {}, "0 0 0 0.5\n1 2 1 1\n",
                   "borvelin-plot: line 1: coefficient 0.5 at degree 0, where borvelin writes nan\n"},
        Error_Case{"DegreeOf400Digits", {}, "0 2 1 1\n1 " + std::string(400, '9') + " 1 1\n",
                   "borvelin-plot: line 2: degree 99999999999999999999... is larger than borvelin writes "
                   "(at most 4294967295)\n"},
        Error_Case{"NegativeTriangles", {}, "0 2 -1 1\n",
                   "borvelin-plot: line 1: expected 'index degree triangles coefficient'\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// Graphs without triangles still show their degree distribution; the C(k)
// panel says why it is empty.
TEST_F(Plot, TriangleFreeGraphDrawsItsDegrees)
{
    struct Table {
        std::string input, reason, closing;
    };
    const Table tables[] = {
        // A path of three nodes: C(2) = 0.
        {"0 1 0 nan\n1 2 0 0\n2 1 0 nan\n",
         "the graph has no triangles: C(k) is 0 at every degree, which a logarithmic axis cannot show",
         "C(k) at 0 degrees (1 more with C(k) = 0 not shown), degree distribution at 2 degrees"},
        // Two nodes joined by an edge: every coefficient nan.
        {"      0       1       0     nan\n      1       1       0     nan\n",
         "no node has degree 2 or more: C(k) is undefined at every degree",
         "C(k) at 0 degrees, degree distribution at 1 degree"},
    };
    for (const Table& t : tables) {
        const Run_Result r = plot({"-o", path("t.svg"), "-s", "7x2.6"}, t.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "borvelin-plot: wrote " + path("t.svg") + " (SVG, 7 x 2.6 in): " + t.closing + "\n");
        // The reason is wrapped to its panel: its lines are texts of their own.
        std::string texts;
        for (const std::string& text : svg_texts(read_file(path("t.svg"))))
            texts += text + " ";
        EXPECT_NE(texts.find(t.reason), std::string::npos) << texts;
        EXPECT_NE(texts.find("degree distribution"), std::string::npos) << texts;
    }
}

// Every title stays inside its panel, and the figure's inside the figure,
// wrapped or shrunk, at the longest panel title and the narrowest sizes.
TEST_F(Plot, TitlesFitAtEveryBinCountAndSize)
{
    const std::string table = path("karate.table");
    {
        std::ofstream(table) << karate_;
    }
    const std::string code = R"(
import sys
import warnings
from importlib.machinery import SourceFileLoader
plot = SourceFileLoader("plot", sys.argv[1]).load_module()
import matplotlib.pyplot as plt
with open(sys.argv[2]) as f:
    nodes, coefficients = plot.read_table(f)
for bins in (0, 5, 100):
    for width, height in ((3.5, 4.6), (2, 2), (7, 2.6)):
        figure, _ = plot.draw(nodes, coefficients, width, height, bins, "the karate club of Zachary, 1977")
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        titles = [(axes.title, axes.get_window_extent(renderer)) for axes in figure.axes]
        titles.append((figure._suptitle, figure.bbox))
        for text, room in titles:
            box = text.get_window_extent(renderer)
            if box.x0 < room.x0 - 1 or box.x1 > room.x1 + 1 or box.y1 > figure.bbox.y1 + 1:
                print("%d bins, %gx%g: %r" % (bins, width, height, text.get_text()))
        plt.close(figure)
)";
    const Run_Result r = run_program({"/usr/bin/python3", "-c", code, plot_script, table}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// Standard input that is a directory, or closed, ends in the script's own
// message, as does a write that fails; no file is left behind.
TEST_F(Plot, UnreadableInputAndFailedWrite)
{
    const std::string out = path("out.png");
    const Run_Result directory =
        run_program({"/bin/sh", "-c", "exec \"$0\" -o \"$1\" < /", plot_script, out}, "");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "borvelin-plot: cannot read standard input: it is a directory\n");
    const Run_Result closed = run_program({"/bin/sh", "-c", "exec \"$0\" -o \"$1\" <&-", plot_script, out}, "");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "borvelin-plot: cannot read standard input: it is closed\n");

    // A write past a file size limit (as on a full disk) keeps the old file.
    {
        std::ofstream(out) << "old";
    }
    const Run_Result full = run_program(
        {"/bin/bash", "-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" -o \"$1\"", plot_script, out}, karate_);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "borvelin-plot: cannot write " + out + ": File too large\n");
    EXPECT_EQ(read_file(out), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

}  // namespace
