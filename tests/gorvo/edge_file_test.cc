/*
 * Checks the edge file writer, the reader on a file descriptor and the reader on a stream against
 * bytes put together independently of all three. file_bytes lays out a header and its pairs; the
 * writer's output must equal that string, and damaged or foreign input must make open return the
 * matching error. The stream reader takes the pairs through a callback, after the header has been
 * decoded in a separate step. Blocks of words are turned back into pairs by collect and appended,
 * so one vector comparison covers values, order and the joins between blocks.
 */
#include <gorvo/edge_file.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace {

using gorvo::Edge_File_Error;
using gorvo::Edge_File_Header;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The bytes of an edge file as the format lays them out, built by hand
// rather than by the writer under test.
std::string file_bytes(std::uint32_t version, std::uint32_t flags, std::uint64_t nodes, std::uint64_t edges,
                       const Pairs& pairs)
{
    // The magic takes 8 bytes without a terminating zero. With two 4-byte and two 8-byte fields
    // after it the header comes to 32 bytes, the offset that the tests below rely on.
    std::string bytes = "BORVEDGE";
    // Appends the low byte first, as many bytes as the argument's type has, so the parameter types
    // above decide the field widths: a 32-bit 1 becomes 01 00 00 00. Passing a wider type would
    // shift everything after it.
    auto put = [&](auto value) {
        for (std::size_t k = 0; k < sizeof value; ++k)
            bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xff));
    };
    put(version);
    put(flags);
    put(nodes);
    put(edges);
    for (const auto& [u, v] : pairs) {
        put(u);
        put(v);
    }
    return bytes;
}

// Returns void because the ASSERT macros leave the function with a plain return.
void write_bytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Buffered bytes may reach the file only here, so a failed close counts as a failed write.
    ASSERT_EQ(std::fclose(f), 0);
}

// Closes the descriptor on every way out of a test, including the early return of a failed ASSERT.
// Declared after the Temp_File it opens, it is destroyed first.
struct Open_File {
    explicit Open_File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~Open_File() { ::close(fd); }
    int fd;
};

Pairs random_pairs(std::size_t count, std::uint32_t nodes, std::mt19937& rng)
{
    // Both bounds are inclusive, so nodes must be at least 1: with 0 the upper bound would wrap to
    // the largest 32-bit value. Loops and repeated pairs can occur.
    std::uniform_int_distribution<std::uint32_t> any(0, nodes - 1);
    Pairs pairs;
    for (std::size_t k = 0; k < count; ++k)
        pairs.emplace_back(any(rng), any(rng));
    return pairs;
}

// Takes count in pairs, not words: pair k sits at words 2k and 2k + 1, so the array must hold 2 *
// count values.
Pairs collect(const std::uint32_t* words, std::size_t count)
{
    Pairs pairs;
    for (std::size_t k = 0; k < count; ++k)
        pairs.emplace_back(words[2 * k], words[2 * k + 1]);
    return pairs;
}

// More pairs than one block of the reader, so that blocks join.
TEST(EdgeFile, WriterOutputIsTheFormatAndReadsBack)
{
    std::mt19937 rng(25);
    // Ids up to 3999999999 do not fit a signed 32-bit integer, so a signed conversion on the way
    // would show in the comparison.
    const Pairs pairs = random_pairs(gorvo::Edge_File_Reader::block_pairs + 1234, 4000000000u, rng);
    const Temp_File file(".bvg");
    {
        std::FILE* out = std::fopen(file.path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        gorvo::Edge_File_Writer writer(out, {4000000001u, pairs.size()});
        for (const auto& [u, v] : pairs)
            writer.edge(u, v);
        EXPECT_TRUE(writer.finish());
        ASSERT_EQ(std::fclose(out), 0);
    }
    EXPECT_EQ(file.read(), file_bytes(1, 0, 4000000001u, pairs.size(), pairs));

    const Open_File in(file.path);
    gorvo::Edge_File_Reader reader;
    ASSERT_EQ(reader.open(in.fd), Edge_File_Error::none);
    EXPECT_EQ(reader.header().nodes, 4000000001u);
    EXPECT_EQ(reader.header().edges, pairs.size());
    Pairs read;
    std::uint64_t expected_first = 0;
    // Each block must start at the number of pairs already delivered, which rules out gaps,
    // overlaps and reordering.
    EXPECT_EQ(reader.for_each_block([&](std::uint64_t first, const std::uint32_t* words, std::size_t count) {
        EXPECT_EQ(first, expected_first);
        expected_first += count;
        const Pairs block = collect(words, count);
        read.insert(read.end(), block.begin(), block.end());
    }), Edge_File_Error::none);
    EXPECT_EQ(read, pairs);

    // Any range, as the threads of a reader ask for them.
    std::vector<std::uint32_t> words(2 * 3);
    ASSERT_EQ(reader.read_pairs(pairs.size() - 3, 3, words.data()), Edge_File_Error::none);
    EXPECT_EQ(collect(words.data(), 3), Pairs(pairs.end() - 3, pairs.end()));
}

TEST(EdgeFile, WriterReportsAFailedWriteAndAMissingPair)
{
    // On Linux every write to this device fails for lack of space. With buffering the error may
    // surface only at a flush, and finish is expected to report it before the file is closed.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    gorvo::Edge_File_Writer to_full(full, {2, 1});
    to_full.edge(0, 1);
    EXPECT_FALSE(to_full.finish());
    std::fclose(full);

    const Temp_File file;
    std::FILE* out = std::fopen(file.path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The header promises two edges and one is given, so finish must return false although no
    // write has to fail.
    gorvo::Edge_File_Writer short_one(out, {2, 2});
    short_one.edge(0, 1);
    EXPECT_FALSE(short_one.finish());
    std::fclose(out);
}

struct Fault_Case {
    const char* name;
    std::string bytes;
    Edge_File_Error expected;
};

// GoogleTest calls this to print a parameter, which keeps raw file bytes out of the test output.
void PrintTo(const Fault_Case& c, std::ostream* os) { *os << c.name; }

// Must stay above fault_cases: objects at namespace scope in one source file are initialized in
// order of definition, and the table reads these pairs while it is built.
const Pairs two_pairs{{0, 1}, {1, 2}};

// An empty file counts as another format, but a beginning of the magic counts as truncated. The
// cut at 20 bytes falls inside the node count, which fills bytes 16 to 23; the cut at 32 + 12
// leaves one and a half pairs. In the wrapping case the product 16 is exactly the size of the two
// pairs present, so a size check in plain 64-bit arithmetic would accept the file.
const Fault_Case fault_cases[] = {
    {"indexed_text", "3 2\n0 1\n1 2\n", Edge_File_Error::not_the_format},
    {"empty", "", Edge_File_Error::not_the_format},
    {"magic_cut_short", "BORV", Edge_File_Error::truncated},
    {"header_cut_short", file_bytes(1, 0, 3, 2, two_pairs).substr(0, 20), Edge_File_Error::truncated},
    {"version_two", file_bytes(2, 0, 3, 2, two_pairs), Edge_File_Error::bad_version},
    {"flags_set", file_bytes(1, 1, 3, 2, two_pairs), Edge_File_Error::bad_flags},
    {"node_count_too_large", file_bytes(1, 0, 0xffffffffull, 2, two_pairs), Edge_File_Error::too_many_nodes},
    {"last_pair_cut_short", file_bytes(1, 0, 3, 2, two_pairs).substr(0, 32 + 12), Edge_File_Error::truncated},
    {"header_promises_more_edges", file_bytes(1, 0, 3, 3, two_pairs), Edge_File_Error::truncated},
    // 8 * m wraps to 16 in 64 bits: still far more than the file holds.
    {"edge_count_that_wraps", file_bytes(1, 0, 3, (std::uint64_t{1} << 61) + 2, two_pairs),
     Edge_File_Error::truncated},
    {"trailing_bytes", file_bytes(1, 0, 3, 2, two_pairs) + "\n", Edge_File_Error::trailing_bytes},
    {"one_pair_too_many", file_bytes(1, 0, 3, 1, two_pairs), Edge_File_Error::trailing_bytes},
};

class EdgeFileFaults : public ::testing::TestWithParam<Fault_Case> {};

TEST_P(EdgeFileFaults, AreNamedByTheReader)
{
    const Fault_Case& c = GetParam();
    const Temp_File file;
    write_bytes(file.path, c.bytes);
    const Open_File in(file.path);
    gorvo::Edge_File_Reader reader;
    // The message operand is evaluated only when the comparison fails, so open runs a second time
    // just to describe the error.
    EXPECT_EQ(reader.open(in.fd), c.expected) << gorvo::describe(reader.open(in.fd));
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, EdgeFileFaults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<Fault_Case>& test) { return std::string(test.param.name); });

// A pipe gives no size: the stream reader finds a short or a long input at
// its end, with blocks split at every size.
TEST(EdgeFile, StreamReaderFindsTruncationAndTrailingBytes)
{
    std::mt19937 rng(3);
    const Pairs pairs = random_pairs(1000, 50, rng);
    const std::string whole = file_bytes(1, 0, 50, pairs.size(), pairs);
    const struct {
        std::string bytes;
        Edge_File_Error expected;
    } cases[] = {
        {whole, Edge_File_Error::none},
        {whole.substr(0, whole.size() - 1), Edge_File_Error::truncated},
        {whole + "x", Edge_File_Error::trailing_bytes},
    };
    for (const auto& c : cases) {
        Edge_File_Header header;
        ASSERT_EQ(gorvo::decode_edge_file_header(
                      {reinterpret_cast<const unsigned char*>(c.bytes.data()), 32}, header),
                  Edge_File_Error::none);
        // Covers one pair per block, a size that leaves a rest (1000 = 142 * 7 + 6), the exact
        // number of pairs, and a block larger than the whole input.
        for (const std::size_t block : {1u, 7u, 1000u, 4096u}) {
            SCOPED_TRACE("block " + std::to_string(block));
            // Starts behind the header, which read_edge_stream receives already decoded.
            std::size_t at = 32;
            // Reads come in pieces of at most 5 bytes, as from a slow pipe.
            auto read = [&](char* into, std::size_t bytes) -> long {
                // Gives 0 once the input is used up, which is how the end is signalled. Pieces of
                // 5 bytes also split the 8-byte pairs and their 4-byte words, so the reader has to
                // carry partial pairs over.
                const std::size_t n = std::min({bytes, std::size_t{5}, c.bytes.size() - at});
                std::memcpy(into, c.bytes.data() + at, n);
                at += n;
                return static_cast<long>(n);
            };
            Pairs read_pairs;
            const Edge_File_Error error = gorvo::read_edge_stream(
                header, read,
                [&](std::uint64_t first, const std::uint32_t* words, std::size_t count) {
                    EXPECT_EQ(first, read_pairs.size());
                    EXPECT_LE(count, block);
                    const Pairs got = collect(words, count);
                    read_pairs.insert(read_pairs.end(), got.begin(), got.end());
                },
                block);
            EXPECT_EQ(error, c.expected);
            // With a byte missing the last pair can never be complete, so the full list is not
            // expected. With a trailing byte all pairs must still have been delivered.
            if (c.expected != Edge_File_Error::truncated) {
                EXPECT_EQ(read_pairs, pairs);
            }
        }
    }
}

}  // namespace
