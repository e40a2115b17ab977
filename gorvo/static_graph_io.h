// Reading a graph into a Static_Graph without holding its edge list: the
// indexed text format (gorvo/io.h gives its rules) and the binary edge file
// (gorvo/edge_file.h), each from a regular file or from a stream.
//
// The way in is Static_Graph_Reader::read(fd), or read_static_graph() for a
// caller that wants the graph finished in one call: the format is told by
// the first bytes, the input is read from the descriptor's current offset
// (as a program reads its redirected standard input), and every outcome has
// one message, describe(outcome, source).  Static_Graph_Reader is
// Basic_Graph_Reader for Static_Graph and its builder; the same reader
// feeds the disk graph (disk_graph.h) through its builder.
//
// A regular file is read three times, once per pass of the
// Static_Graph_Builder, on several threads: a text file is split into
// pieces that end at whitespace and every piece is parsed on its own, a
// binary file is read in blocks with pread.  Peak memory is the build's
// (static_graph_builder.h: at most 6 bytes per edge and 24 per node) plus a
// few megabytes per thread.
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

#include <poll.h>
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
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_builder.h>

namespace gorvo {

// What reading came to.  `message` is the text's own message for a
// `format` fault ("EOF read error ", "read error 7", "invalid node count
// -5", ...), the edge file's (describe()) for `edge_file`; `error_number`
// is errno for `input`, a read the system refused.  `repeats` (a loop or a
// repeated edge) and `changed` (a file that changed between the passes)
// come from the check after the read; `stopped` from the caller's flag;
// `store` from the graph's own store (the disk graph's temporary files),
// its fault in `message`.
struct Read_Outcome {
    enum Kind { ok, format, edge_file, input, repeats, changed, stopped, store };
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
    case Read_Outcome::store:
        return "ERROR " + outcome.message;
    }
    return "ERROR reading " + std::string(source);
}

// The warning for an outcome with `text_before_edges`.
inline constexpr std::string_view not_indexed_warning =
    "warning: the input is not in the indexed format (its numbers stop at text before the first edge); "
    "borvelin-index converts edge lists (SNAP, CSV, TSV, ...) to it";

namespace detail {

// Up to `bytes` bytes from a stream, as read(2) gives them, waiting with
// poll(): a descriptor in non-blocking mode is read as a blocking one, and
// with a stop flag the wait is a tenth of a second at a time, so that a
// silent writer does not keep a stopped reader.  -1 with errno set on a
// fault, and with errno ECANCELED once the flag is set.
inline ssize_t read_stream(int fd, char* into, std::size_t bytes, const std::atomic<bool>* stop)
{
    for (;;) {
        if (stop != nullptr) {
            if (stop->load(std::memory_order_relaxed)) {
                errno = ECANCELED;
                return -1;
            }
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            // Ready, or a descriptor that poll cannot wait on: read says which.
        }
        const ssize_t got = ::read(fd, into, bytes);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (stop == nullptr) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, -1);
        }
    }
}

// Up to `bytes` bytes from the start of a stream, fewer only at its end;
// -1 with errno set when a read fails.
inline ssize_t read_stream_prefix(int fd, char* into, std::size_t bytes, const std::atomic<bool>* stop)
{
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read_stream(fd, into + got, bytes - got, stop);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A stream buffer over a file descriptor for Number_Scanner, which only
// calls sgetn: bytes [offset, end) of a regular file by pread, or what read
// gives from a stream after the bytes of `prefix` (those already taken to
// tell the format).  A failed read ends the input and keeps its errno.
class Fd_Input : public std::streambuf {
public:
    static constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();

    // A range of a regular file.
    Fd_Input(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), positional_(true), offset_(offset), end_(end) {}
    // A stream.
    Fd_Input(int fd, std::string_view prefix, const std::atomic<bool>* stop)
        : fd_(fd), positional_(false), prefix_(prefix), stop_(stop)
    {
    }

    int error() const { return error_; }

protected:
    std::streamsize xsgetn(char* into, std::streamsize want) override
    {
        auto bytes = static_cast<std::size_t>(want);
        if (!prefix_.empty()) {
            const std::size_t n = std::min(bytes, prefix_.size());
            std::memcpy(into, prefix_.data(), n);
            prefix_.remove_prefix(n);
            return static_cast<std::streamsize>(n);
        }
        if (positional_)
            bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, end_ - offset_));
        while (bytes > 0 && error_ == 0) {
            const ssize_t got = positional_ ? pread(fd_, into, bytes, static_cast<off_t>(offset_))
                                            : read_stream(fd_, into, bytes, stop_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error_ = errno != 0 ? errno : EIO;
                return 0;
            }
            offset_ += static_cast<std::uint64_t>(got);
            return got;
        }
        return 0;
    }

    int_type underflow() override { return traits_type::eof(); }

private:
    int fd_;
    bool positional_;
    std::uint64_t offset_ = 0;
    std::uint64_t end_ = to_the_end;
    std::string_view prefix_;
    const std::atomic<bool>* stop_ = nullptr;
    int error_ = 0;
};

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first byte at or after `at` that follows a blank, so that no token
// spans it; `end` when there is none.  0 when a read fails.
inline std::uint64_t after_next_blank(int fd, std::uint64_t at, std::uint64_t end, int& error)
{
    char window[256];
    while (at < end) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, end - at));
        const ssize_t got = pread(fd, window, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            return end;
        }
        for (ssize_t k = 0; k < got; ++k)
            if (is_blank(window[k]))
                return at + static_cast<std::uint64_t>(k) + 1;
        at += static_cast<std::uint64_t>(got);
    }
    return end;
}

}  // namespace detail

// Graph and Builder: Static_Graph and its builder, or any pair with the
// builder's passes (the disk graph, disk_graph.h).
template <typename Graph, typename Builder>
class Basic_Graph_Reader {
public:
    using Node = Static_Graph::Node;

    // Reads into `graph` on up to `threads` threads.  `node_bytes` is what
    // the caller will need per node beyond the graph's own, for the test of
    // an announced node count against the memory available.
    Basic_Graph_Reader(Graph& graph, unsigned threads, std::uint64_t node_bytes = 0)
        : graph_(graph), threads_(std::max(threads, 1u)), node_bytes_(24 + node_bytes)
    {
    }

    // The smallest piece of a text file given to a thread, 4 MiB unless a
    // test wants many pieces of a small file.
    void set_piece_bytes(std::uint64_t bytes) { piece_bytes_ = std::max<std::uint64_t>(bytes, 1); }

    // A flag that, once true, makes the read give up with `stopped`; it
    // must outlive the read.
    void set_stop(const std::atomic<bool>* stop) { stop_ = stop; }

    // The way in: the graph on `fd` from its current offset, in the format
    // its first bytes tell.  A regular file is read in place on several
    // threads, anything else as a stream.  A fault of the graph's store
    // comes after the input's own.
    Read_Outcome read(int fd)
    {
        Read_Outcome outcome = read_input(fd);
        if (outcome && !store_fault())
            outcome = {store_fault().kind, store_fault().message, 0, outcome.text_before_edges};
        return outcome;
    }

    // After a successful read: the graph made and checked, with loops and
    // repeats as `repeats` (Repeats::reject) allows; a fault of the graph's
    // store first.
    Read_Outcome check(Repeats repeats)
    {
        const Static_Graph_Status status = finish(repeats);
        if (!store_fault())
            return store_fault();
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
    // A piece of a text file, and what the first pass found in it.
    struct Piece {
        std::uint64_t begin = 0, end = 0;    // bytes
        std::uint64_t numbers = 0;           // before its first token that is not a number
        bool stopped = false;                // met such a token
        bool touches_end = false;            // its last number ends the input
        std::uint64_t first_bad = none;      // its first index out of range, by number
        std::uint32_t bad_value = 0;
        std::uint32_t first_value = 0;
        std::uint64_t start = 0;             // numbers of the input before it
        std::uint64_t keep = 0;              // of its numbers, those in the announced pairs
        std::uint32_t next_target = 0;       // target of a pair that its last number starts
    };

    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

    // A builder whose graph keeps a store of its own (Disk_Graph_Builder)
    // tells its faults; Static_Graph_Builder has none.
    Read_Outcome store_fault() const
    {
        if constexpr (requires(const Builder& b) { b.store_fault(); })
            return build_ ? build_->store_fault() : Read_Outcome{};
        else
            return {};
    }

    Read_Outcome read_input(int fd);

    static Read_Outcome format(std::string message) { return {Read_Outcome::format, std::move(message), 0}; }
    static Read_Outcome input(int error) { return {Read_Outcome::input, {}, error != 0 ? error : EIO}; }
    static Read_Outcome stopped() { return {Read_Outcome::stopped, {}, 0}; }

    bool stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    // Reads the node and edge counts as T_Indexed_IO does; true when they
    // stop at a token that is not a number (the input's end is no token).
    static bool counts_stop_at_text(detail::Number_Scanner& scanner, std::int32_t& nodes, std::int32_t& edges)
    {
        const auto first = scanner.extract_signed(nodes);
        if (!first.ok)
            return !first.at_end;
        const auto second = scanner.extract_signed(edges);
        return !second.ok && !second.at_end;
    }

    // The text file's pairs, after its counts, in pieces on the threads.
    Read_Outcome read_text_pieces(int fd, std::int32_t num_nodes, std::int32_t num_edges, std::uint64_t after_counts,
                                  std::uint64_t end);

    // The node count's tests, then a fresh builder.
    Read_Outcome start(std::int64_t nodes)
    {
        if (nodes < 0)
            return format("invalid node count " + std::to_string(nodes));
        if (static_cast<std::uint64_t>(nodes) > Static_Graph::max_nodes ||
            static_cast<std::uint64_t>(nodes) * node_bytes_ > detail::memory_available())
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

    // First pass over a text piece: counts its numbers, finds its first
    // index out of range and adds every index to its node's degree.
    void scan_piece(int fd, Piece& piece, std::uint64_t input_end, int& error)
    {
        detail::Fd_Input in(fd, piece.begin, piece.end);
        detail::Number_Scanner scanner(&in);
        std::uint32_t ends[4096] = {};
        std::size_t held = 0;
        const Node n = graph_.size();
        for (;;) {
            std::uint32_t x = 0;
            const auto result = scanner.extract_unsigned(x);
            if (!result.ok) {
                // A piece other than the last ends with a blank, so an
                // extraction that fails before its end met a token.
                piece.stopped = !result.at_end;
                break;
            }
            if (piece.numbers == 0)
                piece.first_value = x;
            if (x >= n) {
                if (piece.first_bad == none) {
                    piece.first_bad = piece.numbers;
                    piece.bad_value = x;
                }
            } else {
                ends[held++] = x;
                if (held == std::size(ends)) {
                    build_->count_ends(ends, held, +1);
                    held = 0;
                    if (stopping())
                        break;
                }
            }
            piece.touches_end = result.at_end && piece.end == input_end;
            ++piece.numbers;
        }
        build_->count_ends(ends, held, +1);
        error = in.error();
    }

    // Takes back the degrees that the first pass counted for the numbers
    // of a piece past the announced pairs.
    void unscan_piece(int fd, const Piece& piece, int& error)
    {
        detail::Fd_Input in(fd, piece.begin, piece.end);
        detail::Number_Scanner scanner(&in);
        const Node n = graph_.size();
        std::uint32_t ends[4096] = {};
        std::size_t held = 0;
        for (std::uint64_t k = 0; k < piece.numbers; ++k) {
            std::uint32_t x = 0;
            if (!scanner.extract_unsigned(x).ok)
                break;
            if (k < piece.keep || x >= n)
                continue;
            ends[held++] = x;
            if (held == std::size(ends)) {
                build_->count_ends(ends, held, -1);
                held = 0;
                if (stopping())
                    break;
            }
        }
        build_->count_ends(ends, held, -1);
        error = in.error();
    }

    // Calls give(pairs, count) for the announced pairs that a piece holds
    // or starts, in blocks.
    template <typename Give>
    void pairs_of_piece(int fd, const Piece& piece, Give&& give, int& error)
    {
        detail::Fd_Input in(fd, piece.begin, piece.end);
        detail::Number_Scanner scanner(&in);
        std::uint32_t pairs[2 * 4096] = {};
        std::size_t held = 0;
        std::uint64_t k = 0;
        // A piece that starts inside a pair leaves its first number to
        // the piece where the pair starts.
        if (piece.start % 2 == 1) {
            std::uint32_t skipped = 0;
            scanner.extract_unsigned(skipped);
            k = 1;
        }
        for (; k < piece.keep; ++k) {
            std::uint32_t x = 0;
            if (!scanner.extract_unsigned(x).ok) {
                // Only a file changed since the first pass gets here; the
                // builder finds what is missing.
                break;
            }
            pairs[held++] = x;
            if (held == std::size(pairs)) {
                give(pairs, held / 2);
                held = 0;
                if (stopping())
                    break;
            }
        }
        if (held % 2 == 1)
            pairs[held++] = piece.next_target;
        give(pairs, held / 2);
        error = in.error();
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
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    std::uint64_t after_counts = end;
    bool text_in_counts = false;
    {
        detail::Fd_Input in(fd, start_at, end);
        detail::Number_Scanner scanner(&in);
        text_in_counts = counts_stop_at_text(scanner, num_nodes, num_edges);
        after_counts = start_at + scanner.position();
        if (in.error() != 0)
            return input(in.error());
    }
    Read_Outcome outcome = read_text_pieces(fd, num_nodes, num_edges, after_counts, end);
    outcome.text_before_edges = outcome.text_before_edges || text_in_counts;
    return outcome;
}

template <typename Graph, typename Builder>
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_text_pieces(int fd, std::int32_t num_nodes,
                                                                         std::int32_t num_edges,
                                                                         std::uint64_t after_counts, std::uint64_t end)
{
    if (Read_Outcome outcome = start(num_nodes); !outcome)
        return outcome;
    const std::uint64_t wanted = 2 * std::uint64_t{static_cast<std::uint32_t>(num_edges)};
    if (wanted == 0) {
        build_->rank();
        build_->reserve();
        return {};
    }

    // Pieces of at least piece_bytes_, a few per thread for balance, and
    // more for a large file, so that the last piece does not keep one
    // thread busy long after the others.
    const std::uint64_t bytes = end - after_counts;
    const std::uint64_t most = std::max<std::uint64_t>(4 * threads_, bytes / (std::uint64_t{256} << 20));
    const std::uint64_t count = std::clamp<std::uint64_t>(bytes / piece_bytes_, 1, most);
    std::vector<Piece> pieces(count);
    int error = 0;
    std::uint64_t at = after_counts;
    for (std::uint64_t i = 0; i < count; ++i) {
        pieces[i].begin = at;
        at = i + 1 == count ? end : std::max(at, detail::after_next_blank(fd, after_counts + bytes / count * (i + 1), end, error));
        pieces[i].end = at;
    }
    if (error != 0)
        return input(error);
    total_ = 3 * bytes;

    // Pass 1, and what it says of the whole: where the numbers end, the
    // first index out of range, whether the last number ends the input.
    std::vector<int> errors(count, 0);
    detail::for_each_piece(count, threads_, [&](std::uint64_t i, unsigned) {
        if (stopping())
            return;
        scan_piece(fd, pieces[i], end, errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
    if (stopping())
        return stopped();
    for (const int e : errors)
        if (e != 0)
            return input(e);
    std::uint64_t numbers = 0;
    std::uint64_t first_bad = none;
    std::uint32_t bad_value = 0;
    bool last_touches_end = false;
    std::uint64_t last = count;  // the piece where the numbers end
    for (std::uint64_t i = 0; i < count; ++i) {
        Piece& p = pieces[i];
        p.start = numbers;
        if (p.first_bad != none && first_bad == none) {
            first_bad = numbers + p.first_bad;
            bad_value = p.bad_value;
        }
        numbers += p.numbers;
        if (p.numbers > 0)
            last_touches_end = p.touches_end;
        if (p.stopped) {
            last = i;
            break;
        }
    }
    // As the sequential reader: the input ends (or a token that is not a
    // number comes) before a source or a target, or a source is the very
    // last thing in the input; or an index is out of range, first in order.
    std::uint64_t eof_at = numbers < wanted ? numbers : none;
    if (last_touches_end && numbers % 2 == 1 && numbers - 1 < wanted)
        eof_at = std::min(eof_at, numbers - 1);
    // A token met before the first pair is whole; an index out of range
    // before it is the fault told instead.
    const bool text_first = last < count && numbers < 2;
    if (first_bad < wanted && first_bad < eof_at)
        return format("read error " + std::to_string(bad_value));
    if (eof_at != none) {
        Read_Outcome outcome = format("EOF read error ");
        outcome.text_before_edges = text_first;
        return outcome;
    }

    // The numbers past the announced pairs: their degrees are taken back.
    std::vector<std::uint64_t> excess;
    for (std::uint64_t i = 0; i < count; ++i) {
        Piece& p = pieces[i];
        p.keep = i > last ? 0 : std::min(p.numbers, wanted - std::min(wanted, p.start));
        if (p.keep < p.numbers)
            excess.push_back(i);
    }
    detail::for_each_piece(excess.size(), threads_, [&](std::uint64_t k, unsigned) {
        if (!stopping())
            unscan_piece(fd, pieces[excess[k]], errors[excess[k]]);
    });
    if (stopping())
        return stopped();
    for (const int e : errors)
        if (e != 0)
            return input(e);
    // A pair split between pieces is entered by the piece of its source.
    for (std::uint64_t i = 0; i < count; ++i) {
        Piece& p = pieces[i];
        if (p.keep > 0 && (p.start + p.keep) % 2 == 1)
            for (std::uint64_t j = i + 1; j < count; ++j)
                if (pieces[j].keep > 0) {
                    p.next_target = pieces[j].first_value;
                    break;
                }
    }

    build_->rank();
    detail::for_each_piece(count, threads_, [&](std::uint64_t i, unsigned) {
        if (stopping())
            return;
        pairs_of_piece(fd, pieces[i], [&](const std::uint32_t* pairs, std::size_t n) { build_->count_kept(pairs, n); },
                       errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
    // A piece cut short in the second pass would place more than it counted.
    if (stopping())
        return stopped();
    build_->reserve();
    detail::for_each_piece(count, threads_, [&](std::uint64_t i, unsigned) {
        if (stopping())
            return;
        pairs_of_piece(fd, pieces[i], [&](const std::uint32_t* pairs, std::size_t n) { build_->place(pairs, n); },
                       errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
    if (stopping())
        return stopped();
    for (const int e : errors)
        if (e != 0)
            return input(e);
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
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    const bool text_in_counts = counts_stop_at_text(scanner, num_nodes, num_edges);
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
inline Read_Outcome Basic_Graph_Reader<Graph, Builder>::read_input(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return input(errno);
    char head[edge_file_header_bytes];
    if (S_ISREG(st.st_mode)) {
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t start_at = offset < 0 ? 0 : std::min(static_cast<std::uint64_t>(offset), size);
        ssize_t got = 0;
        do
            got = pread(fd, head, sizeof head, static_cast<off_t>(start_at));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return input(errno);
        const std::string_view first(head, static_cast<std::size_t>(got));
        if (!looks_like_edge_file(first, start_at + first.size() >= size))
            return read_text_file(fd, start_at, size);
        Edge_File_Reader file;
        const Edge_File_Error error = file.open(fd, start_at);
        if (error == Edge_File_Error::read_failed)
            return input(errno);
        if (error != Edge_File_Error::none)
            return {Read_Outcome::edge_file, gorvo::describe(error), 0};
        return read_edge_file(file);
    }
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
