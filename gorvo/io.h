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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <gorvo/detail/number_scanner.h>
#include <gorvo/detail/pair_store.h>
#include <gorvo/detail/prefetch.h>
#include <gorvo/fail.h>
#include <gorvo/graphbase.h>
#include <gorvo/large_pages.h>
#include <gorvo/memory.h>

namespace gorvo {

namespace detail {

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
        prefetch(&graph[pairs[2 * k]]);
        prefetch(&graph[pairs[2 * k + 1]]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        from[k] = graph[pairs[2 * k]];
        to[k] = graph[pairs[2 * k + 1]];
        prefetch(from[k]);
        prefetch(to[k]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        prefetch_for_write(from[k]->data() + from[k]->size());
        prefetch_for_write(to[k]->data() + to[k]->size());
    }
    // In input order, the source's list first, as one edge at a time would.
    for (std::size_t k = 0; k < count; ++k) {
        append(*from[k], to[k]);
        append(*to[k], from[k]);
    }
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
        if (static_cast<std::uint64_t>(_num_nodes) * node_bytes > memory_available())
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
