// identify(): what an input on a descriptor is, for every format and for
// the inputs that announce nothing (empty, short, text before the counts,
// a stream, a descriptor that cannot be read).
#include <gorvo/input.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "support/files.h"

namespace {

using gorvo::Input_Identity;

// An edge file's header: the magic, version, flags, n, m (little-endian).
std::string edge_header(std::uint32_t version, std::uint64_t nodes, std::uint64_t edges)
{
    std::string bytes("BORVEDGE", 8);
    auto put = [&](std::uint64_t value, int size) {
        for (int k = 0; k < size; ++k)
            bytes += static_cast<char>((value >> (8 * k)) & 0xff);
    };
    put(version, 4);
    put(0, 4);
    put(nodes, 8);
    put(edges, 8);
    return bytes;
}

struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t skip;  // the descriptor's offset when identified
    Input_Identity::Format format;
    bool counts_known;
    std::uint64_t nodes, edges;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Identify : public testing::TestWithParam<Case> {};

TEST_P(Identify, TellsTheFormatAndTheCounts)
{
    const Case& c = GetParam();
    Temp_File file;
    {
        std::FILE* out = std::fopen(file.path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
    }
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(c.skip), SEEK_SET), static_cast<off_t>(c.skip));
    const Input_Identity id = gorvo::identify(fd);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.skip)) << "the offset is left where it was";
    close(fd);
    EXPECT_EQ(id.error_number, 0);
    EXPECT_TRUE(id.regular);
    EXPECT_EQ(id.format, c.format);
    EXPECT_EQ(id.counts_known, c.counts_known);
    EXPECT_EQ(id.nodes, c.nodes);
    EXPECT_EQ(id.edges, c.edges);
    EXPECT_EQ(id.offset, c.skip);
    EXPECT_EQ(id.size, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Inputs, Identify, testing::Values(
    Case{"Text", "4 3\n0 1\n1 2\n2 3\n", 0, Input_Identity::text, true, 4, 3},
    // After a prefix that the caller has read (a shell's redirection).
    Case{"TextAtOffset", "junk 9 2\n0 1 1 2\n", 5, Input_Identity::text, true, 9, 2},
    // More edges announced than the bytes can hold: bounded by 4 bytes a
    // pair (" 0 1"), as a memory plan needs it.
    Case{"TextAnnouncingTooMuch", "5 1000000\n0 1\n", 0, Input_Identity::text, true, 5, 1},
    Case{"Empty", "", 0, Input_Identity::text, false, 0, 0},
    Case{"OneCount", "7", 0, Input_Identity::text, false, 0, 0},
    Case{"HeaderLine", "# FromNodeId ToNodeId\n0 1\n", 0, Input_Identity::text, false, 0, 0},
    Case{"NegativeNodeCount", "-3 1\n0 1\n", 0, Input_Identity::text, false, 0, 0},
    Case{"EdgeFile", edge_header(1, 3, 2) + std::string(16, '\0'), 0, Input_Identity::edge_file, true, 3, 2},
    // A truncated edge file announces no more edges than its pairs.
    Case{"EdgeFileCut", edge_header(1, 3, 100) + std::string(16, '\0'), 0, Input_Identity::edge_file, true, 3, 2},
    Case{"EdgeFileUnknownVersion", edge_header(2, 3, 0), 0, Input_Identity::edge_file, false, 0, 0},
    // Shorter than the magic, but its beginning: a cut edge file.
    Case{"ShortMagic", "BORV", 0, Input_Identity::edge_file, false, 0, 0},
    Case{"ShortText", "BO", 0, Input_Identity::edge_file, false, 0, 0},
    Case{"ShortNotMagic", "BX", 0, Input_Identity::text, false, 0, 0}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(Identify, StreamIsNotRead)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "3 1\n0 1\n", 8), 8);
    const Input_Identity id = gorvo::identify(ends[0]);
    EXPECT_FALSE(id.regular);
    EXPECT_FALSE(id.counts_known);
    EXPECT_EQ(id.error_number, 0);
    char bytes[16];
    EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 8) << "every byte is left for the reader";
    close(ends[0]);
    close(ends[1]);
}

TEST(Identify, UnreadableDescriptorGivesItsError)
{
    const Input_Identity closed = gorvo::identify(-1);
    EXPECT_EQ(closed.error_number, EBADF);
    EXPECT_FALSE(closed.regular);
    // A file open for writing only: fstat works, the read does not.
    Temp_File file;
    const int fd = open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "3 1\n0 1\n", 8), 8);
    const Input_Identity id = gorvo::identify(fd);
    close(fd);
    EXPECT_EQ(id.error_number, EBADF);
    EXPECT_FALSE(id.counts_known);
}

}  // namespace
