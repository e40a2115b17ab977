// Reading a graph into a Static_Graph without holding its edge list: the
// indexed text format (gorvo/io.h gives its rules) and the binary edge file
// (gorvo/edge_file.h), each from a regular file or from a stream.
//
// The way in is Static_Graph_Reader::read(fd), or read_static_graph() for a
// caller that wants the graph finished in one call: the format is told by
// the first bytes (identify(), input.h), the input is read from the
// descriptor's current offset (as a program reads its redirected standard
// input), and every outcome has
// one message, describe(outcome, source).  Static_Graph_Reader is
// Basic_Graph_Reader for Static_Graph and its builder; the same reader
// feeds out_of_core.h's Disk_Graph through its builder.
//
// A regular file is read three times, once per pass of the
// Static_Graph_Builder, on several threads: a text file is split into
// pieces that end at whitespace and every piece is parsed on its own (the
// text-piece protocol, text_pieces.h), a binary file is read in blocks
// with pread.  Peak memory is the build's (Static_Graph::build_bytes) plus
// thread_bytes() per thread.
// A stream (a pipe, a terminal) cannot be read again: it is read once, in
// large blocks, into a buffer of 8 bytes per edge, and the passes run over
// that buffer.
//
// The text rules are those of T_Indexed_IO, kept exactly across the
// pieces: the numbers end at the first token that is not one; a count that
// cannot be read counts as 0; the first fault in input order is the one
// reported ("EOF read error ", "read error N"); whatever follows the last
// announced pair is never used.  Nothing here ends the process: each fault
// comes back in a Read_Outcome, and the loops and repeated edges later from
// finish(), for the caller to report.
//
// A caller that may have to give up (an interrupted Python call) sets a stop
// flag: it is read at least once per few thousand numbers or pairs, and a
// stream is waited on with poll() a tenth of a second at a time, so that
// the reader returns `stopped` soon after the flag is set, even while a
// pipe's writer is silent.
#ifndef GORVO_STATIC_GRAPH_IO_H
#define GORVO_STATIC_GRAPH_IO_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <gorvo/detail/number_scanner.h>
#include <gorvo/detail/pair_store.h>
#include <gorvo/detail/parallel.h>
#include <gorvo/edge_file.h>
#include <gorvo/input.h>
#include <gorvo/memory.h>
#include <gorvo/text_pieces.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_builder.h>

namespace gorvo {

// What reading came to.  `message` is the text's own message for a
// `format` fault ("EOF read error ", "read error 7", "invalid node count
// -5", ...), the edge file's (describe()) for `edge_file`; `error_number`
// is errno for `input`, a read the system refused.  `repeats` (a loop or a
// repeated edge) and `changed` (a file that changed between the passes)
// come from the check after the read; `stopped` from the caller's flag.
struct Read_Outcome {
    enum Kind { ok, format, edge_file, input, repeats, changed, stopped };
    Kind kind = ok;
    std::string message;
    int error_number = 0;
    // The text's numbers stopped at a token that is not a number (a comment
    // line, a header line, a comma) before the first edge was read whole:
    // most likely an edge list of another format.  Set with `ok` as well
    // as with a fault, for the caller to warn about.
    bool text_before_edges = false;

    explicit operator bool() const { return kind == ok; }
};

// The message of an outcome, as the programs write it; `source` names the
// input ("standard input", a path).  Empty for `ok`.
inline std::string describe(const Read_Outcome& outcome, std::string_view source)
{
    switch (outcome.kind) {
    case Read_Outcome::ok:
        return {};
    case Read_Outcome::format:
    case Read_Outcome::edge_file:
        return outcome.message;
    case Read_Outcome::input:
        return "ERROR reading " + std::string(source) + ": " +
               std::strerror(outcome.error_number != 0 ? outcome.error_number : EIO);
    case Read_Outcome::repeats:
        return "multi edge occurence";
    case Read_Outcome::changed:
        return "ERROR " + std::string(source) + " changed while it was read";
    case Read_Outcome::stopped:
        return "reading " + std::string(source) + " was stopped";
    }
    return "ERROR reading " + std::string(source);
}

// The warning for an outcome with `text_before_edges`.
inline constexpr std::string_view not_indexed_warning =
    "warning: the input is not in the indexed format (its numbers stop at text before the first edge); "
    "borvelin-index converts edge lists (SNAP, CSV, TSV, ...) to it";

// Graph and Builder: Static_Graph and its builder, or any pair with the
// builder's passes (Disk_Graph in out_of_core.h).
template <typename Graph, typename Builder>
class Basic_Graph_Reader {
public:
    using Node = Static_Graph::Node;

    // Reads into `graph` on up to `threads` threads.  `node_bytes` is what
    // the caller will need per node beyond the graph's own, for the test of
    // an announced node count against the memory available.
    Basic_Graph_Reader(Graph& graph, unsigned threads, std::uint64_t node_bytes = 0)
        : graph_(graph), threads_(std::max(threads, 1u)), node_bytes_(Static_Graph::build_node_bytes + node_bytes)
    {
    }

    // Bytes one reading thread holds for an input of `format` with `nodes`
    // nodes: its block of pairs or of text, and the repeat search's bits.
    static std::uint64_t thread_bytes(Input_Identity::Format format, std::uint64_t nodes)
    {
        const std::uint64_t block = format == Input_Identity::edge_file
                                        ? 2 * sizeof(std::uint32_t) * std::uint64_t{Edge_File_Reader::block_pairs}
                                        : std::uint64_t{detail::Number_Scanner::block_size};
        return block + nodes / 8 + (std::uint64_t{64} << 10);
    }

    // The smallest piece of a text file given to a thread, 4 MiB unless a
    // test wants many pieces of a small file.
    void set_piece_bytes(std::uint64_t bytes) { piece_bytes_ = std::max<std::uint64_t>(bytes, 1); }

    // A flag that, once true, makes the read give up with `stopped`; it
    // must outlive the read.
    void set_stop(const std::atomic<bool>* stop) { stop_ = stop; }

    // The way in: the graph on `fd` from its current offset, in the format
    // its first bytes tell.  A regular file is read in place on several
    // threads, anything else as a stream.
    Read_Outcome read(int fd);

    // After a successful read: the graph made and checked, with loops and
    // repeats as `repeats` (Repeats::reject) allows.
    Read_Outcome check(Repeats repeats)
    {
        const Static_Graph_Status status = finish(repeats);
        if (status.fault == Static_Graph_Status::edges_changed)
            return {Read_Outcome::changed, {}, 0};
        if (status.fault == Static_Graph_Status::stopped)
            return {Read_Outcome::stopped, {}, 0};
        if (!status)
            return {Read_Outcome::repeats, {}, 0};
        return {};
    }

    // Bytes of the input read so far and in all, for a progress display;
    // read from any thread.
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

    // The indexed text format in bytes [start, end) of the regular file `fd`.
    Read_Outcome read_text_file(int fd, std::uint64_t start, std::uint64_t end);

    // The indexed text format from a stream, after the bytes of `prefix`
    // already read from it.
    Read_Outcome read_text_stream(int fd, std::string_view prefix);

    // A binary edge file: a regular file that `file` has opened, or a
    // stream whose header is decoded and whose first pairs are in `prefix`.
    Read_Outcome read_edge_file(const Edge_File_Reader& file);
    Read_Outcome read_edge_stream(int fd, const Edge_File_Header& header, std::string_view prefix);

    // After a successful read: the loops and repeats, and the graph made.
    Static_Graph_Status finish(Repeats repeats) { return build_->finish(repeats, threads_); }

private:
    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

    static Read_Outcome format(std::string message) { return {Read_Outcome::format, std::move(message), 0}; }
    static Read_Outcome input(int error) { return {Read_Outcome::input, {}, error != 0 ? error : EIO}; }
    static Read_Outcome stopped() { return {Read_Outcome::stopped, {}, 0}; }

    bool stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    // The text file's pairs, after its counts, in pieces on the threads.
    Read_Outcome read_text_pieces(int fd, std::int32_t num_nodes, std::int32_t num_edges, std::uint64_t after_counts,
                                  std::uint64_t end);

    // The node count's tests, then a fresh builder.
    Read_Outcome start(std::int64_t nodes)
    {
        if (nodes < 0)
            return format("invalid node count " + std::to_string(nodes));
        if (static_cast<std::uint64_t>(nodes) > Static_Graph::max_nodes ||
            static_cast<std::uint64_t>(nodes) * node_bytes_ > memory_available())
            return format("node count " + std::to_string(nodes) + " is too large for the available memory");
        build_ = std::make_unique<Builder>(graph_, static_cast<Node>(nodes), threads_);
        return {};
    }

    // The three passes over blocks of pairs that feed(b, t, pass, give)
    // supplies: it calls give(pairs, count) with the b-th of `blocks`
    // blocks, on thread t, in pass 0, 1 or 2.  A block is skipped once the
    // stop flag is set, and a pass is never started after it.
    template <typename Feed>
    void build_passes(std::uint64_t blocks, Feed&& feed)
    {
        auto pass = [&](int which, auto&& use) {
            if (stopping())
                return;
            detail::for_each_piece(blocks, threads_, [&](std::uint64_t b, unsigned t) {
                if (!stopping())
                    feed(b, t, which, use);
            });
        };
        pass(0, [&](const std::uint32_t* pairs, std::size_t count) { build_->count_degrees(pairs, count); });
        build_->rank();
        pass(1, [&](const std::uint32_t* pairs, std::size_t count) { build_->count_kept(pairs, count); });
        build_->reserve();
        pass(2, [&](const std::uint32_t* pairs, std::size_t count) { build_->place(pairs, count); });
    }

    // The passes over pairs held in memory, with their indices checked.
    Read_Outcome build_from(const detail::Pair_Store& pairs)
    {
        total_ = 3 * pairs.blocks();
        build_passes(pairs.blocks(), [&](std::uint64_t b, unsigned, int, auto&& give) {
            give(pairs.block(b), pairs.block_size(b));
            done_.fetch_add(1, std::memory_order_relaxed);
        });
        return stopping() ? stopped() : Read_Outcome{};
    }

    Graph& graph_;
    unsigned threads_;
    std::uint64_t node_bytes_;
    std::uint64_t piece_bytes_ = std::uint64_t{4} << 20;
    std::unique_ptr<Builder> build_;
    const std::atomic<bool>* stop_ = nullptr;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

using Static_Graph_Reader = Basic_Graph_Reader<Static_Graph, Static_Graph_Builder>;

// The counts are read from the start as T_Indexed_IO reads them; the rest
// is split into pieces at blanks (a piece ends just after one, so that
// within a piece a token that fails is a token, not the piece's end).
template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_text_file(int fd, std::uint64_t start_at,
                                                                       std::uint64_t end)
{
    Text_Counts counts;
    {
        detail::Fd_Input in(fd, start_at, end);
        detail::Number_Scanner scanner(&in);
        counts = read_text_counts(scanner);
        if (in.error() != 0)
            return input(in.error());
    }
    Read_Outcome outcome = read_text_pieces(fd, counts.nodes, counts.edges, start_at + counts.after, end);
    outcome.text_before_edges = outcome.text_before_edges || counts.text_in_counts;
    return outcome;
}

// The pairs by the text-piece protocol (text_pieces.h), one pass of the
// builder per reading of the pieces: the scan counts the degrees, the
// numbers past the announced pairs are taken back, then the kept pairs are
// counted and placed.
template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_text_pieces(int fd, std::int32_t num_nodes,
                                                                         std::int32_t num_edges,
                                                                         std::uint64_t after_counts, std::uint64_t end)
{
    if (Read_Outcome outcome = start(num_nodes); !outcome)
        return outcome;
    const auto edges = static_cast<std::uint32_t>(num_edges);
    if (edges == 0) {
        build_->rank();
        build_->reserve();
        return {};
    }
    const std::uint64_t bytes = end - after_counts;
    int error = 0;
    std::vector<Text_Piece> pieces =
        cut_text_pieces(fd, after_counts, end, text_piece_count(bytes, piece_bytes_, threads_), error);
    if (error != 0)
        return input(error);
    total_ = 3 * bytes;
    const Node n = graph_.size();
    std::vector<int> errors(pieces.size(), 0);
    // Runs read(piece) on every piece in `which`, keeping its error, until
    // the stop flag is raised; false if it was, or when a read failed.
    auto each_piece = [&](const std::vector<std::uint64_t>& which, bool counted, auto&& read) {
        detail::for_each_piece(which.size(), threads_, [&](std::uint64_t k, unsigned) {
            if (stopping())
                return;
            Text_Piece& piece = pieces[which[k]];
            errors[which[k]] = read(piece);
            if (counted)
                done_.fetch_add(piece.end - piece.begin, std::memory_order_relaxed);
        });
        return !stopping() && std::all_of(errors.begin(), errors.end(), [](int e) { return e == 0; });
    };
    auto failed = [&] {
        for (const int e : errors)
            if (e != 0 && !stopping())
                return input(e);
        return stopped();
    };
    std::vector<std::uint64_t> all(pieces.size());
    for (std::uint64_t i = 0; i < all.size(); ++i)
        all[i] = i;

    if (!each_piece(all, true, [&](Text_Piece& piece) {
            return scan_text_piece(fd, piece, end, n,
                                   [&](const std::uint32_t* ends, std::size_t k) { build_->count_ends(ends, k, +1); },
                                   stop_);
        }))
        return failed();
    if (const Text_Plan plan = plan_text_pieces(pieces, edges); !plan) {
        Read_Outcome outcome = format(describe(plan));
        outcome.text_before_edges = plan.text_before_edges;
        return outcome;
    }
    std::vector<std::uint64_t> excess;
    for (std::uint64_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].keep < pieces[i].numbers)
            excess.push_back(i);
    if (!each_piece(excess, false, [&](Text_Piece& piece) {
            return text_piece_excess(fd, piece, n,
                                     [&](const std::uint32_t* ends, std::size_t k) { build_->count_ends(ends, k, -1); },
                                     stop_);
        }))
        return failed();
    build_->rank();
    // A piece cut short in the second pass would place more than it counted.
    if (!each_piece(all, true, [&](Text_Piece& piece) {
            return text_piece_pairs(fd, piece,
                                    [&](const std::uint32_t* pairs, std::size_t k) { build_->count_kept(pairs, k); },
                                    stop_);
        }))
        return failed();
    build_->reserve();
    if (!each_piece(all, true, [&](Text_Piece& piece) {
            return text_piece_pairs(fd, piece,
                                    [&](const std::uint32_t* pairs, std::size_t k) { build_->place(pairs, k); },
                                    stop_);
        }))
        return failed();
    return {};
}

// One pass, in the order and with the tests of T_Indexed_IO::read, into a
// buffer of pairs.  A read the system refused is reported before anything
// the text would say, since the text was cut short by it.
template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_text_stream(int fd, std::string_view prefix)
{
    detail::Fd_Input in(fd, prefix, stop_);
    detail::Number_Scanner scanner(&in);
    const Text_Counts counts = read_text_counts(scanner);
    const std::int32_t num_nodes = counts.nodes;
    const std::int32_t num_edges = counts.edges;
    const bool text_in_counts = counts.text_in_counts;
    // A read the flag cut short, the flag's; one the system refused, its.
    auto cut = [&](Read_Outcome outcome) {
        if (stopping())
            return stopped();
        if (in.error() != 0)
            return input(in.error());
        outcome.text_before_edges = outcome.text_before_edges || text_in_counts;
        return outcome;
    };
    if (in.error() != 0)
        return cut({});
    if (Read_Outcome outcome = start(num_nodes); !outcome)
        return cut(outcome);
    const auto n = static_cast<std::uint32_t>(num_nodes);
    detail::Pair_Store pairs;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(num_edges); ++i) {
        if (i % 4096 == 0 && stopping())
            return stopped();
        std::uint32_t s = 0;
        std::uint32_t t = 0;
        const auto source_read = scanner.extract_unsigned(s);
        if (source_read.at_end || !source_read.ok) {
            Read_Outcome outcome = format("EOF read error ");
            outcome.text_before_edges = i == 0 && !source_read.ok && !source_read.at_end;
            return cut(outcome);
        }
        if (s >= n)
            return cut(format("read error " + std::to_string(s)));
        const auto target_read = scanner.extract_unsigned(t);
        if (!target_read.ok) {
            Read_Outcome outcome = format("EOF read error ");
            outcome.text_before_edges = i == 0 && !target_read.at_end;
            return cut(outcome);
        }
        if (t >= n)
            return cut(format("read error " + std::to_string(t)));
        pairs.push(s, t);
    }
    if (in.error() != 0 || stopping())
        return cut({});
    Read_Outcome outcome = build_from(pairs);
    outcome.text_before_edges = text_in_counts;
    return outcome;
}

template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_edge_file(const Edge_File_Reader& file)
{
    const Edge_File_Header& header = file.header();
    if (Read_Outcome outcome = start(static_cast<std::int64_t>(header.nodes)); !outcome)
        return outcome;
    const std::uint64_t block = Edge_File_Reader::block_pairs;
    const std::uint64_t blocks = (header.edges + block - 1) / block;
    total_ = 3 * header.edges;
    const Node n = graph_.size();
    std::vector<std::vector<std::uint32_t>> buffers(threads_);
    std::atomic<std::uint64_t> first_bad{none};  // 2 * pair + end
    std::atomic<int> error_number{0};
    std::atomic<int> file_error{0};
    // A block whose read failed is left out of the pass; the read ends
    // with the fault.  Indices are checked in the first pass; the builder
    // finds any that changed after it.
    build_passes(blocks, [&](std::uint64_t b, unsigned t, int pass, auto&& give) {
        const std::uint64_t first = b * block;
        const auto count = static_cast<std::size_t>(std::min(block, header.edges - first));
        auto& buffer = buffers[t];
        buffer.resize(2 * block);
        const Edge_File_Error e = file.read_pairs(first, count, buffer.data());
        if (e != Edge_File_Error::none) {
            error_number.store(errno);
            file_error.store(static_cast<int>(e));
            return;
        }
        if (pass == 0)
            for (std::size_t k = 0; k < 2 * count; ++k)
                if (buffer[k] >= n) {
                    std::uint64_t seen = first_bad.load();
                    const std::uint64_t here = 2 * first + k;
                    while (here < seen && !first_bad.compare_exchange_weak(seen, here)) {
                    }
                    break;
                }
        give(buffer.data(), count);
        done_.fetch_add(count, std::memory_order_relaxed);
    });
    if (stopping())
        return stopped();
    if (file_error.load() != 0) {
        const auto e = static_cast<Edge_File_Error>(file_error.load());
        if (e == Edge_File_Error::read_failed)
            return input(error_number.load());
        return {Read_Outcome::edge_file, describe(e), 0};
    }
    if (first_bad.load() != none) {
        const std::uint64_t at = first_bad.load();
        std::uint32_t pair[2];
        file.read_pairs(at / 2, 1, pair);
        return format("read error " + std::to_string(pair[at % 2]));
    }
    return {};
}

template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_edge_stream(int fd, const Edge_File_Header& header,
                                                                         std::string_view prefix)
{
    if (Read_Outcome outcome = start(static_cast<std::int64_t>(header.nodes)); !outcome)
        return outcome;
    const Node n = graph_.size();
    detail::Pair_Store pairs;
    std::uint64_t first_bad = none;
    std::uint32_t bad_value = 0;
    int error_number = 0;
    auto read_bytes = [&](char* into, std::size_t bytes) -> ssize_t {
        if (!prefix.empty()) {
            const std::size_t k = std::min(bytes, prefix.size());
            std::memcpy(into, prefix.data(), k);
            prefix.remove_prefix(k);
            return static_cast<ssize_t>(k);
        }
        const ssize_t got = detail::read_stream(fd, into, bytes, stop_);
        if (got < 0)
            error_number = errno;
        return got;
    };
    const Edge_File_Error e = gorvo::read_edge_stream(header, read_bytes,
        [&](std::uint64_t first, const std::uint32_t* block, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t u = block[2 * k];
                const std::uint32_t v = block[2 * k + 1];
                if ((u >= n || v >= n) && first_bad == none) {
                    first_bad = first + k;
                    bad_value = u >= n ? u : v;
                }
                pairs.push(u, v);
            }
        });
    if (stopping())
        return stopped();
    if (e == Edge_File_Error::read_failed)
        return input(error_number);
    if (e != Edge_File_Error::none)
        return {Read_Outcome::edge_file, describe(e), 0};
    if (first_bad != none)
        return format("read error " + std::to_string(bad_value));
    return build_from(pairs);
}

template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read(int fd)
{
    const Input_Identity id = identify(fd);
    if (id.error_number != 0)
        return input(id.error_number);
    if (id.regular) {
        if (id.format == Input_Identity::text)
            return read_text_file(fd, id.offset, id.size);
        Edge_File_Reader file;
        const Edge_File_Error error = file.open(fd, id.offset);
        if (error == Edge_File_Error::read_failed)
            return input(errno);
        if (error != Edge_File_Error::none)
            return {Read_Outcome::edge_file, gorvo::describe(error), 0};
        return read_edge_file(file);
    }
    char head[edge_file_header_bytes];
    const ssize_t got = detail::read_stream_prefix(fd, head, sizeof head, stop_);
    if (stopping())
        return stopped();
    if (got < 0)
        return input(errno);
    const std::string_view first(head, static_cast<std::size_t>(got));
    if (!looks_like_edge_file(first, first.size() < sizeof head))
        return read_text_stream(fd, first);
    Edge_File_Header header;
    const Edge_File_Error error =
        decode_edge_file_header({reinterpret_cast<const unsigned char*>(head), first.size()}, header);
    if (error != Edge_File_Error::none)
        return {Read_Outcome::edge_file, gorvo::describe(error), 0};
    return read_edge_stream(fd, header, {});
}

// What a caller needs to read a graph in one call.
struct Read_Options {
    unsigned threads = 1;
    // Bytes per node the caller will need beyond the graph's own, weighed
    // with it against the memory available before an announced node count
    // is allocated.
    std::uint64_t node_bytes = 0;
    Repeats repeats = Repeats::reject;
    const std::atomic<bool>* stop = nullptr;
};

// The graph on `fd`, read (Static_Graph_Reader::read) and checked.  On a
// fault the graph is left to be cleared or refilled.
inline Read_Outcome read_static_graph(Static_Graph& graph, int fd, const Read_Options& options)
{
    Static_Graph_Reader reader(graph, options.threads, options.node_bytes);
    reader.set_stop(options.stop);
    Read_Outcome outcome = reader.read(fd);
    if (!outcome)
        return outcome;
    Read_Outcome checked = reader.check(options.repeats);
    checked.text_before_edges = outcome.text_before_edges;
    return checked;
}

}  // namespace gorvo

#endif
