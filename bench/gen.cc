// gen: seeded graph generator for the benchmarks.  Writes an undirected
// graph in borvelin's input format to standard output: the node count and
// the edge count on the first line, then one "u v" line per edge.  The
// families and their arguments are those of generators.h:
//
//   gen gnm  N M SEED      uniform G(n,m)
//   gen rmat SCALE M SEED  R-MAT on 2^SCALE nodes (fewer than M edges)
//   gen ba   N K SEED      Barabasi-Albert, K edges per new node
//
// Memory: the edges and nothing else, 8 bytes each, so 10^8 edges need
// 800 MB.  Same arguments, same bytes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "generators.h"

namespace {

[[noreturn]] void die(const char* message)
{
    std::fprintf(stderr, "gen: %s\n", message);
    std::exit(1);
}

[[noreturn]] void usage()
{
    die("usage: gen gnm N M SEED | gen rmat SCALE M SEED | gen ba N K SEED");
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        usage();
    const std::string_view model = argv[1];
    // borvelin reads both counts as signed 32-bit integers.
    constexpr std::uint64_t max_count = 0x7fffffff;
    const std::uint64_t seed = parse(argv[4], UINT64_MAX);
    try {
        bench::Text_Writer out(1);
        if (model == "gnm") {
            const auto n = static_cast<std::uint32_t>(parse(argv[2], max_count));
            out.graph(bench::gnm(n, parse(argv[3], max_count), seed));
        } else if (model == "rmat") {
            const auto scale = static_cast<unsigned>(parse(argv[2], 30));
            out.graph(bench::rmat(scale, parse(argv[3], max_count), seed));
        } else if (model == "ba") {
            const auto n = static_cast<std::uint32_t>(parse(argv[2], max_count));
            const auto k = static_cast<std::uint32_t>(parse(argv[3], max_count));
            if (bench::ba_edges(n, k) > max_count)
                die("ba: too many edges");
            out.graph(bench::ba(n, k, seed));
        } else {
            usage();
        }
    } catch (const std::exception& error) {
        die(error.what());
    }
    return 0;
}
