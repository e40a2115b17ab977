// Reader of the indexed edge-list format: a node count, an edge count, then
// each edge as a pair of 0-based node indices, all separated by whitespace.
//
// Numbers are extracted as a formatted stream extraction in the classic
// locale would extract them: leading whitespace skipped, an optional sign,
// decimal digits (leading zeros allowed) ending at the first non-digit, which
// stays unread.  Counts are signed 32-bit; indices are unsigned 32-bit, so a
// negative index wraps ("-1" is 4294967295) and fails the range test.  A value
// outside its type's range is a failed extraction.  The stream's buffer is
// read in large blocks and parsed here, never one operator>> per number;
// bytes after the last announced pair may be consumed but are never used.
//
// A count that cannot be read counts as 0, silently, and every later
// extraction fails.  A source index met at the end of the input, an index
// that cannot be read, and an index outside the node range end the process.
#ifndef GORVO_IO_H
#define GORVO_IO_H

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gorvo/fail.h>
#include <gorvo/graphbase.h>
#include <gorvo/large_pages.h>

namespace gorvo {

namespace detail {

// Pulls decimal integers out of a stream buffer block by block.
class Number_Scanner {
    // The word-at-a-time digit code reads the first byte of a word as its
    // least significant.
    static_assert(std::endian::native == std::endian::little);

public:
    explicit Number_Scanner(std::streambuf* source)
        : source_(source), block_(new char[block_size + padding])
    {
        std::memset(block_.get(), 0, padding);
        next_ = end_ = block_.get();
    }

    // Outcome of one extraction.  `value` is meaningful only when `ok`;
    // `at_end` says the input ran out while looking for or reading it, as the
    // end-of-file state of a stream would.
    struct Result {
        bool ok;
        bool at_end;
    };

    Result extract_signed(std::int32_t& value)
    {
        bool negative = false;
        std::uint64_t magnitude = 0;
        const Result result = extract(negative, magnitude);
        if (!result.ok)
            return result;
        const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
        if (magnitude > limit)
            return fail_with(result.at_end);
        value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                         : static_cast<std::int32_t>(magnitude);
        return result;
    }

    Result extract_unsigned(std::uint32_t& value)
    {
        bool negative = false;
        std::uint64_t magnitude = 0;
        const Result result = extract(negative, magnitude);
        if (!result.ok)
            return result;
        if (magnitude > std::numeric_limits<std::uint32_t>::max())
            return fail_with(result.at_end);
        const auto unsigned_value = static_cast<std::uint32_t>(magnitude);
        value = negative ? static_cast<std::uint32_t>(0u - unsigned_value) : unsigned_value;
        return result;
    }

private:
    // Bytes pulled from the stream buffer per refill.  A harness that reads
    // many tiny inputs may define GORVO_IO_BLOCK_SIZE smaller.
#ifdef GORVO_IO_BLOCK_SIZE
    static constexpr std::size_t block_size = GORVO_IO_BLOCK_SIZE;
#else
    static constexpr std::size_t block_size = std::size_t{1} << 20;
#endif
    // Magnitudes are clamped here while digits are still being consumed;
    // anything above it is out of range for every type read.
    static constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
    // After the block: the sentinel, and room for an 8-byte load that starts
    // at any digit before it.
    static constexpr std::size_t padding = 16;

    // The value of the `length` (1 to 8) decimal digits at `digits`, from one
    // 8-byte load: the digits are shifted to the top of the word, the bytes
    // below them read as leading zeros, and three multiplications combine
    // pairs, quadruples and octets.  Reads 8 bytes from `digits`, which the
    // block's padding always allows; the bytes after the digits are shifted
    // out, and a borrow they cause in the subtraction only moves upwards,
    // away from the digits.
    static std::uint64_t eight_digits(const char* digits, std::size_t length)
    {
        std::uint64_t word;
        std::memcpy(&word, digits, 8);
        word -= 0x3030303030303030;
        word <<= 8 * (8 - length);
        word = (word * 10) + (word >> 8);
        word = (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
                (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >> 32;
        return word;
    }

    // How many decimal digits open the 8 bytes at `text` (0 to 8), from one
    // load: after subtracting '0' by exclusive or, a byte is a digit when it
    // is below 10, and adding 0x76 to its low seven bits sets its top bit
    // when it is not (without a carry into the next byte).  A loop testing
    // one byte at a time would end each number on a mispredicted branch.
    static std::size_t leading_digits(const char* text)
    {
        std::uint64_t word;
        std::memcpy(&word, text, 8);
        const std::uint64_t offset = word ^ 0x3030303030303030;
        const std::uint64_t non_digit =
            (((offset & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | offset) & 0x8080808080808080;
        return non_digit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(non_digit)) / 8;
    }

    static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

    Result fail_with(bool at_end)
    {
        failed_ = true;
        return {false, at_end};
    }

    bool refill()
    {
        if (exhausted_)
            return false;
        const std::streamsize got = source_->sgetn(block_.get(), static_cast<std::streamsize>(block_size));
        if (got <= 0) {
            exhausted_ = true;
            std::memset(block_.get(), 0, padding);
            next_ = end_ = block_.get();
            return false;
        }
        // A NUL after the block stops the digit and blank loops at its end
        // without a bounds test per character; the loops then tell the
        // sentinel from a NUL of the input by its position.
        std::memset(block_.get() + got, 0, padding);
        next_ = block_.get();
        end_ = next_ + got;
        return true;
    }

    Result extract(bool& negative, std::uint64_t& magnitude)
    {
        if (failed_)
            return {false, exhausted_ && next_ == end_};
        for (;;) {
            const char* p = next_;
            while (is_space(*p))
                ++p;
            next_ = p;
            if (p != end_)
                break;
            if (!refill())
                return fail_with(true);
        }
        negative = false;
        if (*next_ == '+' || *next_ == '-') {
            negative = *next_ == '-';
            ++next_;
            if (next_ == end_ && !refill())
                return fail_with(true);
        }
        if (!is_digit(*next_))
            return fail_with(false);
        // Fast path: a number that ends inside the block, of at most 16
        // digits, converted eight digits at a time.
        {
            // The digits end at the sentinel at the latest, so no load
            // starts beyond it.
            const char* p = next_;
            std::size_t digits;
            while ((digits = leading_digits(p)) == 8)
                p += 8;
            p += digits;
            const auto length = static_cast<std::size_t>(p - next_);
            if (p != end_ && length <= 16) {
                magnitude = length <= 8 ? eight_digits(next_, length)
                                        : eight_digits(next_, length - 8) * 100000000 + eight_digits(p - 8, 8);
                next_ = p;
                return {true, false};
            }
        }
        std::uint64_t value = 0;
        bool at_end = false;
        for (;;) {
            const char* p = next_;
            while (is_digit(*p)) {
                value = value * 10 + static_cast<unsigned>(*p - '0');
                if (value > clamp)
                    value = clamp;
                ++p;
            }
            next_ = p;
            if (p != end_)
                break;
            if (!refill()) {
                at_end = true;
                break;
            }
        }
        magnitude = value;
        return {true, at_end};
    }

    std::streambuf* source_;
    std::unique_ptr<char[]> block_;  // block_size bytes, the sentinel, padding
    const char* next_;
    const char* end_;
    bool exhausted_ = false;
    bool failed_ = false;
};

// The index pairs read so far, in blocks: memory is taken as the input
// proves it, whatever edge count was announced, and nothing is ever copied
// to make room.  Blocks start small, for small inputs, and double up to
// 4 MiB, held in huge pages from 2 MiB on.
class Pair_Store {
public:
    void push(std::uint32_t source, std::uint32_t target)
    {
        if (used_ == room_) {
            room_ = blocks_.empty() ? first_block_pairs : std::min(2 * room_, last_block_pairs);
            blocks_.emplace_back(room_);
            used_ = 0;
        }
        std::uint32_t* pair = blocks_.back().pairs.get() + 2 * used_++;
        pair[0] = source;
        pair[1] = target;
    }

    // Calls visit(pairs, count) for every block in the order read, with
    // the block's first pair and its number of pairs.
    template <typename Visit>
    void for_each_block(Visit visit) const
    {
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            visit(static_cast<const std::uint32_t*>(blocks_[b].pairs.get()),
                  b + 1 == blocks_.size() ? used_ : blocks_[b].size);
    }

private:
    // Pairs in the first block, and in every block once they have doubled.
    static constexpr std::size_t first_block_pairs = 256;
    static constexpr std::size_t last_block_pairs = std::size_t{1} << 19;

    // Room for `size` pairs, not initialised.
    struct Block {
        using Allocator = Large_Page_Allocator<std::uint32_t>;
        explicit Block(std::size_t pairs_room) : size(pairs_room) { pairs.reset(Allocator::allocate(2 * size)); }
        struct Free {
            std::size_t words;
            void operator()(std::uint32_t* p) const noexcept { Allocator::deallocate(p, words); }
        };
        std::size_t size;
        std::unique_ptr<std::uint32_t[], Free> pairs{nullptr, Free{2 * size}};
    };
    std::vector<Block> blocks_;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
};

// Edges are entered a batch at a time: the nodes and list ends they touch
// lie anywhere in memory, and requesting all of a batch's before using any
// lets the misses overlap instead of queueing.
constexpr std::size_t edge_batch = 64;

// Enters the `count` (at most edge_batch) edges whose index pairs stand at
// `pairs`, source first.
template <typename Node, typename Graph>
void append_edges(Graph& graph, const std::uint32_t* pairs, std::size_t count)
{
    Node* from[edge_batch];
    Node* to[edge_batch];
    for (std::size_t k = 0; k < count; ++k) {
        __builtin_prefetch(&graph[pairs[2 * k]]);
        __builtin_prefetch(&graph[pairs[2 * k + 1]]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        from[k] = graph[pairs[2 * k]];
        to[k] = graph[pairs[2 * k + 1]];
        __builtin_prefetch(from[k]);
        __builtin_prefetch(to[k]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        __builtin_prefetch(from[k]->data() + from[k]->size(), 1);
        __builtin_prefetch(to[k]->data() + to[k]->size(), 1);
    }
    // In input order, the source's list first, as one edge at a time would.
    for (std::size_t k = 0; k < count; ++k) {
        append(*from[k], to[k]);
        append(*to[k], from[k]);
    }
}

// Bytes of memory this process can expect to obtain: physical memory, or
// the address-space limit when that is lower.
inline std::uint64_t memory_available()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    if (pages > 0 && page_size > 0)
        available = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min<std::uint64_t>(available, limit.rlim_cur);
    return available;
}

}  // namespace detail

template <typename Node, typename Graph>
class T_Indexed_IO {
public:
    static void read(Graph& graph, std::istream& is)
    {
        std::int32_t _num_nodes = 0;
        std::int32_t _num_edges = 0;
        std::uint32_t s = 0;
        std::uint32_t t = 0;

        std::streambuf* source = is.rdbuf();
        if (source == nullptr || !is.good())
            return;
        detail::Number_Scanner in(source);
        in.extract_signed(_num_nodes);
        in.extract_signed(_num_edges);  // fails at once if the first did

        if (_num_nodes < 0)
            fail("invalid node count " + std::to_string(_num_nodes));
        // Refuse up front a node count that memory cannot hold, rather than
        // allocating until the system gives out.
        const std::uint64_t node_bytes = sizeof(Node) + sizeof(Node*);
        if (static_cast<std::uint64_t>(_num_nodes) * node_bytes > detail::memory_available())
            fail("node count " + std::to_string(_num_nodes) + " is too large for the available memory");

        graph.reserve(static_cast<std::size_t>(_num_nodes));
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(_num_nodes); ++i)
            graph.push_back(new Node());

        // All pairs are parsed and checked first, then every list is
        // reserved at its final length, then the pairs are entered in input
        // order.  Growing the lists while reading cost a copy of each entry
        // several times over and a heap block left behind at every step;
        // the pairs cost 8 bytes per edge until the lists are filled.
        detail::Pair_Store pairs;
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(_num_edges); ++i) {
            const auto source_read = in.extract_unsigned(s);
            // An index that could not be read is treated like the end of the
            // input: its variable holds nothing that was read.
            if (source_read.at_end || !source_read.ok)
                fail("EOF read error ");
            if (s >= static_cast<std::uint32_t>(_num_nodes))
                fail("read error " + std::to_string(s));
            if (!in.extract_unsigned(t).ok)
                fail("EOF read error ");
            if (t >= static_cast<std::uint32_t>(_num_nodes))
                fail("read error " + std::to_string(t));
            pairs.push(s, t);
        }
        // Counted apart from the parsing, whose mispredicted branches would
        // otherwise hold up these scattered increments.  A count that wraps
        // only makes its list grow while being filled.
        std::vector<std::uint32_t, Large_Page_Allocator<std::uint32_t>> degree(static_cast<std::size_t>(_num_nodes), 0);
        pairs.for_each_block([&](const std::uint32_t* block, std::size_t count) {
            for (std::size_t k = 0; k < 2 * count; ++k)
                ++degree[block[k]];
        });
        for (std::size_t k = 0; k < degree.size(); ++k)
            graph[k]->reserve(degree[k]);
        decltype(degree)().swap(degree);
        pairs.for_each_block([&](const std::uint32_t* block, std::size_t count) {
            for (std::size_t first = 0; first < count; first += detail::edge_batch)
                detail::append_edges<Node>(graph, block + 2 * first, std::min(detail::edge_batch, count - first));
        });
    }
};

}  // namespace gorvo

#endif
