// A compact, immutable graph for counting triangles fast, and the count.
//
// Static_Graph holds an undirected simple graph on nodes 0 .. n-1 in two
// flat arrays instead of one allocation per node: the nodes are ranked by
// degree (lowest first, ties by index), and every edge is stored once, at
// its end of lower rank, as the rank of the other end.  So a node keeps
// only its neighbours of higher rank; in a graph with hubs their lists stay
// short (at most sqrt(2m) long), which is what makes the count fast.
// Memory: 4 bytes per edge plus 20 bytes per node.
//
// assign() takes the edges from the caller through an accessor, checks
// them and reports the first fault in its result rather than ending the
// process, so a caller that must survive bad input (a Python extension, for
// one) can raise instead.  Loops and repeated edges are faults, or are
// dropped silently when the caller asks for that.
//
// count_triangles() gives every node the number of triangles it is a corner
// of (Latapy's "compact forward" listing, 2008): for each node u in rank
// order, mark u's higher neighbours; for each of them, v, every marked
// higher neighbour w of v closes the triangle (u, v, w), found once, at its
// lowest-ranked corner.  Cost: O(sum over edges (u, v) of v's list length),
// O(m^1.5) at worst; memory: 8 bytes and a bit per node for each thread.
// It may run on several threads; the counts do not depend on their number.
//
// This is the library's second graph model, beside Vector_Graph
// (graphbase.h), the node-object graph that the borvelin program runs the
// forward algorithm on in an order of its choosing, with an event per
// triangle.  Static_Graph trades that generality for memory and speed: no
// node objects, no events, the order fixed by degree.  Both count the same
// triangles at the same nodes; clustering.h derives the figures from either.
// README.md in this folder says which to use when.
#ifndef GORVO_STATIC_GRAPH_H
#define GORVO_STATIC_GRAPH_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace gorvo {

// What assign() does with a loop or an edge given more than once.
enum class Repeats { reject, drop };

// The outcome of Static_Graph::assign: the first fault found, with the
// position of the offending edge in the input and its two ends as given.
// Repeated edges are found once all edges are in, so their position is the
// edge count.  edges_changed: edge_at gave other values on a later call.
struct Static_Graph_Status {
    enum Fault { none, too_many_nodes, index_out_of_range, loop, repeated_edge, edges_changed };
    Fault fault = none;
    std::uint64_t edge = 0;
    std::uint64_t u = 0;
    std::uint64_t v = 0;

    explicit operator bool() const { return fault == none; }
};

class Static_Graph {
public:
    using Node = std::uint32_t;

    // Largest node count: positions and indices are 32-bit, and the count
    // n itself must fit.
    static constexpr std::uint64_t max_nodes = std::numeric_limits<Node>::max() - 1;

    // Replaces the graph with `nodes` nodes and the `edges` edges that
    // edge_at(i), for i in [0, edges), returns as a pair of 64-bit indices.
    // edge_at is called three times per edge and should give the same
    // values each time.  On a fault the graph is left empty.  Allocation
    // failure throws std::bad_alloc.
    template <typename Edge_At>
    Static_Graph_Status assign(std::uint64_t nodes, std::uint64_t edges, Edge_At&& edge_at, Repeats repeats)
    {
        clear();
        if (nodes > max_nodes)
            return {Static_Graph_Status::too_many_nodes, 0, nodes, 0};
        const auto n = static_cast<Node>(nodes);

        // Degrees as given, loops left out; a loop or a bad index is a fault.
        _degree.assign(n, 0);
        for (std::uint64_t i = 0; i < edges; ++i) {
            const auto [u, v] = edge_at(i);
            if (u >= nodes || v >= nodes)
                return report_fault({Static_Graph_Status::index_out_of_range, i, u, v});
            if (u == v) {
                if (repeats == Repeats::reject)
                    return report_fault({Static_Graph_Status::loop, i, u, v});
                continue;
            }
            ++_degree[u];
            ++_degree[v];
        }
        rank_by_degree();

        // Each edge at its lower-ranked end: count, then place.  The edges
        // are read again each time; if they change in between (another
        // thread writing to the caller's buffer), that is found before any
        // access out of bounds, and reported.
        _offset.assign(std::size_t{n} + 1, 0);
        for (std::uint64_t i = 0; i < edges; ++i) {
            const auto [u, v] = edge_at(i);
            if (u >= nodes || v >= nodes)
                return report_fault({Static_Graph_Status::edges_changed, i, u, v});
            if (u != v)
                ++_offset[std::min(_rank[u], _rank[v]) + 1];
        }
        for (Node p = 0; p < n; ++p)
            _offset[p + 1] += _offset[p];
        _higher.resize(_offset[n]);
        {
            std::vector<std::uint64_t> next(_offset.begin(), _offset.end() - 1);
            for (std::uint64_t i = 0; i < edges; ++i) {
                const auto [u, v] = edge_at(i);
                if (u >= nodes || v >= nodes)
                    return report_fault({Static_Graph_Status::edges_changed, i, u, v});
                if (u == v)
                    continue;
                const Node lower = std::min(_rank[u], _rank[v]);
                if (next[lower] == _offset[lower + 1])
                    return report_fault({Static_Graph_Status::edges_changed, i, u, v});
                _higher[next[lower]++] = std::max(_rank[u], _rank[v]);
            }
            for (Node p = 0; p < n; ++p)
                if (next[p] != _offset[p + 1])
                    return report_fault({Static_Graph_Status::edges_changed, edges, 0, 0});
        }
        const Static_Graph_Status status = remove_repeats(edges, repeats);
        if (!status)
            return report_fault(status);
        return {};
    }

    void clear()
    {
        _degree.clear();
        _rank.clear();
        _node.clear();
        _offset.assign(1, 0);
        _higher.clear();
    }

    Node size() const { return static_cast<Node>(_degree.size()); }
    std::uint64_t edge_count() const { return _higher.size(); }

    // Neighbours of `node`, loops and repeats not counted.
    std::uint32_t degree(Node node) const { return _degree[node]; }
    // Position of `node` in degree order, and the node at a position.
    Node rank(Node node) const { return _rank[node]; }
    Node node_at(Node position) const { return _node[position]; }

    // Positions of the neighbours of the node at `position` that come later
    // in degree order, in no particular order.
    std::span<const Node> higher(Node position) const
    {
        return {_higher.data() + _offset[position], _higher.data() + _offset[position + 1]};
    }

private:
    // Empties the graph and hands the fault back to the caller: the compact
    // graph reports its faults, it never ends the process as gorvo::fail does.
    Static_Graph_Status report_fault(Static_Graph_Status status)
    {
        clear();
        return status;
    }

    // Positions by a counting sort on degree, stable, so ties keep index order.
    void rank_by_degree()
    {
        const Node n = size();
        const std::uint32_t top = n == 0 ? 0 : *std::max_element(_degree.begin(), _degree.end());
        std::vector<Node> first(std::size_t{top} + 2, 0);
        for (const std::uint32_t d : _degree)
            ++first[d + 1];
        for (std::uint32_t d = 0; d <= top; ++d)
            first[d + 1] += first[d];
        _rank.resize(n);
        _node.resize(n);
        for (Node v = 0; v < n; ++v) {
            const Node p = first[_degree[v]]++;
            _rank[v] = p;
            _node[p] = v;
        }
    }

    // Both copies of a repeated edge are in the same list, so a bit per
    // position, set while the list is read and cleared after it, finds them
    // without sorting.  Dropping compacts the lists and takes the degrees
    // from what is left.
    Static_Graph_Status remove_repeats(std::uint64_t edges, Repeats repeats)
    {
        const Node n = size();
        std::vector<std::uint64_t> seen(std::size_t{n} / 64 + 1, 0);
        std::uint64_t kept = 0;
        bool dropped = false;
        for (Node p = 0; p < n; ++p) {
            const std::uint64_t begin = _offset[p];
            const std::uint64_t end = _offset[p + 1];
            _offset[p] = kept;
            for (std::uint64_t k = begin; k < end; ++k) {
                const Node q = _higher[k];
                const std::uint64_t bit = std::uint64_t{1} << (q % 64);
                if (seen[q / 64] & bit) {
                    if (repeats == Repeats::reject)
                        return {Static_Graph_Status::repeated_edge, edges, _node[p], _node[q]};
                    dropped = true;
                    continue;
                }
                seen[q / 64] |= bit;
                _higher[kept++] = q;
            }
            for (const Node q : std::span<const Node>(_higher.data() + _offset[p], _higher.data() + kept))
                seen[q / 64] = 0;
        }
        _offset[n] = kept;
        if (dropped) {
            _higher.resize(kept);
            _higher.shrink_to_fit();
            std::fill(_degree.begin(), _degree.end(), 0);
            for (Node p = 0; p < n; ++p)
                for (const Node q : higher(p)) {
                    ++_degree[_node[p]];
                    ++_degree[_node[q]];
                }
        }
        return {};
    }

    std::vector<std::uint32_t> _degree;  // by node
    std::vector<Node> _rank;             // by node
    std::vector<Node> _node;             // by position
    std::vector<std::uint64_t> _offset = std::vector<std::uint64_t>(1, 0);  // by position, n + 1
    std::vector<Node> _higher;           // positions, grouped by the lower end
};

namespace detail {

// Counts the triangles at the lowest corners in [first, last) into
// `triangles` (by position).  The marks are one bit per position in `marked`
// (all clear, and left clear): n / 8 bytes stay in cache where a word per
// node would not.
inline void count_triangles_from(const Static_Graph& g, Static_Graph::Node first, Static_Graph::Node last,
                                 std::span<std::uint64_t> marked, std::span<std::uint64_t> triangles)
{
    for (Static_Graph::Node u = first; u < last; ++u) {
        const auto higher_u = g.higher(u);
        if (higher_u.size() < 2)
            continue;
        for (const auto v : higher_u)
            marked[v / 64] |= std::uint64_t{1} << (v % 64);
        std::uint64_t at_u = 0;
        for (const auto v : higher_u) {
            std::uint64_t at_v = 0;
            for (const auto w : g.higher(v))
                if ((marked[w / 64] >> (w % 64)) & 1) {
                    ++at_v;
                    ++triangles[w];
                }
            triangles[v] += at_v;
            at_u += at_v;
        }
        triangles[u] += at_u;
        for (const auto v : higher_u)
            marked[v / 64] = 0;
    }
}

}  // namespace detail

// Fills per_node[v] (n entries) with the triangles at node v and returns
// the number of triangles.  Uses up to `threads` threads (0 counts as 1);
// if a thread cannot be started, the threads already running do its share.
// Allocation failure throws std::bad_alloc before any thread starts.
inline std::uint64_t count_triangles(const Static_Graph& g, std::span<std::uint64_t> per_node, unsigned threads = 1)
{
    using Node = Static_Graph::Node;
    const Node n = g.size();
    // Few nodes per thread are not worth a thread.
    threads = std::clamp<unsigned>(threads, 1, std::max<unsigned>(1, n / 4096));

    // Per thread: its marks and its own counts, summed at the end.
    std::vector<std::vector<std::uint64_t>> marks(threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    std::vector<std::vector<std::uint64_t>> counts(threads, std::vector<std::uint64_t>(n, 0));

    // Work is handed out in blocks of positions from a shared cursor: the
    // cost per node varies too much for a fixed split.
    constexpr Node block = 1024;
    std::atomic<std::uint64_t> cursor{0};
    auto work = [&](unsigned t) {
        for (;;) {
            const std::uint64_t first = cursor.fetch_add(block, std::memory_order_relaxed);
            if (first >= n)
                return;
            const auto last = static_cast<Node>(std::min<std::uint64_t>(first + block, n));
            detail::count_triangles_from(g, static_cast<Node>(first), last, marks[t], counts[t]);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (auto& thread : pool)
        thread.join();

    std::uint64_t corners = 0;
    for (Node p = 0; p < n; ++p) {
        std::uint64_t at = 0;
        for (const auto& c : counts)
            at += c[p];
        per_node[g.node_at(p)] = at;
        corners += at;
    }
    return corners / 3;
}

}  // namespace gorvo

#endif
