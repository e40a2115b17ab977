// Triangles per edge on the compact Static_Graph, and the triangle listing
// with the edges each triangle is made of.
//
// Static_Graph (static_graph.h) stores every edge once, in the higher() list
// of its lower-ranked end.  Here every stored edge gets a number, its slot:
// the k-th entry of higher(p) has slot edge_offsets(g)[p] + k, so a caller
// keeps per-edge data (a count, a weight, a direction) in a flat array of
// edge_count() entries.  find_edge_slots() tells the slot of each of the
// caller's own edges, so that data can go in, and results come out, in the
// caller's order.
//
// count_edge_triangles() gives every edge the number of triangles it lies
// on, its "support" (what k-truss decompositions and edge clustering start
// from).  It runs the node count's listing (detail::list_triangles_from in
// static_graph.h, Latapy's compact forward): each triangle (u, v, w) is found
// once, at its lowest-ranked corner u, with v in higher(u) and w in both
// higher(u) and higher(v); the marks remember where in higher(u) each w sits,
// which gives the slot of the edge (u, w).  Cost: that of the node count,
// O(m^1.5) at worst; memory: 4 bytes and a bit per node for each thread.
//
// for_each_triangle() is that listing with a caller's event per triangle;
// the weighted and directed clustering coefficients of the Python package
// sum their terms there.  Blocks of positions are dealt to the shares in a
// fixed round (detail::run_on_threads), not taken from a shared cursor, so
// that what each share sums, and so a floating-point total, is the same
// from run to run.
#ifndef GORVO_EDGE_TRIANGLES_H
#define GORVO_EDGE_TRIANGLES_H

#include <gorvo/static_graph.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <gorvo/detail/parallel.h>

namespace gorvo {

// The slot of an edge the graph does not hold (a loop, an index out of range).
inline constexpr std::uint64_t no_slot = std::numeric_limits<std::uint64_t>::max();

// The first slot of each position's list, and edge_count() last: n + 1 entries.
inline std::vector<std::uint64_t> edge_offsets(const Static_Graph& g)
{
    std::vector<std::uint64_t> offsets(std::size_t{g.size()} + 1, 0);
    for (Static_Graph::Node p = 0; p < g.size(); ++p)
        offsets[p + 1] = offsets[p] + g.higher(p).size();
    return offsets;
}

// The slot of every edge edge_at(i), i in [0, edges), returns as a pair of
// node indices (either way round), in slots[i]; no_slot for a pair the graph
// does not hold.  edge_at is called twice per edge; if it gives other values
// the second time, the slot found is that of the second pair, or no_slot.
// Cost: O(n + m); memory: 12 bytes per node and 8 per edge.  `stop` as for
// for_each_triangle, read once per block of edges and before every node:
// once it is true the function returns, some slots left unfound.
template <typename Edge_At>
void find_edge_slots(const Static_Graph& g, std::span<const std::uint64_t> offsets, std::uint64_t edges,
                     Edge_At&& edge_at, std::span<std::uint64_t> slots, const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    const Node n = g.size();
    constexpr std::uint64_t block = 1 << 16;
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    auto lower_of = [&](std::uint64_t u, std::uint64_t v) -> std::uint64_t {
        if (u >= n || v >= n || u == v)
            return n;
        return std::min(g.rank(static_cast<Node>(u)), g.rank(static_cast<Node>(v)));
    };
    // The caller's edges grouped by their lower-ranked end (a counting sort).
    std::vector<std::uint64_t> first(std::size_t{n} + 2, 0);
    for (std::uint64_t i = 0; i < edges; ++i) {
        if (i % block == 0 && stopped())
            return;
        const auto [u, v] = edge_at(i);
        ++first[lower_of(u, v) + 1];
        slots[i] = no_slot;
    }
    for (Node p = 0; p <= n; ++p)
        first[p + 1] += first[p];
    std::vector<std::uint64_t> order(edges);
    {
        std::vector<std::uint64_t> next(first.begin(), first.end() - 1);
        for (std::uint64_t i = 0; i < edges; ++i) {
            if (i % block == 0 && stopped())
                return;
            const auto [u, v] = edge_at(i);
            const std::uint64_t p = lower_of(u, v);
            if (p < n && next[p] < first[p + 1])
                order[next[p]++] = i;
        }
        // Groups left short (the pairs changed) mark their unfilled tail.
        for (Node p = 0; p < n; ++p)
            std::fill(order.begin() + static_cast<std::ptrdiff_t>(next[p]),
                      order.begin() + static_cast<std::ptrdiff_t>(first[p + 1]), no_slot);
    }
    // Where each position sits in the list at hand; stale entries from
    // earlier lists fail the check against the list itself.
    std::vector<std::uint32_t> where(n, 0);
    for (Node p = 0; p < n; ++p) {
        if (stopped())
            return;
        const auto list = g.higher(p);
        for (std::uint32_t k = 0; k < list.size(); ++k)
            where[list[k]] = k;
        for (std::uint64_t j = first[p]; j < first[p + 1]; ++j) {
            const std::uint64_t i = order[j];
            if (i == no_slot)
                continue;
            const auto [u, v] = edge_at(i);
            if (u >= n || v >= n || u == v)
                continue;
            const Node ru = g.rank(static_cast<Node>(u));
            const Node rv = g.rank(static_cast<Node>(v));
            const Node q = std::max(ru, rv);
            const std::uint32_t k = where[q];
            if (std::min(ru, rv) == p && k < list.size() && list[k] == q)
                slots[i] = offsets[p] + k;
        }
    }
}

// Calls visit(t, u, v, w, uv, uw, vw) once for every triangle: t the share
// that found it (below s = listing_threads(g, threads)), u < v < w the
// positions of its corners in degree order (g.node_at gives the nodes), uv,
// uw, vw the slots of its edges.  Block b of 1024 positions goes to share
// b mod s (detail::run_on_threads), so what a share visits, and in which
// order, depends neither on the scheduling nor on whether its thread could
// start.  visit runs on
// several threads at once, never twice at once with the same t.
// Allocation failure throws std::bad_alloc before any thread starts.  A
// caller that may have to give up (an interrupted Python call) passes
// `stop`, read before every node: once it is true, the listing ends early.
template <typename Visit>
void for_each_triangle(const Static_Graph& g, std::span<const std::uint64_t> offsets, unsigned threads,
                       Visit&& visit, const std::atomic<bool>* stop = nullptr)
{
    using Node = Static_Graph::Node;
    const Node n = g.size();
    threads = listing_threads(g, threads);
    constexpr Node block = 1024;
    const std::uint64_t blocks = (std::uint64_t{n} + block - 1) / block;

    std::vector<std::vector<std::uint64_t>> marks(threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    std::vector<std::vector<std::uint32_t>> places(threads, std::vector<std::uint32_t>(n, 0));

    detail::run_on_threads(threads, [&](unsigned t) {
        const std::span<const std::uint32_t> at = places[t];
        for (std::uint64_t b = t; b < blocks; b += threads) {
            const auto first = static_cast<Node>(b * block);
            const auto last = static_cast<Node>(std::min<std::uint64_t>(first + std::uint64_t{block}, n));
            detail::list_triangles_from(g, first, last, marks[t], places[t],
                                        [&](Node u, Node v, Node w, std::uint32_t k, std::uint32_t j) {
                visit(t, u, v, w, offsets[u] + k, offsets[u] + at[w], offsets[v] + j);
            }, {}, stop);
        }
    });
}

// Fills per_slot (edge_count() entries) with the triangles each stored edge
// lies on and returns the number of triangles.  Uses up to `threads`
// threads; the counts do not depend on their number.  `stop` as for
// for_each_triangle (the counts are then incomplete).
inline std::uint64_t count_edge_triangles(const Static_Graph& g, std::span<const std::uint64_t> offsets,
                                          std::span<std::uint32_t> per_slot, unsigned threads = 1,
                                          const std::atomic<bool>* stop = nullptr)
{
    std::fill(per_slot.begin(), per_slot.end(), 0);
    threads = listing_threads(g, threads);
    std::vector<std::uint64_t> found(threads, 0);
    if (threads == 1) {
        for_each_triangle(g, offsets, 1, [&](unsigned, auto, auto, auto, std::uint64_t uv, std::uint64_t uw,
                                             std::uint64_t vw) {
            ++per_slot[uv];
            ++per_slot[uw];
            ++per_slot[vw];
            ++found[0];
        }, stop);
    } else {
        // An edge gains triangles from the lists of many nodes at once.
        auto add = [&](std::uint64_t slot) {
            std::atomic_ref<std::uint32_t>(per_slot[slot]).fetch_add(1, std::memory_order_relaxed);
        };
        for_each_triangle(g, offsets, threads, [&](unsigned t, auto, auto, auto, std::uint64_t uv, std::uint64_t uw,
                                                   std::uint64_t vw) {
            add(uv);
            add(uw);
            add(vw);
            ++found[t];
        }, stop);
    }
    std::uint64_t total = 0;
    for (const std::uint64_t f : found)
        total += f;
    return total;
}

}  // namespace gorvo

#endif
