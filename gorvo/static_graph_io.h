// Reading a graph into a Static_Graph without holding its edge list: the
// indexed text format (gorvo/io.h gives its rules) and the binary edge file
// (gorvo/edge_file.h), each from a regular file or from a stream.
//
// A regular file is read three times, once per pass of the
// Static_Graph_Builder, on several threads: a text file is split into
// pieces that end at whitespace and every piece is parsed on its own, a
// binary file is read in blocks with pread.  Peak memory is the graph's (4
// bytes per edge and about 24 per node) plus a few megabytes per thread.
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
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_builder.h>

namespace gorvo {

// What reading came to.  `message` is the text's own message for a
// `format` fault ("EOF read error ", "read error 7", "invalid node count
// -5", ...), the edge file's (describe()) for `edge_file`; `error_number`
// is errno for `input`, a read the system refused.
struct Read_Outcome {
    enum Kind { ok, format, edge_file, input };
    Kind kind = ok;
    std::string message;
    int error_number = 0;

    explicit operator bool() const { return kind == ok; }
};

namespace detail {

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
    Fd_Input(int fd, std::string_view prefix) : fd_(fd), positional_(false), prefix_(prefix) {}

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
            const ssize_t got = positional_ ? pread(fd_, into, bytes, static_cast<off_t>(offset_)) : read(fd_, into, bytes);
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

class Static_Graph_Reader {
public:
    using Node = Static_Graph::Node;

    // Reads into `graph` on up to `threads` threads.  `node_bytes` is what
    // the caller will need per node beyond the graph's own, for the test of
    // an announced node count against the memory available.
    Static_Graph_Reader(Static_Graph& graph, unsigned threads, std::uint64_t node_bytes = 0)
        : graph_(graph), threads_(std::max(threads, 1u)), node_bytes_(24 + node_bytes)
    {
    }

    // The smallest piece of a text file given to a thread, 4 MiB unless a
    // test wants many pieces of a small file.
    void set_piece_bytes(std::uint64_t bytes) { piece_bytes_ = std::max<std::uint64_t>(bytes, 1); }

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

    static Read_Outcome format(std::string message) { return {Read_Outcome::format, std::move(message), 0}; }
    static Read_Outcome input(int error) { return {Read_Outcome::input, {}, error != 0 ? error : EIO}; }

    // The node count's tests, then a fresh builder.
    Read_Outcome start(std::int64_t nodes)
    {
        if (nodes < 0)
            return format("invalid node count " + std::to_string(nodes));
        if (static_cast<std::uint64_t>(nodes) > Static_Graph::max_nodes ||
            static_cast<std::uint64_t>(nodes) * node_bytes_ > detail::memory_available())
            return format("node count " + std::to_string(nodes) + " is too large for the available memory");
        build_ = std::make_unique<Static_Graph_Builder>(graph_, static_cast<Node>(nodes), threads_);
        return {};
    }

    // The three passes over blocks of pairs that feed(b, t, pass, give)
    // supplies: it calls give(pairs, count) with the b-th of `blocks`
    // blocks, on thread t, in pass 0, 1 or 2.
    template <typename Feed>
    void build_passes(std::uint64_t blocks, Feed&& feed)
    {
        detail::for_each_piece(blocks, threads_, [&](std::uint64_t b, unsigned t) {
            feed(b, t, 0, [&](const std::uint32_t* pairs, std::size_t count) { build_->count_degrees(pairs, count); });
        });
        build_->rank();
        detail::for_each_piece(blocks, threads_, [&](std::uint64_t b, unsigned t) {
            feed(b, t, 1, [&](const std::uint32_t* pairs, std::size_t count) { build_->count_kept(pairs, count); });
        });
        build_->reserve();
        detail::for_each_piece(blocks, threads_, [&](std::uint64_t b, unsigned t) {
            feed(b, t, 2, [&](const std::uint32_t* pairs, std::size_t count) { build_->place(pairs, count); });
        });
    }

    // The passes over pairs held in memory, with their indices checked.
    Read_Outcome build_from(const detail::Pair_Store& pairs)
    {
        total_ = 3 * pairs.blocks();
        build_passes(pairs.blocks(), [&](std::uint64_t b, unsigned, int, auto&& give) {
            give(pairs.block(b), pairs.block_size(b));
            done_.fetch_add(1, std::memory_order_relaxed);
        });
        return {};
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
            }
        }
        if (held % 2 == 1)
            pairs[held++] = piece.next_target;
        give(pairs, held / 2);
        error = in.error();
    }

    Static_Graph& graph_;
    unsigned threads_;
    std::uint64_t node_bytes_;
    std::uint64_t piece_bytes_ = std::uint64_t{4} << 20;
    std::unique_ptr<Static_Graph_Builder> build_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

// The counts are read from the start as T_Indexed_IO reads them; the rest
// is split into pieces at blanks (a piece ends just after one, so that
// within a piece a token that fails is a token, not the piece's end).
inline Read_Outcome Static_Graph_Reader::read_text_file(int fd, std::uint64_t start_at, std::uint64_t end)
{
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    std::uint64_t after_counts = end;
    {
        detail::Fd_Input in(fd, start_at, end);
        detail::Number_Scanner scanner(&in);
        scanner.extract_signed(num_nodes);
        scanner.extract_signed(num_edges);
        after_counts = start_at + scanner.position();
        if (in.error() != 0)
            return input(in.error());
    }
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
        scan_piece(fd, pieces[i], end, errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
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
    if (first_bad < wanted && first_bad < eof_at)
        return format("read error " + std::to_string(bad_value));
    if (eof_at != none)
        return format("EOF read error ");

    // The numbers past the announced pairs: their degrees are taken back.
    std::vector<std::uint64_t> excess;
    for (std::uint64_t i = 0; i < count; ++i) {
        Piece& p = pieces[i];
        p.keep = i > last ? 0 : std::min(p.numbers, wanted - std::min(wanted, p.start));
        if (p.keep < p.numbers)
            excess.push_back(i);
    }
    detail::for_each_piece(excess.size(), threads_, [&](std::uint64_t k, unsigned) {
        unscan_piece(fd, pieces[excess[k]], errors[excess[k]]);
    });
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
        pairs_of_piece(fd, pieces[i], [&](const std::uint32_t* pairs, std::size_t n) { build_->count_kept(pairs, n); },
                       errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
    build_->reserve();
    detail::for_each_piece(count, threads_, [&](std::uint64_t i, unsigned) {
        pairs_of_piece(fd, pieces[i], [&](const std::uint32_t* pairs, std::size_t n) { build_->place(pairs, n); },
                       errors[i]);
        done_.fetch_add(pieces[i].end - pieces[i].begin, std::memory_order_relaxed);
    });
    for (const int e : errors)
        if (e != 0)
            return input(e);
    return {};
}

// One pass, in the order and with the tests of T_Indexed_IO::read, into a
// buffer of pairs.  A read the system refused is reported before anything
// the text would say, since the text was cut short by it.
inline Read_Outcome Static_Graph_Reader::read_text_stream(int fd, std::string_view prefix)
{
    detail::Fd_Input in(fd, prefix);
    detail::Number_Scanner scanner(&in);
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    scanner.extract_signed(num_nodes);
    scanner.extract_signed(num_edges);
    if (in.error() != 0)
        return input(in.error());
    if (Read_Outcome outcome = start(num_nodes); !outcome)
        return outcome;
    const auto n = static_cast<std::uint32_t>(num_nodes);
    detail::Pair_Store pairs;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(num_edges); ++i) {
        std::uint32_t s = 0;
        std::uint32_t t = 0;
        const auto source_read = scanner.extract_unsigned(s);
        if (source_read.at_end || !source_read.ok)
            return in.error() != 0 ? input(in.error()) : format("EOF read error ");
        if (s >= n)
            return format("read error " + std::to_string(s));
        if (!scanner.extract_unsigned(t).ok)
            return in.error() != 0 ? input(in.error()) : format("EOF read error ");
        if (t >= n)
            return format("read error " + std::to_string(t));
        pairs.push(s, t);
    }
    if (in.error() != 0)
        return input(in.error());
    return build_from(pairs);
}

inline Read_Outcome Static_Graph_Reader::read_edge_file(const Edge_File_Reader& file)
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

inline Read_Outcome Static_Graph_Reader::read_edge_stream(int fd, const Edge_File_Header& header, std::string_view prefix)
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
        for (;;) {
            const ssize_t got = read(fd, into, bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                error_number = errno;
            return got;
        }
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
    if (e == Edge_File_Error::read_failed)
        return input(error_number);
    if (e != Edge_File_Error::none)
        return {Read_Outcome::edge_file, describe(e), 0};
    if (first_bad != none)
        return format("read error " + std::to_string(bad_value));
    return build_from(pairs);
}

}  // namespace gorvo

#endif
