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
//
// Memory: the first three hold the edges, 8 bytes each (10^8 edges:
// 800 MB); gnm-stream holds a few hundred thousand indices whatever the
// size; rmat-stream holds the keys of one block, 8 bytes per draw / B, and
// replays its stream once per block (B defaults to one per 2^28 draws,
// 2 GiB).  rmat-stream learns its edge count at the end, so it writes the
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
        " | gen [-o FILE] text BINARY_FILE");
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
    if (model == "text" ? rest != 2 || binary : rest != 4)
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
