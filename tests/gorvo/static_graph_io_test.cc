// The static graph's block build and its readers: the build from blocks on
// several threads against assign(), the parallel text reader, cut into
// pieces of a few bytes, against the reference reader's rules, and the way
// in (read(fd)) on files and pipes: the same outcome from both, the current
// offset, and the stop flag.
#include <gorvo/static_graph_builder.h>
#include <gorvo/static_graph_io.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/reference_reader.h"

namespace {

using gorvo::Repeats;
using gorvo::Static_Graph;
using gorvo::Static_Graph_Status;
using Node = Static_Graph::Node;
using Edge = std::pair<std::uint32_t, std::uint32_t>;

// Every stored edge as (node, node), smaller first, sorted.
std::vector<Edge> stored_edges(const Static_Graph& g)
{
    std::vector<Edge> edges;
    for (Node p = 0; p < g.size(); ++p)
        for (const Node q : g.higher(p))
            edges.push_back(std::minmax(g.node_at(p), g.node_at(q)));
    std::sort(edges.begin(), edges.end());
    return edges;
}

std::vector<std::uint32_t> degrees(const Static_Graph& g)
{
    std::vector<std::uint32_t> d;
    for (Node v = 0; v < g.size(); ++v)
        d.push_back(g.degree(v));
    return d;
}

std::vector<Node> ranks(const Static_Graph& g)
{
    std::vector<Node> r;
    for (Node v = 0; v < g.size(); ++v)
        r.push_back(g.rank(v));
    return r;
}

// Feeds `edges` to the builder in blocks of `block` pairs, in a shuffled
// order of blocks, from `threads` threads in every pass.
Static_Graph_Status build_in_blocks(Static_Graph& g, Node n, const std::vector<std::uint32_t>& pairs,
                                    std::size_t block, unsigned threads, Repeats repeats, std::mt19937& rng)
{
    gorvo::Static_Graph_Builder build(g, n, threads);
    const std::size_t edges = pairs.size() / 2;
    std::vector<std::size_t> order((edges + block - 1) / block);
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    auto pass = [&](auto&& give) {
        gorvo::detail::for_each_piece(order.size(), threads, [&](std::uint64_t k, unsigned) {
            const std::size_t first = order[k] * block;
            give(pairs.data() + 2 * first, std::min(block, edges - first));
        });
    };
    pass([&](const std::uint32_t* p, std::size_t count) { build.count_degrees(p, count); });
    build.rank();
    pass([&](const std::uint32_t* p, std::size_t count) { build.count_kept(p, count); });
    build.reserve();
    pass([&](const std::uint32_t* p, std::size_t count) { build.place(p, count); });
    return build.finish(repeats, threads);
}

// Random graphs of several shapes, some with loops and repeats: the block
// build on 1 to 4 threads makes the graph assign() makes, or the same fault.
TEST(StaticGraphBuilder, BlocksFromThreadsMakeTheGraphOfAssign)
{
    std::mt19937 rng(1216);
    for (int round = 0; round < 200; ++round) {
        const auto n = std::uniform_int_distribution<Node>(1, 300)(rng);
        const auto m = std::uniform_int_distribution<std::size_t>(0, 3 * n)(rng);
        const bool hubs = round % 3 == 0;
        const bool faults = round % 4 == 0;
        std::uniform_int_distribution<Node> any(0, n - 1), hub(0, std::min<Node>(n - 1, 3));
        std::set<Edge> seen;
        std::vector<std::uint32_t> pairs;
        for (std::size_t k = 0; k < m; ++k) {
            const Node u = hubs && k % 2 == 0 ? hub(rng) : any(rng);
            const Node v = any(rng);
            if (!faults && (u == v || !seen.insert(std::minmax(u, v)).second))
                continue;
            pairs.push_back(u);
            pairs.push_back(v);
        }
        const Repeats repeats = round % 8 == 0 ? Repeats::drop : Repeats::reject;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(n) + " nodes, " +
                     std::to_string(pairs.size() / 2) + " edges");

        Static_Graph expected;
        const Static_Graph_Status expected_status = expected.assign(
            n, pairs.size() / 2, [&](std::uint64_t i) { return std::pair<std::uint64_t, std::uint64_t>(pairs[2 * i], pairs[2 * i + 1]); },
            repeats);
        Static_Graph actual;
        const auto block = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
        const unsigned threads = 1 + round % 4;
        const Static_Graph_Status status = build_in_blocks(actual, n, pairs, block, threads, repeats, rng);
        ASSERT_EQ(status.fault == Static_Graph_Status::none, expected_status.fault == Static_Graph_Status::none);
        if (!status) {
            // A loop is reported as such, in either build.
            EXPECT_EQ(status.fault == Static_Graph_Status::loop, expected_status.fault == Static_Graph_Status::loop);
            EXPECT_EQ(actual.size(), 0u);
            continue;
        }
        EXPECT_EQ(degrees(actual), degrees(expected));
        EXPECT_EQ(ranks(actual), ranks(expected));
        EXPECT_EQ(stored_edges(actual), stored_edges(expected));
        EXPECT_EQ(gorvo::count_triangles_by_position(actual, threads),
                  gorvo::count_triangles_by_position(expected, 1));
    }
}

// Edges that change between the passes (a file rewritten while it is
// read) are found, whatever the change, and never read out of bounds.
TEST(StaticGraphBuilder, EdgesThatChangeBetweenPassesAreFound)
{
    const std::vector<std::uint32_t> first{0, 1, 0, 2, 0, 3};
    const std::vector<std::vector<std::uint32_t>> later{
        {0, 1, 0, 2, 0, 9},  // an index out of range
        {1, 2, 1, 3, 2, 3},  // other lists
        {0, 1, 0, 2},        // an edge missing
        {0, 1, 0, 2, 0, 1},  // one list too long, another short
    };
    for (const auto& changed : later)
        for (const int pass : {1, 2}) {
            Static_Graph g;
            gorvo::Static_Graph_Builder build(g, 4);
            build.count_degrees(first.data(), first.size() / 2);
            build.rank();
            const auto& second = pass == 1 ? changed : first;
            build.count_kept(second.data(), second.size() / 2);
            build.reserve();
            build.place(changed.data(), changed.size() / 2);
            EXPECT_EQ(build.finish(Repeats::reject).fault, Static_Graph_Status::edges_changed);
            EXPECT_EQ(g.size(), 0u);
        }
}

// ---------------------------------------------------------------------------
// The parallel text reader against the reference.

// Texts near the format: counts, pairs, blanks of every kind, signs,
// leading zeros, numbers too large, words, and input ending anywhere.
std::string random_text(std::mt19937& rng)
{
    static const char* const blanks[] = {" ", "\n", "\t", "\r\n", "  ", "\v", "\f"};
    static const char* const oddities[] = {"x", "-", "+", "#", "99999999999", "-1", "+2", "007", "1e3", ""};
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int nodes = pick(12);
    const int edges = pick(10) == 0 ? -1 : pick(14);
    std::string text;
    if (pick(10) != 0)
        text += std::to_string(nodes) + blanks[pick(7)] + std::to_string(edges) + blanks[pick(7)];
    const int numbers = pick(30);
    for (int k = 0; k < numbers; ++k) {
        text += pick(25) == 0 ? std::string(oddities[pick(10)]) : std::to_string(pick(nodes + 2));
        text += blanks[pick(7)];
    }
    if (pick(3) == 0 && !text.empty())
        text.pop_back();  // the last number touches the end
    return text;
}

struct Text_Result {
    bool ok = false;
    std::string message;  // the reader's message when not ok
    std::vector<Edge> edges;
    std::vector<std::uint32_t> degrees;
    bool simple = true;

    bool operator==(const Text_Result&) const = default;
};

void PrintTo(const Text_Result& r, std::ostream* os)
{
    *os << (r.ok ? "ok, " + std::to_string(r.edges.size()) + " edges" + (r.simple ? "" : ", not simple")
                 : "'" + r.message + "'");
}

Text_Result expected_result(const ::Read_Outcome& reference)
{
    Text_Result r;
    r.ok = !reference.failed;
    r.message = reference.message;
    if (!r.ok)
        return r;
    std::set<Edge> edges;
    for (std::uint32_t u = 0; u < reference.lists.size(); ++u)
        for (const std::uint32_t v : reference.lists[u]) {
            if (u == v)
                r.simple = false;
            else if (u < v && !edges.insert({u, v}).second)
                r.simple = false;
        }
    if (r.simple) {
        r.edges.assign(edges.begin(), edges.end());
        r.degrees.assign(reference.lists.size(), 0);
        for (std::uint32_t u = 0; u < reference.lists.size(); ++u)
            r.degrees[u] = static_cast<std::uint32_t>(reference.lists[u].size());
    }
    return r;
}

Text_Result actual_result(const std::string& path, std::uint64_t piece, unsigned threads)
{
    Text_Result r;
    const int fd = open(path.c_str(), O_RDONLY);
    const auto size = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END));
    Static_Graph g;
    gorvo::Static_Graph_Reader reader(g, threads);
    reader.set_piece_bytes(piece);
    const gorvo::Read_Outcome outcome = reader.read_text_file(fd, 0, size);
    close(fd);
    r.ok = static_cast<bool>(outcome);
    r.message = outcome.message;
    if (!r.ok)
        return r;
    const Static_Graph_Status status = reader.finish(Repeats::reject);
    r.simple = static_cast<bool>(status);
    if (r.simple) {
        r.edges = stored_edges(g);
        r.degrees = degrees(g);
    }
    return r;
}

TEST(ParallelTextReader, AgreesWithTheReferenceInPiecesOfAnySize)
{
    std::mt19937 rng(25);
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_text(rng);
        ::Read_Outcome reference;
        if (!reference_read(text, 1000, reference))
            continue;
        const Text_Result expected = expected_result(reference);
        const Temp_File file;
        {
            std::FILE* f = std::fopen(file.path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        for (const std::uint64_t piece : {1u, 2u, 3u, 5u, 8u, 1000u}) {
            const unsigned threads = 1 + static_cast<unsigned>(round % 3);
            SCOPED_TRACE(::testing::PrintToString(text) + " in pieces of " + std::to_string(piece) + " on " +
                         std::to_string(threads) + " threads");
            ASSERT_EQ(actual_result(file.path, piece, threads), expected);
        }
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

// A regular file given from an offset, as a partly read standard input
// is: the reading starts there.
TEST(ParallelTextReader, StartsAtTheGivenOffset)
{
    const Temp_File file;
    {
        std::FILE* f = std::fopen(file.path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("junk line\n3 3\n0 1\n1 2\n2 0\n", f);
        std::fclose(f);
    }
    const int fd = open(file.path.c_str(), O_RDONLY);
    Static_Graph g;
    gorvo::Static_Graph_Reader reader(g, 2);
    reader.set_piece_bytes(2);
    ASSERT_TRUE(reader.read_text_file(fd, 10, static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END))));
    close(fd);
    ASSERT_TRUE(reader.finish(Repeats::reject));
    EXPECT_EQ(stored_edges(g), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}}));
}

// ---------------------------------------------------------------------------
// The way in: Static_Graph_Reader::read(fd) on files and pipes.

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A pipe whose writer thread writes `bytes`, then holds its end open for
// `stall` (or until the reader goes) before closing it.  The reader's end
// is closed first, so that a writer the reader left behind gets EPIPE.
struct Pipe_Input {
    int read_end = -1;
    std::atomic<bool> leaving{false};
    std::thread writer;

    explicit Pipe_Input(const std::string& bytes, std::chrono::milliseconds stall = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0)
            return;
        read_end = ends[0];
        writer = std::thread([this, bytes, stall, fd = ends[1]] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            const auto until = std::chrono::steady_clock::now() + stall;
            while (!leaving && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            close(fd);
        });
    }
    ~Pipe_Input()
    {
        leaving = true;
        if (read_end >= 0)
            close(read_end);
        if (writer.joinable())
            writer.join();
    }
};

struct Way_In_Result {
    gorvo::Read_Outcome::Kind kind = gorvo::Read_Outcome::ok;
    std::string message;
    bool text_before_edges = false;
    std::vector<Edge> edges;

    bool operator==(const Way_In_Result&) const = default;
};

void PrintTo(const Way_In_Result& r, std::ostream* os)
{
    *os << "kind " << r.kind << " '" << r.message << "'" << (r.text_before_edges ? ", text before edges" : "")
        << ", " << r.edges.size() << " edges";
}

Way_In_Result read_fd(int fd, std::uint64_t piece, unsigned threads)
{
    Static_Graph g;
    gorvo::Static_Graph_Reader reader(g, threads);
    reader.set_piece_bytes(piece);
    gorvo::Read_Outcome outcome = reader.read(fd);
    if (outcome)
        outcome = reader.check(Repeats::reject);
    Way_In_Result r{outcome.kind, gorvo::describe(outcome, "input"), outcome.text_before_edges, {}};
    if (outcome)
        r.edges = stored_edges(g);
    return r;
}

// Random texts near the format, as a file cut into pieces of a few bytes and
// through a pipe: the same outcome, message, edges and warning sign.
TEST(WayIn, FileInPiecesAndPipeAgree)
{
    std::mt19937 rng(29);
    int warned = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_text(rng);
        const Temp_File file;
        write_bytes(file.path, text);
        Way_In_Result from_pipe;
        {
            const Pipe_Input in(text);
            from_pipe = read_fd(in.read_end, 1, 1);
        }
        warned += from_pipe.text_before_edges;
        for (const std::uint64_t piece : {1u, 3u, 1000u}) {
            SCOPED_TRACE(::testing::PrintToString(text) + " in pieces of " + std::to_string(piece));
            const int fd = open(file.path.c_str(), O_RDONLY);
            ASSERT_EQ(read_fd(fd, piece, 1 + static_cast<unsigned>(round % 3)), from_pipe);
            close(fd);
        }
    }
    EXPECT_GE(warned, 5);
}

// A file handed over partly read, as a redirected standard input may be,
// is read from where its offset stands, in either format.
TEST(WayIn, ReadsFromTheCurrentOffset)
{
    const std::string junk = "junk line\n";
    std::string binary = "BORVEDGE";
    for (const std::uint32_t word : {1u, 0u, 3u, 0u, 3u, 0u, 0u, 1u, 1u, 2u, 2u, 0u})
        binary.append(reinterpret_cast<const char*>(&word), 4);
    for (const std::string& graph : {std::string("3 3\n0 1\n1 2\n2 0\n"), binary}) {
        const Temp_File file;
        write_bytes(file.path, junk + graph);
        const int fd = open(file.path.c_str(), O_RDONLY);
        ASSERT_EQ(lseek(fd, static_cast<off_t>(junk.size()), SEEK_SET), static_cast<off_t>(junk.size()));
        const Way_In_Result r = read_fd(fd, 2, 2);
        close(fd);
        EXPECT_EQ(r, (Way_In_Result{gorvo::Read_Outcome::ok, "", false, {{0, 1}, {0, 2}, {1, 2}}}));
    }
}

// A pipe in non-blocking mode, whose writer pauses, reads as a blocking
// one would, with or without a stop flag.
TEST(WayIn, NonBlockingPipeWaitsForItsWriter)
{
    for (const bool with_flag : {false, true}) {
        const Pipe_Input in("3 3\n0 1\n1 2\n2 0\n", std::chrono::milliseconds(150));
        fcntl(in.read_end, F_SETFL, fcntl(in.read_end, F_GETFL) | O_NONBLOCK);
        Static_Graph g;
        const std::atomic<bool> stop{false};
        gorvo::Read_Options options;
        options.stop = with_flag ? &stop : nullptr;
        const gorvo::Read_Outcome outcome = gorvo::read_static_graph(g, in.read_end, options);
        EXPECT_TRUE(outcome) << gorvo::describe(outcome, "pipe");
        EXPECT_EQ(stored_edges(g), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}}));
    }
}

// The stop flag ends a read soon, whether the reader is busy with a file,
// waits on a pipe whose writer is silent, or reads a binary stream; the
// reader leaves with `stopped`, and the same file reads whole afterwards.
TEST(WayIn, StopFlagEndsTheReadSoon)
{
    // 2^19 edges of a ring: several pieces of 4 KiB, several blocks.
    const std::uint32_t n = 1u << 19;
    std::string text = std::to_string(n) + " " + std::to_string(n) + "\n";
    for (std::uint32_t v = 0; v < n; ++v)
        text += std::to_string(v) + " " + std::to_string((v + 1) % n) + "\n";
    const Temp_File file;
    write_bytes(file.path, text);

    std::atomic<bool> stop{true};
    gorvo::Read_Options options;
    options.threads = 2;
    options.stop = &stop;
    {
        Static_Graph g;
        const int fd = open(file.path.c_str(), O_RDONLY);
        EXPECT_EQ(gorvo::read_static_graph(g, fd, options).kind, gorvo::Read_Outcome::stopped);
        stop = false;
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        EXPECT_TRUE(gorvo::read_static_graph(g, fd, options));
        EXPECT_EQ(g.edge_count(), n);
        close(fd);
    }
    std::string binary_head = "BORVEDGE";
    for (const std::uint32_t word : {1u, 0u, 3u, 0u, 3u, 0u})
        binary_head.append(reinterpret_cast<const char*>(&word), 4);
    for (const std::string& stalled : {text.substr(0, text.size() / 2), std::string("3 3\n0 1\n"), binary_head}) {
        SCOPED_TRACE(stalled.substr(0, 10));
        const Pipe_Input in(stalled, std::chrono::milliseconds(3000));
        stop = false;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = true;
        });
        Static_Graph g;
        const auto start = std::chrono::steady_clock::now();
        const gorvo::Read_Outcome outcome = gorvo::read_static_graph(g, in.read_end, options);
        const auto waited = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_EQ(outcome.kind, gorvo::Read_Outcome::stopped);
        EXPECT_LT(waited, std::chrono::milliseconds(1500));
    }
}

}  // namespace
