/*
 * Computes clustering, transitivity, square clustering and per-edge triangle counts.
 * build_cluster_graph comes first for all but edge_triangles, which takes a simple graph directly:
 * it keeps the successor lists and makes an undirected simple graph whose edges are numbered by
 * slot. The per-edge arrays share that numbering, and the triangle listing hands the same slots to
 * its callbacks. Threads add into tables of their own, merged at the end, or write separate ranges
 * of nodes. The functions for one node then divide these totals. A stopped run leaves its results
 * incomplete, so the flag must be looked at before they are used.
 */
#include "measures.h"

#include <gorvo/threads.h>
#include <gorvo/edge_triangles.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace borvelin::python {

namespace {

using gorvo::Static_Graph;

// A null pointer means that the work cannot be stopped. Relaxed order is enough here, as the flag
// is only a request to give up and no other data is read on the strength of it.
bool stopped(Stop stop)
{
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// networkx's term at one corner of a triangle: the cube root of the product
// of the scaled weights of the two sides at the corner, a and b, and of the
// side opposite, c.  A directed graph's code multiplies (a * b) * c; an
// undirected graph's (a * c) * b or (b * c) * a, by the order in which a
// Python set gives the two other corners.  The orders differ beyond the
// last bits only where a partial product leaves the normal range (an
// underflow to 0, an overflow to inf); where the two undirected orders
// differ so, the product of the roots is taken, which neither underflows
// nor overflows on the way.
inline double corner_root(double a, double b, double c, bool directed)
{
    if (directed)
        return std::cbrt((a * b) * c);
    // With a = c = 1e-200 and b = 1e200, a * c underflows and this order gives 0, while the other
    // gives the root of 1e-200; the product of the roots agrees with the latter. The comparison
    // below is exact, so a difference in the last bits takes that way too, at no more than a
    // rounding's cost. Two NaNs compare unequal and need their own test.
    const double one = std::cbrt((a * c) * b);
    const double other = std::cbrt((b * c) * a);
    if (one == other || (std::isnan(one) && std::isnan(other)))
        return one;
    return std::cbrt(a) * std::cbrt(b) * std::cbrt(c);
}

// The sum of corner_root over one arc of each side (a, b at the corner).
inline double corner_term(const double* a, int na, const double* b, int nb, const double* c, int nc, bool directed)
{
    // An undirected side has one arc, so there is one term; a directed triangle with arcs both
    // ways on all three sides has 2 * 2 * 2 = 8.
    double term = 0;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
            for (int k = 0; k < nc; ++k)
                term += corner_root(a[i], b[j], c[k], directed);
    return term;
}

}  // namespace

// Zero asks for as many threads as there are usable CPUs.
unsigned thread_count(unsigned asked)
{
    return asked == 0 ? gorvo::usable_cpus() : asked;
}

bool worth_watching(const Static_Graph& g)
{
    // The listing's cost grows with the squares of the lists of higher
    // neighbours; square clustering's with the degrees' squares.
    std::uint64_t work = 0;
    // The first factor is widened so that the square is formed in 64 bits. One node of degree 4096
    // reaches the limit of 2^24 by itself.
    for (Node p = 0; p < g.size(); ++p)
        work += std::uint64_t{g.degree(p)} * g.degree(p);
    return work >= (std::uint64_t{1} << 24) || g.edge_count() >= (1 << 20);
}

// Takes over the lists and fills g, returning false if stopped on the way; g is then only partly
// built and must not be used.
bool build_cluster_graph(Cluster_Graph& g, Adjacency_Lists&& lists, bool directed, bool weighted, Stop stop)
{
    g.directed = directed;
    g.weighted = weighted;
    // The size and the largest weight are read before the lists are moved from.
    g.n = lists.size();
    g.max_weight = lists.max_weight;
    g.out = std::move(lists);
    const Node n = g.n;
    if (directed) {
        // Predecessors: the successor lists turned round.
        g.in_offset.assign(std::size_t{n} + 1, 0);
        // A counting sort: the degrees are counted one place up, so that the running sum turns
        // them into starts. Arcs 0->2 and 1->2 on three nodes give offsets 0, 0, 0, 2 and the list
        // 0, 1. Each list comes out in ascending order because the sources are visited so.
        for (const Node v : g.out.target)
            ++g.in_offset[v + 1];
        for (Node v = 0; v < n; ++v)
            g.in_offset[v + 1] += g.in_offset[v];
        g.in.resize(g.out.target.size());
        // A copy of the starts serves as write positions, since in_offset itself must keep its
        // values.
        std::vector<std::uint64_t> next(g.in_offset.begin(), g.in_offset.end() - 1);
        for (Node u = 0; u < n; ++u)
            for (const Node* v = g.out_begin(u); v != g.out_end(u); ++v)
                g.in[next[*v]++] = u;
    }
    // The simple graph: undirected edges from their lower-numbered end,
    // arcs both ways (a pair of opposite arcs is one edge).
    std::vector<std::uint64_t> entry;  // the successor entry of each edge given
    std::vector<Node> source;
    // An undirected edge stands in the lists of both its ends and is taken once; the test against
    // u also leaves out undirected loops. A directed loop gets through and is passed over when the
    // slots are read.
    for (Node u = 0; u < n; ++u)
        for (std::uint64_t e = g.out.offset[u]; e < g.out.offset[u + 1]; ++e)
            if (directed || g.out.target[e] > u) {
                entry.push_back(e);
                source.push_back(u);
            }
    // The graph and the slot search both number the edges by this function, so slots[i] below
    // belongs to entry[i].
    auto edge_at = [&](std::uint64_t i) {
        return std::pair<std::uint64_t, std::uint64_t>{source[i], g.out.target[entry[i]]};
    };
    const auto status = g.simple.assign(n, entry.size(), edge_at, gorvo::Repeats::drop, stop);
    if (status.fault == gorvo::Static_Graph_Status::stopped)
        return false;
    if (!status)
        throw std::logic_error("the lists do not make a graph");
    // The edge from position p to its k-th higher neighbour has slot offsets[p] + k.
    g.offsets = gorvo::edge_offsets(g.simple);
    const std::uint64_t m = g.simple.edge_count();
    if (!directed && !weighted) {
        g.arcs.assign(m, 1);  // no per-edge data to place
        return true;
    }
    std::vector<std::uint64_t> slots(entry.size());
    gorvo::find_edge_slots(g.simple, g.offsets, entry.size(), edge_at, slots, stop);
    // After a stop the slots may be unfinished, and they are used as indices below.
    if (stopped(stop))
        return false;
    // Starts at 0 because the two arcs of an opposite pair reach the same slot one after the other
    // and are joined by |=.
    g.arcs.assign(m, 0);
    if (weighted) {
        g.weight_up.assign(m, 0);
        if (directed)
            g.weight_down.assign(m, 0);
    }
    for (std::uint64_t i = 0; i < entry.size(); ++i) {
        const std::uint64_t s = slots[i];
        if (s == gorvo::no_slot)
            continue;
        const auto [u, v] = edge_at(i);
        // Bit 1 stands for the arc from the lower rank to the higher, bit 2 for the one back. An
        // arc from rank 5 to rank 2 sets 2 and fills weight_down; its opposite then makes the
        // value 3. An undirected edge must always count as up, since weight_down has no entries
        // for it.
        const bool up = !directed || g.simple.rank(static_cast<Node>(u)) < g.simple.rank(static_cast<Node>(v));
        g.arcs[s] |= up ? 1 : 2;
        if (weighted)
            (up ? g.weight_up : g.weight_down)[s] = g.out.weight[entry[i]] / g.max_weight;
    }
    return !stopped(stop);
}

// Gathers, for each node, its triangles' terms: sums of cube roots when weighted, whole counts
// otherwise. For a directed graph it also counts the neighbours joined by arcs both ways.
Clustering_Terms clustering_terms(const Cluster_Graph& g, unsigned threads, Stop stop)
{
    const Static_Graph& s = g.simple;
    const Node n = g.n;
    // The thread count must be settled before the tables are made, as the listing's thread number
    // indexes them.
    threads = gorvo::listing_threads(s, threads);
    Clustering_Terms terms;
    if (g.weighted) {
        std::vector<std::vector<double>> sums(threads, std::vector<double>(n, 0.0));
        // The weights of the arcs of one side of a triangle.
        auto arc_weights = [&](std::uint64_t slot, double out[2]) {
            int k = 0;
            if (!g.directed) {
                out[k++] = g.weight_up[slot];
                return k;
            }
            if (g.arcs[slot] & 1)
                out[k++] = g.weight_up[slot];
            if (g.arcs[slot] & 2)
                out[k++] = g.weight_down[slot];
            return k;
        };
        gorvo::for_each_triangle(s, g.offsets, threads,
                                 [&](unsigned t, Node u, Node v, Node w, std::uint64_t uv, std::uint64_t uw,
                                     std::uint64_t vw) {
            double a[2], b[2], c[2];
            const int na = arc_weights(uv, a), nb = arc_weights(uw, b), nc = arc_weights(vw, c);
            // One product per choice of arcs serves all three corners while
            // every partial product stays in the normal range: then the
            // orders differ in the last bits only.
            double term = 0;
            // isnormal is false for 0, subnormals, infinities and NaN, so a single zero weight is
            // enough to send the triangle to the slower corner-by-corner sum.
            bool normal = true;
            for (int i = 0; i < na; ++i)
                for (int j = 0; j < nb; ++j)
                    for (int k = 0; k < nc; ++k) {
                        const double ab = a[i] * b[j];
                        const double abc = ab * c[k];
                        normal = normal && std::isnormal(ab) && std::isnormal(abc);
                        term += std::cbrt(abc);
                    }
            auto& sum = sums[t];
            if (normal) [[likely]] {
                sum[s.node_at(u)] += term;
                sum[s.node_at(v)] += term;
                sum[s.node_at(w)] += term;
                return;
            }
            // Each call passes the two sides that meet at the corner first and the opposite side
            // last: uv and uw at u, uv and vw at v, uw and vw at w.
            sum[s.node_at(u)] += corner_term(a, na, b, nb, c, nc, g.directed);
            sum[s.node_at(v)] += corner_term(a, na, c, nc, b, nb, g.directed);
            sum[s.node_at(w)] += corner_term(b, nb, c, nc, a, na, g.directed);
        }, stop);
        terms.sum.assign(n, 0.0);
        for (const auto& part : sums)
            for (Node x = 0; x < n; ++x)
                terms.sum[x] += part[x];
    } else {
        std::vector<std::vector<std::uint64_t>> counts(threads, std::vector<std::uint64_t>(n, 0));
        // A side with arcs both ways can be chosen in two ways. A triangle with one such side
        // counts 2, one with three counts 8, and an undirected one counts 1 because its arcs value
        // is never 3.
        auto arcs_of = [&](std::uint64_t slot) -> std::uint64_t { return g.arcs[slot] == 3 ? 2 : 1; };
        gorvo::for_each_triangle(s, g.offsets, threads,
                                 [&](unsigned t, Node u, Node v, Node w, std::uint64_t uv, std::uint64_t uw,
                                     std::uint64_t vw) {
            const std::uint64_t term = arcs_of(uv) * arcs_of(uw) * arcs_of(vw);
            auto& count = counts[t];
            count[s.node_at(u)] += term;
            count[s.node_at(v)] += term;
            count[s.node_at(w)] += term;
        }, stop);
        terms.count.assign(n, 0);
        for (const auto& part : counts)
            for (Node x = 0; x < n; ++x)
                terms.count[x] += part[x];
    }
    if (g.directed) {
        terms.reciprocal.assign(n, 0);
        for (Node p = 0; p < n; ++p) {
            // Going through the higher neighbours only meets each edge once; it is then credited
            // to both ends.
            const auto list = s.higher(p);
            for (std::uint32_t k = 0; k < list.size(); ++k)
                if (g.arcs[g.offsets[p] + k] == 3) {
                    ++terms.reciprocal[s.node_at(p)];
                    ++terms.reciprocal[s.node_at(list[k])];
                }
        }
    }
    return terms;
}

// For the cycle 0->1->2->0 each node has count 1 and total degree 2, so t = 2, pairs = (2 * 1 - 0)
// * 2 = 4 and the value is 0.5. With all arcs both ways the count is 8, the degree 4 and
// reciprocal 2, giving 16 / ((12 - 4) * 2) = 1. At degree 0 the subtraction wraps round, but the
// product with 0 is still 0.
Coefficient clustering_at(const Cluster_Graph& g, const Clustering_Terms& terms, Node v)
{
    // networkx tests its doubled term against 0 (a NaN is not 0) and
    // divides it by the node's pairs.
    double t, pairs;
    if (g.weighted)
        t = 2 * terms.sum[v];
    else
        t = static_cast<double>(2 * terms.count[v]);
    if (g.directed) {
        const std::uint64_t dt = g.out_degree(v) + g.in_degree(v);
        pairs = static_cast<double>((dt * (dt - 1) - 2 * terms.reciprocal[v]) * 2);
    } else {
        const std::uint64_t d = g.out_degree(v);
        pairs = static_cast<double>(d * (d - 1));
    }
    // Tested before dividing: a node with too few neighbours for a triangle has t = 0 and may have
    // pairs = 0 as well.
    if (t == 0)
        return {true, 0};
    return {false, t / pairs};
}

// Returns the transitive triples (x->y, x->z and y->z) and the ordered pairs of successors,
// undivided. The arcs 0->1, 0->2 and 1->2 give one triple and 2 * 1 + 1 * 0 = 2 pairs; a plain
// three-cycle gives no triple.
std::pair<std::uint64_t, std::uint64_t> directed_transitivity_terms(const Cluster_Graph& g, unsigned threads,
                                                                     Stop stop)
{
    const Static_Graph& s = g.simple;
    threads = gorvo::listing_threads(s, threads);
    std::vector<std::uint64_t> found(threads, 0);
    gorvo::for_each_triangle(s, g.offsets, threads,
                             [&](unsigned t, Node, Node, Node, std::uint64_t uv, std::uint64_t uw, std::uint64_t vw) {
        // a[x][y]: an arc from corner x to corner y (corners u, v, w).
        const std::uint8_t e[3] = {g.arcs[uv], g.arcs[uw], g.arcs[vw]};
        const bool a[3][3] = {{false, (e[0] & 1) != 0, (e[1] & 1) != 0},
                              {(e[0] & 2) != 0, false, (e[2] & 1) != 0},
                              {(e[1] & 2) != 0, (e[2] & 2) != 0, false}};
        // The six ways to give the corners the parts x, y, z. At most one fits a triangle without
        // opposite arcs, and all six fit one with arcs both ways on every side.
        static constexpr int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        std::uint64_t here = 0;
        for (const auto& o : order)
            here += a[o[0]][o[1]] && a[o[0]][o[2]] && a[o[1]][o[2]];
        found[t] += here;
    }, stop);
    std::uint64_t triples = 0, pairs = 0;
    for (const std::uint64_t f : found)
        triples += f;
    // Subtracts 1 only from a degree above 0, so the unsigned difference does not wrap.
    for (Node v = 0; v < g.n; ++v)
        pairs += g.out_degree(v) * (g.out_degree(v) - (g.out_degree(v) > 0));
    return {triples, pairs};
}

// Counts, for each node v, the squares through it and the potential ones, over all pairs of its
// successors at once instead of pair by pair. In the cycle 0-1-2-3 node 0 has the successors 1 and
// 3: uw_degrees is 2 + 2 = 4, p(2) = 2 gives one square, and the potential is 4 - 2 - 0 - 1 = 1,
// so the coefficient is 1.
Square_Terms square_terms(const Cluster_Graph& g, unsigned threads, Stop stop)
{
    const Node n = g.n;
    constexpr Node block = 512;
    // Rounded up: 5000 nodes make 10 blocks and allow at most 5 threads. The inner max keeps the
    // upper bound at 1 for graphs of fewer than two blocks.
    const std::uint64_t pieces = (std::uint64_t{n} + block - 1) / block;
    // At least two blocks per thread: each thread clears n-sized tables.
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, std::max<std::uint64_t>(1, pieces / 2)));
    Square_Terms terms{std::vector<std::uint64_t>(n, 0), std::vector<std::int64_t>(n, 0)};
    std::vector<std::vector<std::uint32_t>> common(threads, std::vector<std::uint32_t>(n, 0));
    std::vector<std::vector<std::uint32_t>> stamp(threads, std::vector<std::uint32_t>(n, 0));
    std::vector<std::vector<Node>> touched(threads);
    gorvo::for_each_piece(pieces, threads, [&](std::uint64_t piece, unsigned t) {
        if (stopped(stop))
            return;
        auto& p = common[t];
        auto& in_set = stamp[t];
        auto& seen = touched[t];
        const auto first = static_cast<Node>(piece * block);
        const auto last = static_cast<Node>(std::min<std::uint64_t>((piece + 1) * block, n));
        for (Node v = first; v < last; ++v) {
            const std::uint64_t dv = g.out_degree(v);
            // A node costs up to the squares of the degrees around it.
            if (dv < 2 || stopped(stop))
                continue;
            // Differs for each v and is never 0, the tables' starting value, so marks left by
            // earlier nodes do not match and in_set needs no clearing.
            const std::uint32_t mark = v + 1;
            std::uint64_t uw_degrees = 0, triangles = 0, squares = 0;
            // The candidates x: N(v) and its successors.
            for (const Node* u = g.out_begin(v); u != g.out_end(v); ++u) {
                in_set[*u] = mark;
                // Each successor u stands in dv - 1 of the pairs, so its degree counts that often.
                uw_degrees += g.out_degree(*u) * (dv - 1);
                for (const Node* x = g.out_begin(*u); x != g.out_end(*u); ++x)
                    in_set[*x] = mark;
            }
            // p(x) = |N(v) & N(x)|: x is a predecessor of that many of N(v).
            for (const Node* y = g.out_begin(v); y != g.out_end(v); ++y)
                for (const Node* x = g.in_begin(*y); x != g.in_end(*y); ++x)
                    if (p[*x]++ == 0)
                        seen.push_back(*x);
            // Has to come before the loop below, which sets p back to 0 for the next node.
            for (const Node* u = g.out_begin(v); u != g.out_end(v); ++u)
                triangles += p[*u];
            for (const Node x : seen) {
                // v shares all its successors with itself and is no fourth corner. p(x) common
                // neighbours make p * (p - 1) ordered pairs, halved after the loop.
                if (x != v && in_set[x] == mark)
                    squares += std::uint64_t{p[x]} * (p[x] - 1);
                p[x] = 0;
            }
            seen.clear();
            squares /= 2;
            terms.squares[v] = squares;
            // Signed, since the result can fall below 0: with only the arcs v->u and v->w,
            // uw_degrees is 0 and the potential is -2.
            terms.potential[v] = static_cast<std::int64_t>(uw_degrees) - static_cast<std::int64_t>(dv * (dv - 1)) -
                                 static_cast<std::int64_t>(triangles) - static_cast<std::int64_t>(squares);
        }
    });
    return terms;
}

// Nodes with fewer than two successors were skipped by square_terms and still hold zeros. The test
// on the potential also keeps the division from a zero or negative divisor.
Coefficient square_clustering_at(const Cluster_Graph& g, const Square_Terms& terms, Node v)
{
    if (g.out_degree(v) < 2 || terms.potential[v] <= 0)
        return {true, 0};
    return {false, static_cast<double>(terms.squares[v]) / static_cast<double>(terms.potential[v])};
}

// Counts the triangles on each edge once and keeps them in g for later calls. The field is set
// only after a full count, so a stopped call leaves it empty and the next one starts again.
bool edge_support(Cluster_Graph& g, unsigned threads, Stop stop)
{
    if (g.support)
        return true;
    std::vector<std::uint32_t> per_slot(g.simple.edge_count());
    gorvo::count_edge_triangles(g.simple, g.offsets, per_slot, threads, stop);
    if (stopped(stop))
        return false;
    g.support = std::move(per_slot);
    return true;
}

// Needs a successful edge_support first, since it reads the stored counts without a test. Node v's
// counts lie in counts[first[v]] up to first[v + 1], sorted so that equal ones are adjacent. For a
// triangle 0-1-2 with a further edge 0-3, node 0 gets 0, 1, 1.
Edge_Counts generalized_degrees(const Cluster_Graph& g)
{
    const Static_Graph& s = g.simple;
    const std::vector<std::uint32_t>& support = *g.support;
    Edge_Counts result{std::vector<std::uint64_t>(std::size_t{g.n} + 1, 0),
                       std::vector<std::uint32_t>(2 * s.edge_count())};
    auto& first = result.first;
    auto& counts = result.counts;
    for (Node v = 0; v < g.n; ++v)
        first[v + 1] = first[v] + s.degree(v);
    std::vector<std::uint64_t> next(first.begin(), first.end() - 1);
    for (Node p = 0; p < g.n; ++p) {
        const auto list = s.higher(p);
        for (std::uint32_t k = 0; k < list.size(); ++k) {
            const std::uint32_t c = support[g.offsets[p] + k];
            // Each edge's count is written at both ends, which is why the array has twice as many
            // places as there are edges.
            counts[next[s.node_at(p)]++] = c;
            counts[next[s.node_at(list[k])]++] = c;
        }
    }
    for (Node v = 0; v < g.n; ++v)
        std::sort(counts.begin() + static_cast<std::ptrdiff_t>(first[v]),
                  counts.begin() + static_cast<std::ptrdiff_t>(first[v + 1]));
    return result;
}

// Returns three nodes in a row for each triangle, the corners ordered by id, or by node number
// when id is empty. With ids 30, 10, 20 for nodes 0, 1, 2 the triple is 1, 2, 0.
std::vector<Node> triangle_list(const Cluster_Graph& g, const std::vector<std::uint64_t>& id,
                                const std::vector<bool>& wanted, unsigned threads, Stop stop)
{
    const Static_Graph& s = g.simple;
    threads = gorvo::listing_threads(s, threads);
    std::vector<std::vector<Node>> found(threads);
    gorvo::for_each_triangle(s, g.offsets, threads,
                             [&](unsigned t, Node u, Node v, Node w, std::uint64_t, std::uint64_t, std::uint64_t) {
        Node c[3] = {s.node_at(u), s.node_at(v), s.node_at(w)};
        // An empty wanted keeps every triangle; otherwise one wanted corner is enough.
        if (!wanted.empty() && !wanted[c[0]] && !wanted[c[1]] && !wanted[c[2]])
            return;
        if (id.empty())
            std::sort(c, c + 3);
        else
            std::sort(c, c + 3, [&](Node a, Node b) { return id[a] < id[b]; });
        found[t].insert(found[t].end(), c, c + 3);
    }, stop);
    std::vector<Node> all;
    for (auto& part : found) {
        all.insert(all.end(), part.begin(), part.end());
        // Frees each thread's list as soon as it is copied, so the whole result is not held twice
        // until the end.
        part = {};
    }
    return all;
}

// ends holds the asked edges as flat pairs, so edge i is ends[2 * i] and ends[2 * i + 1], and
// result[i] is its triangle count. changed reports whether an asked edge was not found in the
// graph.
std::vector<std::uint32_t> edge_triangles(const Static_Graph& s, std::span<const std::uint64_t> ends,
                                          unsigned threads, Stop stop, bool& changed)
{
    const std::uint64_t count = ends.size() / 2;
    std::vector<std::uint32_t> result(count);
    const auto offsets = gorvo::edge_offsets(s);
    std::vector<std::uint32_t> per_slot(s.edge_count());
    gorvo::count_edge_triangles(s, offsets, per_slot, threads, stop);
    if (stopped(stop))
        return result;
    std::vector<std::uint64_t> slots(count);
    auto edge_at = [&](std::uint64_t i) { return std::pair{ends[2 * i], ends[2 * i + 1]}; };
    gorvo::find_edge_slots(s, offsets, count, edge_at, slots, stop);
    if (stopped(stop))
        return result;
    // Written only when both passes have finished; after a stop the caller's own value stands.
    changed = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Three cases: an edge of the graph takes its count, a loop on an existing node lies in no
        // triangle, and a pair that is neither sets changed and keeps its 0.
        if (slots[i] != gorvo::no_slot)
            result[i] = per_slot[slots[i]];
        else if (ends[2 * i] == ends[2 * i + 1] && ends[2 * i] < s.size())
            result[i] = 0;  // a loop, dropped from the graph
        else
            changed = true;
    }
    return result;
}

}  // namespace borvelin::python
