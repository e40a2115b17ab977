// borvelin-compact: the per-node table and the summary that borvelin
// writes, byte for byte, for graphs of up to billions of edges.  It reads
// the indexed text format or the binary edge file (told by its first bytes)
// from a file or standard input into the library's Static_Graph (4 bytes
// per edge, nodes ranked by degree), without holding the edge list, and
// counts on every core.  Banner, stages, summary and errors go to standard
// error, the table to standard output in large writes.  Exit status 0 after
// the full report, 1 after any detected error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <borvelin_version.h>
#include <gorvo/clustering.h>
#include <gorvo/detail/parallel.h>
#include <gorvo/fail.h>
#include <gorvo/report_frame.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>
#include <gorvo/table.h>

namespace {

constexpr std::string_view usage =
    "usage: borvelin-compact [options] [FILE]\n"
    "Reads a graph (the indexed text format, or a binary edge file) from FILE or\n"
    "standard input and writes borvelin's per-node table to standard output and\n"
    "its summary to standard error.\n"
    "  -t, --threads N   count on N threads (default: every CPU this process may use)\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n";

[[noreturn]] void usage_error(const std::string& message)
{
    gorvo::fail("borvelin-compact: " + message + "\n" + std::string(usage.substr(0, usage.find('\n'))));
}

// Stage lines give the wall time beside the CPU time of all threads.
constexpr gorvo::Stage_Clock stage_clock = gorvo::Stage_Clock::cpu_and_wall;

struct Options {
    unsigned threads = 0;
    const char* file = nullptr;
};

unsigned parse_threads(std::string_view text)
{
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0 || value > 4096)
        usage_error("the thread count must be a number from 1 to 4096, not '" + std::string(text) + "'");
    return value;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!only_files && (arg == "-t" || arg == "--threads")) {
            if (i + 1 == argc)
                usage_error("option " + std::string(arg) + " needs a number");
            options.threads = parse_threads(argv[++i]);
        } else if (!only_files && arg.starts_with("--threads=")) {
            options.threads = parse_threads(arg.substr(10));
        } else if (!only_files && arg.starts_with("-t") && arg.size() > 2) {
            options.threads = parse_threads(arg.substr(2));
        } else if (!only_files && (arg == "-h" || arg == "--help")) {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (!only_files && arg == "--version") {
            std::printf("borvelin-compact %s\n", BORVELIN_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (!only_files && arg == "--") {
            only_files = true;
        } else if (!only_files && arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + std::string(arg));
        } else if (options.file != nullptr) {
            usage_error("more than one input file");
        } else {
            options.file = argv[i];
        }
    }
    if (options.threads == 0)
        options.threads = gorvo::detail::usable_cpus();
    return options;
}

// The summary's figures, from the degrees and the triangles at each node,
// in the program's single precision (clustering.h).
gorvo::Clustering_Totals summarise(const gorvo::Static_Graph& g, const gorvo::Triangle_Counts& at)
{
    gorvo::Clustering_Totals totals;
    for (gorvo::Static_Graph::Node p = 0; p < g.size(); ++p)
        totals.add(at[p], g.degree(g.node_at(p)));
    return totals;
}

bool write_all(int fd, const char* data, std::size_t bytes)
{
    while (bytes > 0) {
        const ssize_t n = write(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// The table in node order, formatted by all threads a slice of nodes each
// (a thread for every full slice at most) and written in order, in writes
// of a few megabytes.  False when a write fails.
bool write_table(const gorvo::Static_Graph& g, const gorvo::Triangle_Counts& at, unsigned threads)
{
    using Node = gorvo::Static_Graph::Node;
    const Node n = g.size();
    const Node slice = std::clamp<Node>(n, 1, 16384);
    threads = gorvo::detail::worth_threads(n, threads, slice);
    std::vector<std::vector<char>> buffers(threads, std::vector<char>(std::size_t{slice} * gorvo::table_line_room));
    std::vector<std::size_t> filled(threads);
    for (std::uint64_t round = 0; round < n; round += std::uint64_t{slice} * threads) {
        gorvo::detail::run_on_threads(threads, [&](unsigned t) {
            const std::uint64_t first = round + std::uint64_t{slice} * t;
            const std::uint64_t last = std::min<std::uint64_t>(first + slice, n);
            char* p = buffers[t].data();
            for (std::uint64_t v = first; v < last; ++v) {
                const auto node = static_cast<Node>(v);
                p += gorvo::format_table_line(p, node, g.degree(node), at[g.rank(node)]);
            }
            filled[t] = first < last ? static_cast<std::size_t>(p - buffers[t].data()) : 0;
        });
        for (unsigned t = 0; t < threads; ++t)
            if (!write_all(1, buffers[t].data(), filled[t]))
                return false;
    }
    return true;
}

// The graph read and checked, or the run ended with the reader's message.
// A warning follows when the text stopped before its first edge at text
// that is not a number: most likely an edge list for borvelin-index.
void read_graph(gorvo::Static_Graph& graph, int fd, const std::string& source, unsigned threads)
{
    // Per node beyond the graph: each thread's counts, and the build's.
    gorvo::Static_Graph_Reader reader(graph, threads, 8 * std::uint64_t{threads} + 8);
    gorvo::Read_Outcome outcome;
    // The warning, once, after the message of the read that gave it.
    auto end_on = [&](const gorvo::Read_Outcome& fault) {
        std::string message = gorvo::describe(fault, source);
        if (fault.text_before_edges)
            message += "\n" + std::string(gorvo::not_indexed_warning);
        if (fault.kind == gorvo::Read_Outcome::input)
            gorvo::stage_error(message);
        gorvo::fail(message);
    };
    gorvo::timed_stage(stage_clock, "# reading graph ... ", "\n", &reader, [] {}, [&] {
        outcome = reader.read(fd);
        if (!outcome)
            end_on(outcome);
    });
    if (outcome.text_before_edges)
        std::cerr << gorvo::not_indexed_warning << '\n';
    gorvo::timed_stage(stage_clock, "# checking ... ", "; graph seems OK\n", [&] {
        if (const gorvo::Read_Outcome checked = reader.check(gorvo::Repeats::reject); !checked)
            end_on(checked);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    gorvo::require_standard_streams();
    std::set_new_handler(gorvo::out_of_memory);
    const Options options = parse_options(argc, argv);

    int fd = 0;
    std::string source = "standard input";
    if (options.file != nullptr) {
        fd = open(options.file, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            gorvo::fail(std::string("borvelin-compact: cannot open ") + options.file + ": " + std::strerror(errno));
        source = options.file;
    }

    gorvo::write_banner("Borvelin compact",
                        "clustering coefficients, transitivity; nodes in degree order, " +
                            std::to_string(options.threads) + (options.threads == 1 ? " thread" : " threads"),
                        BORVELIN_VERSION);

    gorvo::Static_Graph graph;
    read_graph(graph, fd, source, options.threads);

    gorvo::Triangle_Counts at;
    gorvo::timed_stage(stage_clock, "# computing ... ", "\n#\n",
                       [&] { at = gorvo::count_triangles_by_position(graph, options.threads); });

    const gorvo::Clustering_Totals totals = summarise(graph, at);
    gorvo::write_summary(std::cerr, static_cast<std::int64_t>(totals.triangles()),
                         static_cast<std::int64_t>(totals.triples),
                         gorvo::transitivity_quotient(totals.triangles(), totals.triples), totals.average<float>());
    gorvo::require_summary_written();

    gorvo::require_table_written(write_table(graph, at, options.threads));
    return 0;
}
