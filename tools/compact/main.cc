// borvelin-compact: the per-node table and the summary that borvelin
// writes, byte for byte, for graphs of up to billions of edges.  It reads
// the indexed text format or the binary edge file (told by its first bytes)
// from a file or standard input into the library's Static_Graph (4 bytes
// per edge, nodes ranked by degree), without holding the edge list, and
// counts on every core.  Banner, stages, summary and errors go to standard
// error, the table to standard output in large writes.  Exit status 0 after
// the full report, 1 after any detected error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <borvelin_version.h>
#include <gorvo/detail/parallel.h>
#include <gorvo/edge_file.h>
#include <gorvo/fail.h>
#include <gorvo/clustering.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>
#include <gorvo/stopwatch.h>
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

// Allocation failure may meet any thread, so the process ends here, at
// once, without running the exit handlers under the other threads' feet.
void out_of_memory()
{
    static constexpr char message[] = "\nERROR out of memory\n";
    [[maybe_unused]] const ssize_t written = write(2, message, sizeof message - 1);
    _exit(1);
}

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

// A stage's progress as a percentage after its text, redrawn twice a
// second, when standard error is a terminal; erased when the stage ends.
class Progress {
public:
    Progress(const char* text, const gorvo::Static_Graph_Reader* reader) : text_(text), reader_(reader)
    {
        if (reader_ != nullptr && isatty(2) == 1)
            thread_ = std::thread([this] { run(); });
    }
    ~Progress()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::cerr << '\r' << text_ << "\033[K" << std::flush;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return done_; })) {
            const std::uint64_t total = reader_->total();
            if (total == 0)
                continue;
            const auto percent = std::min<std::uint64_t>(99, 100 * std::min(reader_->done(), total) / total);
            std::cerr << '\r' << text_ << percent << "%\033[K" << std::flush;
        }
    }

    const char* text_;
    const gorvo::Static_Graph_Reader* reader_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
};

// A timed stage: the progress text is visible while the stage runs; the
// CPU time of all threads and the wall time are written after it.
template <typename Work>
void timed_stage(const char* progress, const char* closing, const gorvo::Static_Graph_Reader* reader, Work&& work)
{
    std::cerr << progress << std::flush;
    gorvo::Stopwatch stopwatch;
    const auto wall_start = std::chrono::steady_clock::now();
    {
        const Progress shown(progress, reader);
        stopwatch.start();
        work();
        stopwatch.stop();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    std::cerr << gorvo::general(stopwatch.seconds(), 6) << " seconds CPU time, "
              << gorvo::general(wall.count(), 6) << " seconds wall time" << closing;
}

[[noreturn]] void input_error(const std::string& source, int error)
{
    std::cerr << '\n' << std::flush;
    gorvo::fail("ERROR reading " + source + ": " + std::strerror(error != 0 ? error : EIO));
}

// Reads the graph from `fd`, named `source` in messages.  A regular file is
// read in place, from its current offset; anything else as a stream.
gorvo::Read_Outcome read_graph(gorvo::Static_Graph_Reader& reader, int fd, const std::string& source)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        input_error(source, errno);
    unsigned char head[gorvo::edge_file_header_bytes];
    if (S_ISREG(st.st_mode)) {
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        const std::uint64_t start = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        ssize_t got = 0;
        do
            got = pread(fd, head, sizeof head, static_cast<off_t>(start));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            input_error(source, errno);
        const std::string_view first(reinterpret_cast<const char*>(head), static_cast<std::size_t>(got));
        if (!gorvo::looks_like_edge_file(first, start + first.size() >= size))
            return reader.read_text_file(fd, start, size);
        gorvo::Edge_File_Reader file;
        const gorvo::Edge_File_Error error = file.open(fd, start);
        if (error == gorvo::Edge_File_Error::read_failed)
            input_error(source, errno);
        if (error != gorvo::Edge_File_Error::none)
            return {gorvo::Read_Outcome::edge_file, gorvo::describe(error), 0};
        return reader.read_edge_file(file);
    }
    const ssize_t got = gorvo::read_prefix(fd, reinterpret_cast<char*>(head), sizeof head);
    if (got < 0)
        input_error(source, errno);
    const std::string_view first(reinterpret_cast<const char*>(head), static_cast<std::size_t>(got));
    if (!gorvo::looks_like_edge_file(first, first.size() < sizeof head))
        return reader.read_text_stream(fd, first);
    gorvo::Edge_File_Header header;
    const gorvo::Edge_File_Error error =
        gorvo::decode_edge_file_header({head, static_cast<std::size_t>(got)}, header);
    if (error != gorvo::Edge_File_Error::none)
        return {gorvo::Read_Outcome::edge_file, gorvo::describe(error), 0};
    return reader.read_edge_stream(fd, header, {});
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
// and written in order, in writes of a few megabytes.  False when a write
// fails.
bool write_table(const gorvo::Static_Graph& g, const gorvo::Triangle_Counts& at, unsigned threads)
{
    using Node = gorvo::Static_Graph::Node;
    const Node n = g.size();
    const Node slice = std::clamp<Node>(n, 1, 16384);
    threads = std::clamp<unsigned>(threads, 1, (n + slice - 1) / slice);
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

}  // namespace

int main(int argc, char** argv)
{
    gorvo::require_standard_streams();
    std::set_new_handler(out_of_memory);
    const Options options = parse_options(argc, argv);

    int fd = 0;
    std::string source = "standard input";
    if (options.file != nullptr) {
        fd = open(options.file, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            gorvo::fail(std::string("borvelin-compact: cannot open ") + options.file + ": " + std::strerror(errno));
        source = options.file;
    }

    std::cerr << "#\n"
              << "# Borvelin compact\n"
              << "# (clustering coefficients, transitivity; nodes in degree order, " << options.threads
              << (options.threads == 1 ? " thread" : " threads") << ")\n#\n"
              << "# lib gorvo version " << BORVELIN_VERSION << "\n#\n";

    gorvo::Static_Graph graph;
    // Per node beyond the graph: each thread's counts, and the build's.
    gorvo::Static_Graph_Reader reader(graph, options.threads, 8 * std::uint64_t{options.threads} + 8);
    timed_stage("# reading graph ... ", "\n", &reader, [&] {
        const gorvo::Read_Outcome outcome = read_graph(reader, fd, source);
        switch (outcome.kind) {
        case gorvo::Read_Outcome::ok:
            break;
        case gorvo::Read_Outcome::input:
            input_error(source, outcome.error_number);
        case gorvo::Read_Outcome::format:
        case gorvo::Read_Outcome::edge_file:
            gorvo::fail(outcome.message);
        }
    });

    timed_stage("# checking ... ", "; graph seems OK\n", nullptr, [&] {
        const gorvo::Static_Graph_Status status = reader.finish(gorvo::Repeats::reject);
        if (status.fault == gorvo::Static_Graph_Status::edges_changed)
            gorvo::fail("ERROR " + source + " changed while it was read");
        if (!status)
            gorvo::fail("multi edge occurence");
    });

    gorvo::Triangle_Counts at;
    timed_stage("# computing ... ", "\n#\n", nullptr,
                [&] { at = gorvo::count_triangles_by_position(graph, options.threads); });

    const gorvo::Clustering_Totals totals = summarise(graph, at);
    std::cerr << "# triangles " << gorvo::decimal(static_cast<std::int64_t>(totals.triangles())) << "\n"
              << "# triples " << gorvo::decimal(static_cast<std::int64_t>(totals.triples)) << "\n"
              << "# transitivity "
              << gorvo::general(gorvo::transitivity_quotient(totals.triangles(), totals.triples), 6) << "\n"
              << "# clustering coefficient " << gorvo::general(totals.average<float>(), 6) << "\n"
              << "#\n";
    // A report that did not reach its reader is a failed run: without the
    // summary the table is not written either.
    if (!std::cerr.flush())
        gorvo::fail("ERROR writing the summary to standard error failed");

    if (!write_table(graph, at, options.threads))
        gorvo::fail("ERROR writing the table to standard output failed");
    return 0;
}
