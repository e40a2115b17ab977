// gen: seeded graph generator for the benchmarks.  Writes an undirected
// graph in borvelin's input format (the node count and the edge count on the
// first line, then one "u v" line per edge) or, with -b, in the binary edge
// file format, to standard output or to the file named by -o.  The
// families and their arguments are those of generators.h:
//
//   gen [-b] [-o FILE] gnm  N M SEED      uniform G(n,m), held in memory
//   gen [-b] [-o FILE] rmat SCALE M SEED  R-MAT on 2^SCALE nodes (fewer than M edges)
//   gen [-b] [-o FILE] ba   N K SEED      Barabasi-Albert, K edges per new node
//   gen [-b] [-o FILE] gnm-stream N M SEED            uniform G(n,m), streamed
//   gen -b -o FILE [--blocks B] rmat-stream SCALE M SEED   R-MAT, streamed
//   gen [-o FILE] text BINARY_FILE        the binary file's graph as text
//   gen -b [-o FILE] shuffle BINARY_FILE SEED   its edges in random order
//
// Memory: the first three hold the edges, 8 bytes each (10^8 edges:
// 800 MB); gnm-stream holds a few hundred thousand indices whatever the
// size; rmat-stream holds the keys of one block, 8 bytes per draw / B, and
// replays its stream once per block (B defaults to one per 2^28 draws,
// 2 GiB).  shuffle gives every edge a random place and a random direction
// (files in the wild are seldom sorted by source): each edge goes to one of
// K temporary files beside the output, chosen at random, and each of those
// is shuffled in memory in turn (1 GiB at most), a uniform permutation.  rmat-stream learns its edge count at the end, so it writes the
// binary format to a file only; `gen text` gives its text.  Same arguments,
// same bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gorvo/edge_file.h>

#include "generators.h"

namespace {

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "gen: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void usage()
{
    die("usage: gen [-b] [-o FILE] gnm|gnm-stream N M SEED | gen [-b] [-o FILE] rmat SCALE M SEED"
        " | gen [-b] [-o FILE] ba N K SEED | gen -b -o FILE [--blocks B] rmat-stream SCALE M SEED"
        " | gen [-o FILE] text BINARY_FILE | gen -b [-o FILE] shuffle BINARY_FILE SEED");
}

std::uint64_t parse(const char* text, std::uint64_t max)
{
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || value > max)
        usage();
    return value;
}

// borvelin reads both counts of the text as signed 32-bit integers; the
// binary format allows node indices up to 2^32 - 2.
constexpr std::uint64_t max_text_count = 0x7fffffff;
constexpr std::uint64_t max_binary_nodes = 0xfffffffe;

// Writes the binary file's graph as text, reading the file through mmap.
void binary_to_text(const char* path, bench::Text_Writer& out)
{
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        die(std::string("cannot open ") + path + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char bytes[gorvo::edge_file_header_bytes];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    gorvo::Edge_File_Header header;
    gorvo::Edge_File_Error error = gorvo::decode_edge_file_header(
        {bytes, got < 0 ? std::size_t{0} : static_cast<std::size_t>(got)}, header);
    if (error == gorvo::Edge_File_Error::none)
        error = gorvo::check_edge_file_size(header, size);
    if (error != gorvo::Edge_File_Error::none)
        die(std::string(path) + ": " + gorvo::describe(error));
    const std::uint64_t nodes = header.nodes, edges = header.edges;
    if (nodes > max_text_count || edges > max_text_count)
        die(std::string(path) + ": too many nodes or edges for the text format");
    out.line(nodes, edges);
    if (edges > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED)
            die(std::string("cannot map ") + path + ": " + std::strerror(errno));
        ::madvise(map, size, MADV_SEQUENTIAL);
        const auto* pairs = static_cast<const std::uint32_t*>(map) + gorvo::edge_file_header_bytes / 4;
        for (std::uint64_t i = 0; i < edges; ++i)
            out.line(pairs[2 * i], pairs[2 * i + 1]);
        ::munmap(map, size);
    }
    ::close(fd);
    out.flush();
}

// The stream of splitmix64: fast, and the same on every machine.
struct Split_Mix {
    std::uint64_t state;
    std::uint64_t operator()()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In [0, bound); the bias of the remainder is below bound / 2^64.
    std::uint64_t below(std::uint64_t bound) { return (*this)() % bound; }
};

// Writes the binary file's edges in random order and direction.
void shuffle_binary(const char* path, std::uint64_t seed, const std::string& what, bench::Binary_Writer& out)
{
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        die(std::string("cannot open ") + path + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t header[4] = {};
    if (size < sizeof header || ::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(&header[0], "BORVEDGE", 8) != 0 || header[1] != 1 || size != sizeof header + 8 * header[3])
        die(std::string(path) + ": not a whole binary edge file of version 1 and flags 0");
    const std::uint64_t edges = header[3];
    out.header(header[2], edges);
    if (edges == 0)
        return out.flush();
    constexpr std::uint64_t part_edges = std::uint64_t{1} << 27;  // 1 GiB
    const std::uint64_t parts = (edges + part_edges - 1) / part_edges;
    Split_Mix random{seed};
    // Parts as unnamed files in the output's directory (the machine's
    // temporary directory for standard output).
    std::vector<int> part_fds(parts);
    std::vector<std::uint64_t> part_sizes(parts, 0);
    std::filesystem::path where = what == "standard output" ? std::filesystem::path("/tmp")
                                                             : std::filesystem::path(what).parent_path();
    if (where.empty())
        where = std::filesystem::current_path();
    const std::string dir = where.string();
    for (auto& part : part_fds) {
        std::string name = dir;
        name += "/gen-shuffle-XXXXXX";
        part = ::mkstemp(name.data());
        if (part < 0)
            die("cannot make a temporary file in " + dir + ": " + std::strerror(errno));
        ::unlink(name.c_str());
    }
    {
        std::vector<std::vector<std::uint64_t>> held(parts);
        auto spill = [&](std::uint64_t k) {
            const std::size_t bytes = held[k].size() * 8;
            if (::pwrite(part_fds[k], held[k].data(), bytes, static_cast<off_t>(8 * part_sizes[k])) != static_cast<ssize_t>(bytes))
                die("cannot write a temporary file in " + dir + ": " + std::strerror(errno));
            part_sizes[k] += held[k].size();
            held[k].clear();
        };
        std::vector<std::uint64_t> block(std::uint64_t{1} << 20);
        for (std::uint64_t first = 0; first < edges; first += block.size()) {
            const std::uint64_t count = std::min<std::uint64_t>(block.size(), edges - first);
            if (::pread(fd, block.data(), 8 * count, static_cast<off_t>(32 + 8 * first)) != static_cast<ssize_t>(8 * count))
                die(std::string("cannot read ") + path);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t k = random.below(parts);
                held[k].push_back(block[i]);
                if (held[k].size() == (std::size_t{1} << 16))
                    spill(k);
            }
        }
        for (std::uint64_t k = 0; k < parts; ++k)
            spill(k);
    }
    std::vector<std::uint64_t> pairs;
    for (std::uint64_t k = 0; k < parts; ++k) {
        pairs.resize(part_sizes[k]);
        if (::pread(part_fds[k], pairs.data(), 8 * pairs.size(), 0) != static_cast<ssize_t>(8 * pairs.size()))
            die("cannot read a temporary file in " + dir);
        ::close(part_fds[k]);
        for (std::uint64_t i = pairs.size(); i > 1; --i)
            std::swap(pairs[i - 1], pairs[random.below(i)]);
        for (const std::uint64_t pair : pairs) {
            const auto u = static_cast<std::uint32_t>(pair), v = static_cast<std::uint32_t>(pair >> 32);
            if (random() & 1)
                out(u, v);
            else
                out(v, u);
        }
    }
    out.flush();
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    bool binary = false;
    const char* output = nullptr;
    unsigned blocks = 0;  // 0: rmat-stream picks
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const std::string_view option = argv[arg];
        if (option == "-b" || option == "--binary")
            binary = true;
        else if ((option == "-o" || option == "--output") && arg + 1 < argc)
            output = argv[++arg];
        else if (option == "--blocks" && arg + 1 < argc)
            blocks = static_cast<unsigned>(parse(argv[++arg], 1 << 16));
        else
            usage();
    }
    const int rest = argc - arg;
    char** args = argv + arg;
    if (rest < 1)
        usage();
    const std::string_view model = args[0];
    if (model == "text" ? rest != 2 || binary : model == "shuffle" ? rest != 3 || !binary : rest != 4)
        usage();

    int fd = 1;
    const std::string what = output ? std::string(output) : std::string("standard output");
    if (output) {
        fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            die("cannot create " + what + ": " + std::strerror(errno));
    }
    try {
        if (model == "text") {
            bench::Text_Writer out(fd, what.c_str());
            binary_to_text(args[1], out);
        } else if (model == "shuffle") {
            bench::Binary_Writer out(fd, what.c_str());
            shuffle_binary(args[1], parse(args[2], UINT64_MAX), what, out);
        } else {
            const std::uint64_t max_nodes = binary ? max_binary_nodes : max_text_count;
            const std::uint64_t max_edges = binary ? UINT64_MAX : max_text_count;
            const std::uint64_t seed = parse(args[3], UINT64_MAX);
            bench::Text_Writer text(binary ? -1 : fd, what.c_str());
            bench::Binary_Writer pairs(fd, what.c_str());
            const auto write_graph = [&](const bench::Edge_List& g) {
                if (!binary)
                    return text.graph(g);
                pairs.header(g.nodes, g.edges.size());
                for (const bench::Edge e : g.edges)
                    pairs(bench::source(e), bench::target(e));
                pairs.flush();
            };
            if (model == "gnm") {
                const auto n = static_cast<std::uint32_t>(parse(args[1], max_text_count));
                write_graph(bench::gnm(n, parse(args[2], max_text_count), seed));
            } else if (model == "rmat") {
                const auto scale = static_cast<unsigned>(parse(args[1], 30));
                write_graph(bench::rmat(scale, parse(args[2], max_text_count), seed));
            } else if (model == "ba") {
                const auto n = static_cast<std::uint32_t>(parse(args[1], max_text_count));
                const auto k = static_cast<std::uint32_t>(parse(args[2], max_text_count));
                if (bench::ba_edges(n, k) > max_text_count)
                    die("ba: too many edges");
                write_graph(bench::ba(n, k, seed));
            } else if (model == "gnm-stream") {
                const auto n = static_cast<std::uint32_t>(parse(args[1], max_nodes));
                const bench::Gnm_Stream g(n, parse(args[2], max_edges), seed);
                if (binary) {
                    pairs.header(g.nodes(), g.edges());
                    g.write(pairs);
                    pairs.flush();
                } else {
                    text.line(g.nodes(), g.edges());
                    g.write(text);
                    text.flush();
                }
            } else if (model == "rmat-stream") {
                if (!binary || !output)
                    die("rmat-stream writes the binary format to a file (-b -o FILE); gen text converts it");
                const auto scale = static_cast<unsigned>(parse(args[1], 32));
                const std::uint64_t draws = parse(args[2], max_edges);
                const std::uint64_t nodes = std::uint64_t{1} << scale;
                if (nodes - 1 > max_binary_nodes)
                    die("rmat-stream: scale above 31 gives node indices the format cannot hold");
                if (blocks == 0)
                    blocks = static_cast<unsigned>(draws / (std::uint64_t{1} << 28) + 1);
                pairs.header(nodes, 0);
                const std::uint64_t edges = bench::rmat_stream(scale, draws, seed, blocks, pairs);
                pairs.header(nodes, edges);
            } else {
                usage();
            }
        }
    } catch (const std::exception& error) {
        die(error.what());
    }
    if (output && ::close(fd) != 0)
        die("cannot write to " + what + ": " + std::strerror(errno));
    return 0;
}
