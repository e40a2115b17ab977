// borvelin-plot on the karate club's table: a real PNG comes out.  Needs
// python3-matplotlib, which scripts/install-test-deps installs; without it
// the tests skip, except under CI (CI=true), where they fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "run_program.h"

namespace {

// The plotting script runs as a child process, fed a table on standard input, and is judged by its
// exit status, its two output streams and the bytes of the file it writes. Both tests pass the
// matplotlib check before anything else, then take an output path from Temp_Png, which removes the
// file when the test's scope ends.
const std::string plot_script = BORVELIN_PLOT_SCRIPT;

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool have_matplotlib()
{
    const Run_Result r = run_program({"/usr/bin/python3", "-c", "import matplotlib"}, "");
    return r.exited && r.status == 0;
}

// A macro rather than a function, because ASSERT_FALSE and GTEST_SKIP return from the function
// they stand in: inside a helper they would end only the helper, and the test would go on without
// matplotlib.
#define REQUIRE_MATPLOTLIB()                                                              \
    do {                                                                                  \
        if (!have_matplotlib()) {                                                         \
            ASSERT_FALSE(in_ci()) << "python3-matplotlib is missing; run scripts/install-test-deps"; \
            GTEST_SKIP() << "python3-matplotlib is not installed";                        \
        }                                                                                 \
    } while (0)

// A file that cannot be opened gives an empty string, not an error, so callers check the size.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Needs four bytes from at onwards. The cast keeps bytes of 0x80 and above from being
// sign-extended over the higher bits; 00 00 03 e8 gives 1000.
std::uint32_t big_endian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Temp_Png {
    std::string path;
    Temp_Png()
    {
        // An array, not a pointer to the literal, since mkstemp writes the chosen name over the
        // X's.
        char name[] = "/tmp/borvelin-plot-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~Temp_Png() { std::remove(path.c_str()); }
};

TEST(Plot, DrawsKarateClub)
{
    REQUIRE_MATPLOTLIB();
    const Run_Result table =
        run_program({borvelin_binary()}, read_file(std::string(BORVELIN_SOURCE_DIR) + "/examples/karate.txt"));
    ASSERT_EQ(table.status, 0);

    const Temp_Png png;
    const Run_Result r = run_program({plot_script, "-o", png.path, "-t", "karate club"}, table.out);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const std::string bytes = read_file(png.path);
    // Fatal on failure, since the header reads below index fixed offsets up to byte 23.
    ASSERT_GT(bytes.size(), 10000u) << "too small for two panels of points and labels";
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(bytes, 16), 1000u);  // width
    EXPECT_EQ(big_endian(bytes, 20), 420u);   // height
}

TEST(Plot, RejectsWhatIsNotATable)
{
    REQUIRE_MATPLOTLIB();
    const Temp_Png png;
    const Run_Result r = run_program({plot_script, "-o", png.path}, "      0       2       1       1\n0 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "borvelin-plot: line 2: expected 'index degree triangles coefficient'\n");

    const Run_Result empty = run_program({plot_script, "-o", png.path}, "");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "borvelin-plot: the table is empty\n");
}

}  // namespace
