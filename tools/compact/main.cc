// borvelin-compact: the per-node table and the summary that borvelin
// writes, byte for byte, for graphs of up to billions of edges.  It reads
// the indexed text format or the binary edge file (told by its first bytes)
// from a file or standard input into the library's Static_Graph (4 bytes
// per edge, nodes ranked by degree), without holding the edge list, and
// counts on every core.  A graph larger than the memory budget (--memory)
// is oriented on disk instead (gorvo/out_of_core.h) and counted from there,
// with the same report.  Banner, stages, summary and errors go to standard
// error, the table to standard output in large writes.  Exit status 0 after
// the full report, 1 after any detected error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <borvelin_version.h>
#include <gorvo/clustering.h>
#include <gorvo/detail/parallel.h>
#include <gorvo/edge_file.h>
#include <gorvo/fail.h>
#include <gorvo/input.h>
#include <gorvo/memory.h>
#include <gorvo/out_of_core.h>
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
    "      --memory SIZE stay within SIZE bytes (suffix K, M or G; default: the\n"
    "                    memory available); a larger graph is counted from disk\n"
    "      --tmp DIR     where the count from disk keeps its files (default: $TMPDIR or /tmp)\n"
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
    std::uint64_t memory = 0;  // 0: the memory available
    std::string memory_text;
    std::string tmp;
};

// A byte count with an optional suffix K, M or G (powers of 1024).
std::uint64_t parse_size(std::string_view text)
{
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    std::string_view rest(result.ptr, static_cast<std::size_t>(text.data() + text.size() - result.ptr));
    unsigned shift = 0;
    if (rest.size() == 1 && (rest[0] == 'K' || rest[0] == 'k'))
        shift = 10;
    else if (rest.size() == 1 && (rest[0] == 'M' || rest[0] == 'm'))
        shift = 20;
    else if (rest.size() == 1 && (rest[0] == 'G' || rest[0] == 'g'))
        shift = 30;
    else if (!rest.empty())
        value = 0;
    if (result.ec != std::errc() || result.ptr == text.data() || value == 0 || value > (UINT64_MAX >> shift))
        usage_error("the memory size must be a positive number of bytes with an optional suffix K, M or G, not '" +
                    std::string(text) + "'");
    return value << shift;
}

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
        } else if (!only_files && (arg == "--memory" || arg == "--tmp")) {
            if (i + 1 == argc)
                usage_error("option " + std::string(arg) + " needs a value");
            if (arg == "--tmp") {
                options.tmp = argv[++i];
            } else {
                options.memory_text = argv[++i];
                options.memory = parse_size(options.memory_text);
            }
        } else if (!only_files && arg.starts_with("--memory=")) {
            options.memory_text = std::string(arg.substr(9));
            options.memory = parse_size(options.memory_text);
        } else if (!only_files && arg.starts_with("--tmp=")) {
            options.tmp = std::string(arg.substr(6));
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
    if (options.tmp.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        options.tmp = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    return options;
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

// Nodes per slice of the table: one thread's buffer holds a slice.
constexpr std::uint64_t most_table_slice = 16384;

// The table in node order, formatted by all threads a slice of nodes each
// (a thread for every full slice at most) and written in order, in writes
// of a few megabytes; line(p, node) writes a node's line at p and returns
// its length.  False when a write fails.
template <typename Line>
bool write_table(std::uint64_t n, unsigned threads, std::uint64_t most_slice, Line&& line)
{
    using Node = gorvo::Static_Graph::Node;
    const std::uint64_t slice = std::clamp<std::uint64_t>(n, 1, most_slice);
    threads = gorvo::detail::worth_threads(n, threads, slice);
    std::vector<std::vector<char>> buffers(threads, std::vector<char>(slice * gorvo::table_line_room));
    std::vector<std::size_t> filled(threads);
    for (std::uint64_t round = 0; round < n; round += slice * threads) {
        gorvo::detail::run_on_threads(threads, [&](unsigned t) {
            const std::uint64_t first = round + slice * t;
            const std::uint64_t last = std::min<std::uint64_t>(first + slice, n);
            char* p = buffers[t].data();
            for (std::uint64_t v = first; v < last; ++v)
                p += line(p, static_cast<Node>(v));
            filled[t] = first < last ? static_cast<std::size_t>(p - buffers[t].data()) : 0;
        });
        for (unsigned t = 0; t < threads; ++t)
            if (!write_all(1, buffers[t].data(), filled[t]))
                return false;
    }
    return true;
}

// The summary on standard error, then the table.
template <typename Line>
void report(const gorvo::Clustering_Totals& totals, std::uint64_t n, unsigned threads, std::uint64_t slice, Line&& line)
{
    gorvo::write_summary(std::cerr, static_cast<std::int64_t>(totals.triangles()),
                         static_cast<std::int64_t>(totals.triples),
                         gorvo::transitivity_quotient(totals.triangles(), totals.triples), totals.average<float>());
    gorvo::require_summary_written();
    gorvo::require_table_written(write_table(n, threads, slice, line));
}

// "57M": bytes rounded up to whole KiB or MiB, as --memory takes them.
std::string size_text(std::uint64_t bytes)
{
    if (bytes < (std::uint64_t{1} << 20))
        return std::to_string((bytes + 1023) >> 10) + "K";
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + "M";
}

// The memory plan.  Everything that grows with the thread count is bounded
// by the budget, not refused: a run never fails or changes its output for
// having more threads, it uses fewer.
struct Plan {
    std::uint64_t budget = 0;    // bytes for the whole process
    std::uint64_t program = 0;   // the program itself
    std::uint64_t reader_bytes = 0;  // per reading thread
    unsigned reader_threads = 1;
    std::uint64_t table_slice = most_table_slice;
    unsigned table_threads = 1;
    bool from_disk = false;

    std::uint64_t table_bytes() const { return table_slice * gorvo::table_line_room; }
};

Plan make_plan(const Options& options, const gorvo::Input_Identity& graph)
{
    Plan plan;
    plan.budget = options.memory != 0 ? options.memory : gorvo::memory_available();
    // The program itself, and a MiB for what it allocates besides.
    plan.program = gorvo::resident_bytes() + (std::uint64_t{1} << 20);
    // Threads' buffers take at most an eighth of the budget.
    const std::uint64_t share = plan.budget / 8;
    plan.reader_bytes = gorvo::Static_Graph_Reader::thread_bytes(graph.format, graph.nodes);
    plan.reader_threads = static_cast<unsigned>(std::clamp<std::uint64_t>(share / plan.reader_bytes, 1, options.threads));
    plan.table_slice = std::clamp<std::uint64_t>(share / 4 / gorvo::table_line_room, 1024, most_table_slice);
    plan.table_threads = static_cast<unsigned>(std::clamp<std::uint64_t>(share / plan.table_bytes(), 1, options.threads));
    if (!graph.counts_known)
        return plan;
    // In memory: the build, then one counting thread beside the graph.
    const std::uint64_t n = graph.nodes, m = graph.edges;
    const std::uint64_t in_memory =
        plan.program + plan.reader_threads * plan.reader_bytes + gorvo::Static_Graph::count_bytes(n, m);
    if (in_memory <= plan.budget)
        return plan;
    // Reading and writing the table come one after the other.
    const std::uint64_t least =
        plan.program + std::max(plan.reader_bytes, plan.table_bytes()) + gorvo::Disk_Graph::least_bytes(n, m);
    if (least > plan.budget) {
        // Without --memory this graph fits nowhere: the reader's own test
        // of the node count says so, as borvelin does.
        if (options.memory == 0)
            return plan;
        gorvo::fail("ERROR --memory " + options.memory_text + " is below the least that works for this graph, " +
                    size_text(least));
    }
    plan.from_disk = true;
    // In the disk count the readers' buffers are bounded as well.
    const std::uint64_t rest = plan.budget - least + plan.reader_bytes;
    plan.reader_threads = static_cast<unsigned>(std::clamp<std::uint64_t>(rest / 4 / plan.reader_bytes, 1, plan.reader_threads));
    return plan;
}

// The graph read and checked through `reader`, or the run ended with the
// reader's message.  A warning follows when the text stopped before its
// first edge at text that is not a number: most likely an edge list for
// borvelin-index.  store_fault() ends the run on a fault of the graph's own
// store (the count from disk's temporary files), which the reader can only
// see as an input that changed; it is called after the read and before the
// check's verdict.
template <typename Reader, typename Store_Fault>
void read_graph(Reader& reader, int fd, const std::string& source, Store_Fault&& store_fault)
{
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
    store_fault();
    gorvo::timed_stage(stage_clock, "# checking ... ", "; graph seems OK\n", [&] {
        const gorvo::Read_Outcome checked = reader.check(gorvo::Repeats::reject);
        store_fault();
        if (!checked)
            end_on(checked);
    });
}

// The graph in the compact form in memory, counted on the threads whose
// counts fit beside it.
void count_in_memory(const Options& options, const Plan& plan, int fd, const std::string& source)
{
    gorvo::Static_Graph graph;
    // Per node beyond the build: one counting thread's counts.
    gorvo::Static_Graph_Reader reader(graph, plan.reader_threads, gorvo::Static_Graph::count_node_bytes);
    read_graph(reader, fd, source, [] {});

    const std::uint64_t n = graph.size();
    const std::uint64_t held = plan.program + gorvo::Static_Graph::bytes(n, graph.edge_count());
    const std::uint64_t per_thread = gorvo::Static_Graph::count_thread_bytes(n);
    const auto threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
        plan.budget > held ? (plan.budget - held) / per_thread : 1, 1, options.threads));
    gorvo::Triangle_Counts at;
    gorvo::timed_stage(stage_clock, "# computing ... ", "\n#\n",
                       [&] { at = gorvo::count_triangles_by_position(graph, threads); });

    gorvo::Clustering_Totals totals;
    for (gorvo::Static_Graph::Node p = 0; p < graph.size(); ++p)
        totals.add(at[p], graph.degree(graph.node_at(p)));
    report(totals, n, plan.table_threads, plan.table_slice, [&](char* p, gorvo::Static_Graph::Node node) {
        return gorvo::format_table_line(p, node, graph.degree(node), at[graph.rank(node)]);
    });
}

// The graph oriented on disk (out_of_core.h), counted range by range.
void count_from_disk(const Options& options, const Plan& plan, int fd, const std::string& source)
{
    const std::uint64_t others = plan.program + std::max(plan.reader_threads * plan.reader_bytes, plan.table_bytes());
    gorvo::Disk_Graph graph(plan.budget > others ? plan.budget - others : 0, options.tmp);
    auto store_fault = [&] {
        if (!graph.failure().empty())
            gorvo::fail("ERROR " + graph.failure());
    };
    if (!graph.make_files())
        store_fault();
    gorvo::Basic_Graph_Reader<gorvo::Disk_Graph, gorvo::Disk_Graph_Builder> reader(graph, plan.reader_threads);
    read_graph(reader, fd, source, store_fault);

    gorvo::Disk_Graph::Array<std::uint64_t> at;
    gorvo::timed_stage(stage_clock, "# computing ... ", "\n#\n", [&] {
        at = graph.count(options.threads);
        store_fault();
    });

    gorvo::Clustering_Totals totals;
    graph.for_each_in_rank_order([&](gorvo::Disk_Graph::Node v) { totals.add(at[v], graph.degree(v)); });
    report(totals, graph.size(), plan.table_threads, plan.table_slice, [&](char* p, gorvo::Disk_Graph::Node node) {
        return gorvo::format_table_line(p, node, graph.degree(node), at[node]);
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

    const Plan plan = make_plan(options, gorvo::identify(fd));
    if (plan.from_disk) {
        std::cerr << "# counted from disk: the graph is larger than " << size_text(plan.budget)
                  << " of memory; temporary files in " << options.tmp << "\n#\n";
        count_from_disk(options, plan, fd, source);
    } else {
        count_in_memory(options, plan, fd, source);
    }
    return 0;
}
