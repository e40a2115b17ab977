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
// This header is the model and its listing.  The graph is built by
// Static_Graph_Builder (static_graph_builder.h, included at the end of this
// one, with assign(), which takes the edges from the caller through an
// accessor); it is read from a binary edge file or text by
// static_graph_io.h, through that builder.
//
// The listing (detail::list_triangles_from, Latapy's "compact forward",
// 2008): for each node u in rank order, mark u's higher neighbours; for
// each of them, v, every marked higher neighbour w of v closes the triangle
// (u, v, w), found once, at its lowest-ranked corner, and handed to the
// caller's hook.  Cost: O(sum over edges (u, v) of v's list length),
// O(m^1.5) at worst; memory: a bit per node for each thread.  Its three
// uses: count_triangles() gives every node the number of triangles it is a
// corner of (8 bytes more per node and thread); count_triangles_by_position_if()
// counts only the triangles a caller's test keeps (the Python core's
// colour-filtered count); for_each_triangle() (edge_triangles.h) hands every
// triangle with its three edges to the caller.  The counts may run on
// several threads; they do not depend on their number.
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
#include <type_traits>
#include <utility>
#include <vector>

#include <gorvo/detail/parallel.h>
#include <gorvo/large_pages.h>

namespace gorvo {

namespace detail {

// An array of large-page storage whose elements start undefined (zero when
// mapped): resizing a vector would write every element once more.
template <typename T>
class Raw_Array {
public:
    Raw_Array() = default;
    explicit Raw_Array(std::size_t size) : data_(size == 0 ? nullptr : Large_Page_Allocator<T>::allocate(size)), size_(size) {}
    Raw_Array(Raw_Array&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Raw_Array& operator=(Raw_Array&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~Raw_Array() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t k) { return data_[k]; }
    const T& operator[](std::size_t k) const { return data_[k]; }

private:
    void release()
    {
        if (data_ != nullptr)
            Large_Page_Allocator<T>::deallocate(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace detail

// What assign() does with a loop or an edge given more than once.
enum class Repeats { reject, drop };

// The outcome of Static_Graph::assign: the first fault found, with the
// position of the offending edge in the input and its two ends as given.
// Repeated edges are found once all edges are in, so their position is the
// edge count.  edges_changed: edge_at gave other values on a later call.
// stopped: the caller's stop flag was raised; `edge` is where it was seen.
struct Static_Graph_Status {
    enum Fault { none, too_many_nodes, index_out_of_range, loop, repeated_edge, edges_changed, stopped };
    Fault fault = none;
    std::uint64_t edge = 0;
    std::uint64_t u = 0;
    std::uint64_t v = 0;

    explicit operator bool() const { return fault == none; }
};

class Static_Graph_Builder;

class Static_Graph {
public:
    using Node = std::uint32_t;

    // Largest node count: positions and indices are 32-bit, and the count
    // n itself must fit.
    static constexpr std::uint64_t max_nodes = std::numeric_limits<Node>::max() - 1;

    // The memory model, in bytes for n nodes and m edges.  The graph: 4
    // bytes per node for each of degree, rank and node, 8 for the offset,
    // and 4 per edge.
    static constexpr std::uint64_t node_bytes = 20;
    static constexpr std::uint64_t bytes(std::uint64_t n, std::uint64_t m) { return node_bytes * n + 4 * m + 8; }
    // The build's peak (static_graph_builder.h): the result and 4 bytes
    // more per node.
    static constexpr std::uint64_t build_node_bytes = 24;
    static constexpr std::uint64_t build_bytes(std::uint64_t n, std::uint64_t m)
    {
        return build_node_bytes * n + 4 * m + 8;
    }
    // One counting thread beside the graph (count_triangles_by_position):
    // 8 bytes of counts and a bit of marks per node.
    static constexpr std::uint64_t count_node_bytes = 8;
    static constexpr std::uint64_t count_thread_bytes(std::uint64_t n) { return count_node_bytes * n + n / 8 + 64; }
    // The peak of a build followed by a count on one thread.
    static constexpr std::uint64_t count_bytes(std::uint64_t n, std::uint64_t m)
    {
        return std::max(build_bytes(n, m), bytes(n, m) + count_thread_bytes(n));
    }

    // Edges read between two looks at assign()'s stop flag.
    static constexpr std::uint64_t stop_block = 1 << 16;

    // Replaces the graph with `nodes` nodes and the `edges` edges that
    // edge_at(i), for i in [0, edges), returns as a pair of 64-bit indices.
    // edge_at is called three times per edge and should give the same
    // values each time.  On a fault the graph is left empty.  Allocation
    // failure throws std::bad_alloc (or calls the new-handler).  A caller
    // that may have to give up (an interrupted Python call) passes `stop`:
    // it is read once per block of edges, and once it is true the graph is
    // left empty and the result is `stopped`.
    template <typename Edge_At>
    Static_Graph_Status assign(std::uint64_t nodes, std::uint64_t edges, Edge_At&& edge_at, Repeats repeats,
                               const std::atomic<bool>* stop = nullptr);

    void clear()
    {
        _degree = {};
        _rank = {};
        _node = {};
        _offset.assign(1, 0);
        _higher = {};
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
    friend class Static_Graph_Builder;

    template <typename T>
    using Array = std::vector<T, Large_Page_Allocator<T>>;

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

    Array<std::uint32_t> _degree;                   // by node
    Array<Node> _rank;                              // by node
    Array<Node> _node;                              // by position
    Array<std::uint64_t> _offset = Array<std::uint64_t>(1, 0);  // by position, n + 1
    detail::Raw_Array<Node> _higher;                // positions, grouped by the lower end
};

namespace detail {

// The compact-forward listing of the triangles whose lowest corner lies in
// [first, last), the positions of a block.  For every triangle, u < v < w
// the positions of its corners, calls
//
//   hook(u, v, w, k, j)     k: the place of v in higher(u),
//                           j: the place of w in higher(v)
//
// once, on the calling thread, between the marking and the clearing of u's
// list.  The marks are one bit per position in `marked` (all clear, and
// left clear): n / 8 bytes stay in cache where a word per node would not.
// If `places` is not empty (n entries), places[v] = k is written for every
// v of u's list before its hooks, so that a hook finds the place of w in
// higher(u) at places[w] (the slot of the edge (u, w)).
//
// A hook that returns a number says how many times its triangle counts (1,
// or 0 for one a filter leaves out); the listing then adds that number to
// `per_position` (n entries) at all three corners, keeping the sums at u
// and v in registers.  A hook returning void counts nothing.  A raised
// `stop` ends the listing before the next node.
template <typename Hook>
void list_triangles_from(const Static_Graph& g, Static_Graph::Node first, Static_Graph::Node last,
                         std::span<std::uint64_t> marked, std::span<std::uint32_t> places, Hook&& hook,
                         std::span<std::uint64_t> per_position = {}, const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    constexpr bool counts = !std::is_void_v<std::invoke_result_t<Hook&, Node, Node, Node, std::uint32_t, std::uint32_t>>;
    for (Node u = first; u < last; ++u) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return;
        const auto higher_u = g.higher(u);
        if (higher_u.size() < 2)
            continue;
        if (places.empty()) {
            for (const Node v : higher_u)
                marked[v / 64] |= std::uint64_t{1} << (v % 64);
        } else {
            for (std::uint32_t k = 0; k < higher_u.size(); ++k) {
                const Node v = higher_u[k];
                marked[v / 64] |= std::uint64_t{1} << (v % 64);
                places[v] = k;
            }
        }
        std::uint64_t at_u = 0;
        for (std::uint32_t k = 0; k < higher_u.size(); ++k) {
            const Node v = higher_u[k];
            const auto higher_v = g.higher(v);
            const Node* const list = higher_v.data();
            std::uint64_t at_v = 0;
            for (const Node* at = list; at != list + higher_v.size(); ++at) {
                const Node w = *at;
                if ((marked[w / 64] >> (w % 64)) & 1) {
                    const auto j = static_cast<std::uint32_t>(at - list);
                    if constexpr (counts) {
                        const std::uint64_t c = hook(u, v, w, k, j);
                        at_v += c;
                        per_position[w] += c;
                    } else {
                        hook(u, v, w, k, j);
                    }
                }
            }
            if constexpr (counts) {
                per_position[v] += at_v;
                at_u += at_v;
            }
        }
        if constexpr (counts)
            per_position[u] += at_u;
        for (const Node v : higher_u)
            marked[v / 64] = 0;
    }
}

// Counts the triangles at the lowest corners in [first, last) into
// `triangles` (by position); `marked` and `stop` as for list_triangles_from.
inline void count_triangles_from(const Static_Graph& g, Static_Graph::Node first, Static_Graph::Node last,
                                 std::span<std::uint64_t> marked, std::span<std::uint64_t> triangles,
                                 const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    list_triangles_from(g, first, last, marked, {}, [](Node, Node, Node, std::uint32_t, std::uint32_t) {
        return std::uint64_t{1};
    }, triangles, stop);
}

}  // namespace detail

// Threads worth starting for a listing on this graph: at most `threads`
// (0 counts as 1), and none for fewer than 4096 nodes each.  The counts
// here and for_each_triangle (edge_triangles.h) all follow it.
inline unsigned listing_threads(const Static_Graph& g, unsigned threads)
{
    return detail::worth_threads(g.size(), threads, 4096);
}

using Triangle_Counts = std::vector<std::uint64_t, Large_Page_Allocator<std::uint64_t>>;

// The triangles at every position (the node at position p is g.node_at(p))
// that keep(u, v, w) accepts, u < v < w the positions of the corners, on
// listing_threads(g, threads) threads, which may call keep at the same
// time.  Memory: 8 bytes and a bit per node for each thread.  Allocation
// failure throws std::bad_alloc (or calls the new-handler) before any
// thread starts.  A caller that may have to give up passes `stop`: every
// thread reads it before each node and ends once it is true; the counts
// are then incomplete, and the caller, who raised the flag, discards them.
template <typename Keep>
Triangle_Counts count_triangles_by_position_if(const Static_Graph& g, Keep&& keep, unsigned threads = 1,
                                               const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    const Node n = g.size();
    threads = listing_threads(g, threads);

    // Per thread: its marks and its own counts, summed at the end.
    std::vector<std::vector<std::uint64_t>> marks(threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    std::vector<Triangle_Counts> counts(threads, Triangle_Counts(n, 0));

    // Work is handed out in blocks of positions from a shared cursor: the
    // cost per node varies too much for a fixed split.
    constexpr Node block = 1024;
    detail::for_each_piece((std::uint64_t{n} + block - 1) / block, threads, [&](std::uint64_t piece, unsigned t) {
        const auto first = static_cast<Node>(piece * block);
        const auto last = static_cast<Node>(std::min<std::uint64_t>(std::uint64_t{first} + block, n));
        detail::list_triangles_from(g, first, last, marks[t], {}, [&keep](Node u, Node v, Node w, std::uint32_t,
                                                                          std::uint32_t) {
            return std::uint64_t{keep(u, v, w) ? 1u : 0u};
        }, counts[t], stop);
    });
    marks.clear();
    for (unsigned t = 1; t < threads; ++t) {
        for (Node p = 0; p < n; ++p)
            counts[0][p] += counts[t][p];
        Triangle_Counts().swap(counts[t]);
    }
    return std::move(counts[0]);
}

// The triangles at every position, all of them counted; as
// count_triangles_by_position_if otherwise.
inline Triangle_Counts count_triangles_by_position(const Static_Graph& g, unsigned threads = 1,
                                                   const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    return count_triangles_by_position_if(g, [](Node, Node, Node) { return true; }, threads, stop);
}

// Fills per_node[v] (n entries) with the triangles at node v and returns
// the number of triangles; `threads` and `stop` as for
// count_triangles_by_position.
inline std::uint64_t count_triangles(const Static_Graph& g, std::span<std::uint64_t> per_node, unsigned threads = 1,
                                     const std::atomic<bool>* stop = nullptr)
{
    const Triangle_Counts at = count_triangles_by_position(g, threads, stop);
    std::uint64_t corners = 0;
    for (Static_Graph::Node p = 0; p < g.size(); ++p) {
        per_node[g.node_at(p)] = at[p];
        corners += at[p];
    }
    return corners / 3;
}

}  // namespace gorvo

// The builder, and assign() written with it: every user of the model can
// build one.
#include <gorvo/static_graph_builder.h>

#endif
