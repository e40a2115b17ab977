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
// caller's hook.  It reads its lists through a policy, so that the disk
// graph (disk_graph.h) runs the same listing over lists from its files.  Cost: O(sum over edges (u, v) of v's list length),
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
#include <concepts>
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
    // The build's peak (static_graph_builder.h): 24 bytes per node and 4
    // per edge through the first two passes, 20 per node and 6 per edge
    // through the third and the buckets' sort.
    static constexpr std::uint64_t build_node_bytes = 24;
    static constexpr std::uint64_t build_bytes(std::uint64_t n, std::uint64_t m)
    {
        return std::max(build_node_bytes * n + 4 * m, node_bytes * n + 6 * m) + 8;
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
        degree_ = {};
        rank_ = {};
        node_ = {};
        offset_.assign(1, 0);
        higher_ = {};
    }

    Node size() const { return static_cast<Node>(degree_.size()); }
    std::uint64_t edge_count() const { return higher_.size(); }

    // Neighbours of `node`, loops and repeats not counted.
    std::uint32_t degree(Node node) const { return degree_[node]; }
    // Position of `node` in degree order, and the node at a position.
    Node rank(Node node) const { return rank_[node]; }
    Node node_at(Node position) const { return node_[position]; }

    // Positions of the neighbours of the node at `position` that come later
    // in degree order, in no particular order.
    std::span<const Node> higher(Node position) const
    {
        return {higher_.data() + offset_[position], higher_.data() + offset_[position + 1]};
    }

private:
    friend class Static_Graph_Builder;

    template <typename T>
    using Array = std::vector<T, Large_Page_Allocator<T>>;

    // Positions in degree-rank order (detail::rank_by_degree).
    void rank_by_degree()
    {
        rank_.resize(size());
        node_.resize(size());
        detail::rank_by_degree(degree_, [this](Node v, Node p) {
            rank_[v] = p;
            node_[p] = v;
        });
    }

    Array<std::uint32_t> degree_;                   // by node
    Array<Node> rank_;                              // by node
    Array<Node> node_;                              // by position
    Array<std::uint64_t> offset_ = Array<std::uint64_t>(1, 0);  // by position, n + 1
    detail::Raw_Array<Node> higher_;                // positions, grouped by the lower end
};

namespace detail {

// The lists a listing reads and the counts it adds to: a policy with
//
//   outer(u)       u's higher list, asked for u = first, first + 1, ... in
//                  turn, once each (so a policy may walk a buffer);
//   inner(v)       v's higher list, or an empty one where this listing does
//                  not reach v;
//   reaches(list)  whether any node of u's higher list has an inner list
//                  here (u is skipped when none has);
//   add(x, c)      c triangles more at corner x.
//
// Static_Graph's lists (Static_Lists) give both kinds from the graph; the
// disk graph (disk_graph.h) gives the outer lists from the chunk of its
// lists' file being read and the inner ones from the range held in memory,
// so that a pass finds the triangles whose middle corner lies in that range.
template <typename Lists>
concept Triangle_Lists = requires(Lists& lists, std::uint32_t node, std::span<const std::uint32_t> list) {
    { lists.outer(node) } -> std::convertible_to<std::span<const std::uint32_t>>;
    { lists.inner(node) } -> std::convertible_to<std::span<const std::uint32_t>>;
    { lists.reaches(list) } -> std::convertible_to<bool>;
    lists.add(node, std::uint64_t{1});
};

// Static_Graph's lists, every one reached, counted by position in
// `per_position` (n entries; none when the hook counts nothing).
struct Static_Lists {
    const Static_Graph& graph;
    std::span<std::uint64_t> per_position;

    std::span<const Static_Graph::Node> outer(Static_Graph::Node u) const { return graph.higher(u); }
    std::span<const Static_Graph::Node> inner(Static_Graph::Node v) const { return graph.higher(v); }
    static constexpr bool reaches(std::span<const Static_Graph::Node>) { return true; }
    void add(Static_Graph::Node x, std::uint64_t c) const { per_position[x] += c; }
};

// The compact-forward listing of the triangles whose lowest corner lies in
// [first, last).  For every triangle, u < v < w its corners in rank order
// (u's outer list holds v and w, v's inner list holds w), calls
//
//   hook(u, v, w, k, j)     k: the place of v in outer(u),
//                           j: the place of w in inner(v)
//
// once, on the calling thread, between the marking and the clearing of u's
// list.  The marks are one bit per node in `marked` (all clear, and left
// clear): n / 8 bytes stay in cache where a word per node would not.  If
// `places` is not empty (n entries), places[v] = k is written for every v
// of u's list before its hooks, so that a hook finds the place of w in
// outer(u) at places[w] (the slot of the edge (u, w)).
//
// A hook that returns a number says how many times its triangle counts (1,
// or 0 for one a filter leaves out); the listing then adds that number at
// all three corners through lists.add, keeping the sums at u and v in
// registers.  A hook returning void counts nothing.  A raised `stop` ends
// the listing before the next node.
template <Triangle_Lists Lists, typename Hook>
void list_triangles_from(Lists& lists, std::uint32_t first, std::uint32_t last, std::span<std::uint64_t> marked,
                         std::span<std::uint32_t> places, Hook&& hook, const std::atomic<bool>* stop = nullptr)
{
    using Node = std::uint32_t;
    constexpr bool counts = !std::is_void_v<std::invoke_result_t<Hook&, Node, Node, Node, std::uint32_t, std::uint32_t>>;
    for (Node u = first; u < last; ++u) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return;
        const std::span<const Node> higher_u = lists.outer(u);
        if (higher_u.size() < 2 || !lists.reaches(higher_u))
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
            const std::span<const Node> higher_v = lists.inner(v);
            const Node* const list = higher_v.data();
            std::uint64_t at_v = 0;
            for (const Node* at = list; at != list + higher_v.size(); ++at) {
                const Node w = *at;
                if ((marked[w / 64] >> (w % 64)) & 1) {
                    const auto j = static_cast<std::uint32_t>(at - list);
                    if constexpr (counts) {
                        const std::uint64_t c = hook(u, v, w, k, j);
                        at_v += c;
                        lists.add(w, c);
                    } else {
                        hook(u, v, w, k, j);
                    }
                }
            }
            if constexpr (counts) {
                lists.add(v, at_v);
                at_u += at_v;
            }
        }
        if constexpr (counts)
            lists.add(u, at_u);
        for (const Node v : higher_u)
            marked[v / 64] = 0;
    }
}

// The listing over Static_Graph's own lists, the positions [first, last)
// as lowest corners, counted into `per_position`.
template <typename Hook>
void list_triangles_from(const Static_Graph& g, Static_Graph::Node first, Static_Graph::Node last,
                         std::span<std::uint64_t> marked, std::span<std::uint32_t> places, Hook&& hook,
                         std::span<std::uint64_t> per_position = {}, const std::atomic<bool>* stop = nullptr)
{
    Static_Lists lists{g, per_position};
    list_triangles_from(lists, first, last, marked, places, std::forward<Hook>(hook), stop);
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
// time.  Memory: 8 bytes and a bit per node for each thread.  A
// `progress` (may be null) counts the blocks of positions done.  Allocation
// failure throws std::bad_alloc (or calls the new-handler) before any
// thread starts.  A caller that may have to give up passes `stop`: every
// thread reads it before each node and ends once it is true; the counts
// are then incomplete, and the caller, who raised the flag, discards them.
template <typename Keep>
Triangle_Counts count_triangles_by_position_if(const Static_Graph& g, Keep&& keep, unsigned threads = 1,
                                               const std::atomic<bool>* stop = nullptr,
                                               detail::Progress* progress = nullptr)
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
    const std::uint64_t blocks = (std::uint64_t{n} + block - 1) / block;
    if (progress != nullptr)
        progress->start(blocks);
    detail::for_each_piece(blocks, threads, [&](std::uint64_t piece, unsigned t) {
        const auto first = static_cast<Node>(piece * block);
        const auto last = static_cast<Node>(std::min<std::uint64_t>(std::uint64_t{first} + block, n));
        detail::list_triangles_from(g, first, last, marks[t], {}, [&keep](Node u, Node v, Node w, std::uint32_t,
                                                                          std::uint32_t) {
            return std::uint64_t{keep(u, v, w) ? 1u : 0u};
        }, counts[t], stop);
        if (progress != nullptr)
            progress->add(1);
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
                                                   const std::atomic<bool>* stop = nullptr,
                                                   detail::Progress* progress = nullptr)
{
    using Node = Static_Graph::Node;
    return count_triangles_by_position_if(g, [](Node, Node, Node) { return true; }, threads, stop, progress);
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
