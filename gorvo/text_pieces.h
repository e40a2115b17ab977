// The pairs of an indexed text file read in pieces, on any number of
// threads or machines, with exactly the outcome of reading the file from
// start to end (gorvo/io.h gives the rules: the numbers end at the first
// token that is not one; the first fault in input order is the one told;
// whatever follows the last announced pair is never used).
//
// The protocol, in order:
//
//   1. read_text_counts (input.h): the node and edge counts, and the
//      offset `after` where the pairs start.
//   2. cut_text_pieces(fd, after, end, count, error): `count` byte ranges
//      that cover [after, end), each but the last ending just after a
//      blank, so that no number spans two pieces and a token that fails
//      inside a piece is a token, not the piece's end.  text_piece_count()
//      says how many for a reader on `threads` threads.
//   3. scan_text_piece(fd, piece, end, nodes, give, stop): each piece on
//      its own, in any order: its numbers counted, its first index at or
//      above `nodes` noted, and give(values, count) called with its values
//      below `nodes`, in order, in blocks.
//   4. plan_text_pieces(pieces, edges): the pieces' findings, taken in
//      input order, give the first fault (an index out of range, or an end
//      before the announced pairs, with its message from describe()), or
//      each piece's place: `start` (numbers before it), `keep` (its first
//      `keep` numbers are announced pairs' ends) and `next_target` (the
//      target of a pair split after its last kept number).
//   5. text_piece_pairs(fd, piece, give, stop): the announced pairs a
//      planned piece holds or starts, each pair given by the piece of its
//      source; text_piece_excess(...) the values past its keep, for a
//      reader that counted them in step 3 and takes them back.
//
// A caller that keeps the values of step 3 needs no step 5: in a plan
// without fault every kept number comes before the first index out of
// range, so the first `keep` values given are the piece's kept numbers,
// and the pairs are values [start % 2, keep) with `next_target` appended
// when their count is odd.
//
// Every function that reads returns 0 or the errno of a read the system
// refused; a raised `stop` (may be null) ends a scan after its current
// block of values.  Nothing here allocates per number or ends the process.
#ifndef GORVO_TEXT_PIECES_H
#define GORVO_TEXT_PIECES_H

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gorvo/detail/number_scanner.h>
#include <gorvo/input.h>

namespace gorvo {

// One piece of a text file's pairs.
struct Text_Piece {
    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t begin = 0, end = 0;    // bytes of the file
    // Found by scan_text_piece:
    std::uint64_t numbers = 0;           // before its first token that is not a number
    bool stopped = false;                // met such a token
    bool touches_end = false;            // its last number ends the input
    std::uint64_t first_bad = none;      // its first index out of range, by number
    std::uint32_t bad_value = 0;
    std::uint32_t first_value = 0;
    // Set by plan_text_pieces:
    std::uint64_t start = 0;             // numbers of the input before it
    std::uint64_t keep = 0;              // of its numbers, those in the announced pairs
    std::uint32_t next_target = 0;       // target of a pair that its last kept number starts
};

// What the pieces come to: no fault, an index out of range (`bad_value`)
// or an input that ends (or turns to text) before the announced pairs do.
// `text_before_edges`, with `early_end`: a token that is not a number came
// before the first pair was whole, most likely an edge list of another
// format.
struct Text_Plan {
    enum Fault { none, index_out_of_range, early_end };
    Fault fault = none;
    std::uint32_t bad_value = 0;
    bool text_before_edges = false;

    explicit operator bool() const { return fault == none; }
};

// The sequential reader's message for a plan's fault; empty without one.
inline std::string describe(const Text_Plan& plan)
{
    switch (plan.fault) {
    case Text_Plan::none:
        return {};
    case Text_Plan::index_out_of_range:
        return "read error " + std::to_string(plan.bad_value);
    case Text_Plan::early_end:
        return "EOF read error ";
    }
    return {};
}

namespace detail {

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first byte at or after `at` that follows a blank, so that no token
// spans it; `end` when there is none, or when a read fails (`error` set).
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

// Values per block handed to a caller.
inline constexpr std::size_t text_block = 4096;

}  // namespace detail

// Pieces for a reader on `threads` threads: of at least `piece_bytes`, a
// few per thread for balance, and more for a large file (one per 256 MiB),
// so that the last piece does not keep one thread busy long after the
// others.
inline std::uint64_t text_piece_count(std::uint64_t bytes, std::uint64_t piece_bytes, unsigned threads)
{
    const std::uint64_t most = std::max<std::uint64_t>(4 * std::uint64_t{std::max(threads, 1u)},
                                                       bytes / (std::uint64_t{256} << 20));
    return std::clamp<std::uint64_t>(bytes / std::max<std::uint64_t>(piece_bytes, 1), 1, most);
}

// `count` (at least 1) pieces of about equal size covering [begin, end).
inline std::vector<Text_Piece> cut_text_pieces(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t count,
                                               int& error)
{
    count = std::max<std::uint64_t>(count, 1);
    const std::uint64_t bytes = end - std::min(begin, end);
    std::vector<Text_Piece> pieces(count);
    std::uint64_t at = begin;
    for (std::uint64_t i = 0; i < count; ++i) {
        pieces[i].begin = at;
        at = i + 1 == count ? end : std::max(at, detail::after_next_blank(fd, begin + bytes / count * (i + 1), end, error));
        pieces[i].end = at;
    }
    return pieces;
}

// Step 3: scans `piece` (its begin and end set), `input_end` being the
// end of the whole input; returns 0 or errno.
template <typename Give>
int scan_text_piece(int fd, Text_Piece& piece, std::uint64_t input_end, std::uint32_t nodes, Give&& give,
                    const std::atomic<bool>* stop = nullptr)
{
    detail::Fd_Input in(fd, piece.begin, piece.end);
    detail::Number_Scanner scanner(&in);
    std::uint32_t values[detail::text_block] = {};
    std::size_t held = 0;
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
        if (x >= nodes) {
            if (piece.first_bad == Text_Piece::none) {
                piece.first_bad = piece.numbers;
                piece.bad_value = x;
            }
        } else {
            values[held++] = x;
            if (held == detail::text_block) {
                give(static_cast<const std::uint32_t*>(values), held);
                held = 0;
                if (stop != nullptr && stop->load(std::memory_order_relaxed))
                    break;
            }
        }
        piece.touches_end = result.at_end && piece.end == input_end;
        ++piece.numbers;
    }
    give(static_cast<const std::uint32_t*>(values), held);
    return in.error();
}

// Step 4: `pieces` scanned, in input order; `edges` the announced count,
// as an unsigned 32-bit value (a negative count read as the sequential
// reader reads it).
inline Text_Plan plan_text_pieces(std::span<Text_Piece> pieces, std::uint32_t edges)
{
    constexpr std::uint64_t none = Text_Piece::none;
    const std::uint64_t wanted = 2 * std::uint64_t{edges};
    const std::uint64_t count = pieces.size();
    std::uint64_t numbers = 0;
    std::uint64_t first_bad = none;
    std::uint32_t bad_value = 0;
    bool last_touches_end = false;
    std::uint64_t last = count;  // the piece where the numbers end
    for (std::uint64_t i = 0; i < count; ++i) {
        Text_Piece& p = pieces[i];
        p.start = numbers;
        if (i > last)
            continue;
        if (p.first_bad != none && first_bad == none) {
            first_bad = numbers + p.first_bad;
            bad_value = p.bad_value;
        }
        numbers += p.numbers;
        if (p.numbers > 0)
            last_touches_end = p.touches_end;
        if (p.stopped)
            last = i;
    }
    // As the sequential reader: the input ends (or a token that is not a
    // number comes) before a source or a target, or a source is the very
    // last thing in the input; or an index is out of range, first in order.
    std::uint64_t eof_at = numbers < wanted ? numbers : none;
    if (last_touches_end && numbers % 2 == 1 && numbers - 1 < wanted)
        eof_at = std::min(eof_at, numbers - 1);
    if (first_bad < wanted && first_bad < eof_at)
        return {Text_Plan::index_out_of_range, bad_value, false};
    // A token met before the first pair is whole; an index out of range
    // before it is the fault told instead.
    if (eof_at != none)
        return {Text_Plan::early_end, 0, last < count && numbers < 2};

    for (std::uint64_t i = 0; i < count; ++i) {
        Text_Piece& p = pieces[i];
        p.keep = i > last ? 0 : std::min(p.numbers, wanted - std::min(wanted, p.start));
    }
    // A pair split between pieces is entered by the piece of its source.
    for (std::uint64_t i = 0; i < count; ++i) {
        Text_Piece& p = pieces[i];
        if (p.keep > 0 && (p.start + p.keep) % 2 == 1)
            for (std::uint64_t j = i + 1; j < count; ++j)
                if (pieces[j].keep > 0) {
                    p.next_target = pieces[j].first_value;
                    break;
                }
    }
    return {};
}

// Step 5: give(pairs, count) with the announced pairs that a planned piece
// holds or starts, in blocks; returns 0 or errno.
template <typename Give>
int text_piece_pairs(int fd, const Text_Piece& piece, Give&& give, const std::atomic<bool>* stop = nullptr)
{
    detail::Fd_Input in(fd, piece.begin, piece.end);
    detail::Number_Scanner scanner(&in);
    std::uint32_t pairs[2 * detail::text_block] = {};
    std::size_t held = 0;
    std::uint64_t k = 0;
    // A piece that starts inside a pair leaves its first number to the
    // piece where the pair starts.
    if (piece.start % 2 == 1) {
        std::uint32_t skipped = 0;
        scanner.extract_unsigned(skipped);
        k = 1;
    }
    for (; k < piece.keep; ++k) {
        std::uint32_t x = 0;
        // Only a file changed since the scan fails here; the builder
        // finds what is missing.
        if (!scanner.extract_unsigned(x).ok)
            break;
        pairs[held++] = x;
        if (held == std::size(pairs)) {
            give(static_cast<const std::uint32_t*>(pairs), held / 2);
            held = 0;
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                break;
        }
    }
    if (held % 2 == 1)
        pairs[held++] = piece.next_target;
    give(static_cast<const std::uint32_t*>(pairs), held / 2);
    return in.error();
}

// Step 5 for a reader that counted every value in step 3: give(values,
// count) with the values below `nodes` past the piece's keep; returns 0 or
// errno.
template <typename Give>
int text_piece_excess(int fd, const Text_Piece& piece, std::uint32_t nodes, Give&& give,
                      const std::atomic<bool>* stop = nullptr)
{
    detail::Fd_Input in(fd, piece.begin, piece.end);
    detail::Number_Scanner scanner(&in);
    std::uint32_t values[detail::text_block] = {};
    std::size_t held = 0;
    for (std::uint64_t k = 0; k < piece.numbers; ++k) {
        std::uint32_t x = 0;
        if (!scanner.extract_unsigned(x).ok)
            break;
        if (k < piece.keep || x >= nodes)
            continue;
        values[held++] = x;
        if (held == detail::text_block) {
            give(static_cast<const std::uint32_t*>(values), held);
            held = 0;
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                break;
        }
    }
    give(static_cast<const std::uint32_t*>(values), held);
    return in.error();
}

}  // namespace gorvo

#endif
