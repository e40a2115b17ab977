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
// Two ways in.  Static_Graph_Builder takes the edges in blocks of index
// pairs, in three passes over the same edges (degrees; how many edges each
// node keeps; placement), from any number of threads at once and in any
// order, so that a reader can stream a file three times instead of holding
// its edge list: the build then needs the 4 bytes per edge of the result,
// 24 bytes per node and nothing per edge besides.  Every pass is linear;
// the ranking is a counting sort, and the repeats are found list by list.
// assign() takes the edges from the caller through an accessor and feeds
// them to the builder.  Both check the edges and report the first fault in
// their result rather than ending the process, so a caller that must
// survive bad input (a Python extension, for one) can raise instead.  Loops
// and repeated edges are faults, or are dropped silently when the caller
// asks for that.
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

#include <gorvo/detail/parallel.h>
#include <gorvo/detail/prefetch.h>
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
struct Static_Graph_Status {
    enum Fault { none, too_many_nodes, index_out_of_range, loop, repeated_edge, edges_changed };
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

    // Replaces the graph with `nodes` nodes and the `edges` edges that
    // edge_at(i), for i in [0, edges), returns as a pair of 64-bit indices.
    // edge_at is called three times per edge and should give the same
    // values each time.  On a fault the graph is left empty.  Allocation
    // failure throws std::bad_alloc (or calls the new-handler).
    template <typename Edge_At>
    Static_Graph_Status assign(std::uint64_t nodes, std::uint64_t edges, Edge_At&& edge_at, Repeats repeats);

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

// Builds a Static_Graph from the same edges given three times, as blocks of
// index pairs (source, target, source, target, ...):
//
//   Static_Graph_Builder build(graph, n);
//   pass 1: build.count_degrees(block) for every block;  build.rank();
//   pass 2: build.count_kept(block) for every block;     build.reserve();
//   pass 3: build.place(block) for every block;          build.finish(...)
//
// Within a pass the blocks may come in any order and from several threads
// at once; between passes the caller waits for all of them.  Indices at or
// above n and edges that differ between the passes never cause an access
// out of bounds: they are found and reported by finish() as edges_changed
// (a reader checks its indices itself, to report them its own way).  The
// graph is left empty until finish() succeeds.
class Static_Graph_Builder {
public:
    using Node = Static_Graph::Node;

    // `nodes` is at most Static_Graph::max_nodes; `threads` is how many
    // threads will feed blocks at once (with one, the counts need no
    // atomic operations).
    Static_Graph_Builder(Static_Graph& graph, Node nodes, unsigned threads = 1)
        : g_(graph), n_(nodes), shared_(threads > 1)
    {
        g_.clear();
        g_._degree.assign(n_, 0);
    }

    // Pass 1.  Loops are left out of the degrees and remembered.
    void count_degrees(const std::uint32_t* pairs, std::size_t count)
    {
        std::uint64_t ends = 0;
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            // The counters lie anywhere: all of a batch's are requested
            // before any is used, so that the misses overlap.
            for (std::size_t k = first; k < last; ++k)
                if (pairs[2 * k] < n_ && pairs[2 * k + 1] < n_) {
                    detail::prefetch_for_write(&g_._degree[pairs[2 * k]]);
                    detail::prefetch_for_write(&g_._degree[pairs[2 * k + 1]]);
                }
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (u >= n_ || v >= n_) {
                    changed_.store(true, std::memory_order_relaxed);
                    continue;
                }
                ends += mix(u) + mix(v);
                if (u == v) {
                    loop_.store(true, std::memory_order_relaxed);
                    loop_node_.store(u, std::memory_order_relaxed);
                    continue;
                }
                // A degree can pass 2^32 - 1 only through repeated edges.
                if (increment(g_._degree[u]) == max_count || increment(g_._degree[v]) == max_count)
                    overflow_.store(true, std::memory_order_relaxed);
            }
        }
        ends_[0].fetch_add(ends, std::memory_order_relaxed);
    }

    // Pass 1 for a reader that meets the indices without their pairs
    // (pieces of a text read on their own): adds `sign`, 1 or -1, to the
    // degree of every index, so that indices counted in excess can be
    // taken back.  A loop then counts twice at its node; count_kept finds
    // it.
    void count_ends(const std::uint32_t* ends, std::size_t count, int sign)
    {
        const auto step = static_cast<std::uint32_t>(sign);
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (k % batch == 0)
                for (std::size_t j = k; j < std::min(count, k + batch); ++j)
                    if (ends[j] < n_)
                        detail::prefetch_for_write(&g_._degree[ends[j]]);
            if (ends[k] >= n_) {
                changed_.store(true, std::memory_order_relaxed);
                continue;
            }
            sum += mix(ends[k]);
            std::uint32_t& degree = g_._degree[ends[k]];
            const std::uint32_t before =
                shared_ ? std::atomic_ref<std::uint32_t>(degree).fetch_add(step, std::memory_order_relaxed)
                        : std::exchange(degree, degree + step);
            if (before == max_count && sign > 0)
                overflow_.store(true, std::memory_order_relaxed);
        }
        ends_[0].fetch_add(sign > 0 ? sum : 0 - sum, std::memory_order_relaxed);
    }

    // Whether a pass met a loop so far, and one of the looping nodes.
    bool has_loop() const { return loop_.load(); }
    Node loop_node() const { return loop_node_.load(); }

    // After pass 1: the ranks.
    void rank()
    {
        g_.rank_by_degree();
        kept_.assign(n_, 0);
    }

    // Pass 2: how many edges each position keeps.
    void count_kept(const std::uint32_t* pairs, std::size_t count)
    {
        std::uint64_t ends = 0;
        Node lower[batch];
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            prefetch_ranks(pairs, first, last);
            std::size_t held = 0;
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (u >= n_ || v >= n_) {
                    changed_.store(true, std::memory_order_relaxed);
                    continue;
                }
                ends += mix(u) + mix(v);
                if (u == v) {
                    loop_.store(true, std::memory_order_relaxed);
                    loop_node_.store(u, std::memory_order_relaxed);
                    continue;
                }
                lower[held] = std::min(g_._rank[u], g_._rank[v]);
                detail::prefetch_for_write(&kept_[lower[held]]);
                ++held;
            }
            for (std::size_t k = 0; k < held; ++k)
                increment(kept_[lower[k]]);
        }
        ends_[1].fetch_add(ends, std::memory_order_relaxed);
    }

    // After pass 2: the lists' places; the counts are reset to serve as
    // each list's fill in pass 3.
    void reserve()
    {
        g_._offset.assign(std::size_t{n_} + 1, 0);
        for (Node p = 0; p < n_; ++p) {
            g_._offset[p + 1] = g_._offset[p] + kept_[p];
            kept_[p] = 0;
        }
        g_._higher = detail::Raw_Array<Node>(g_._offset[n_]);
    }

    // Pass 3: every edge into its list.
    void place(const std::uint32_t* pairs, std::size_t count)
    {
        const auto& rank = g_._rank;
        const auto& offset = g_._offset;
        std::uint64_t ends = 0;
        Node lower[batch];
        Node higher[batch];
        std::uint64_t at[batch];
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            prefetch_ranks(pairs, first, last);
            std::size_t held = 0;
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (u >= n_ || v >= n_) {
                    changed_.store(true, std::memory_order_relaxed);
                    continue;
                }
                ends += mix(u) + mix(v);
                if (u == v)
                    continue;
                lower[held] = std::min(rank[u], rank[v]);
                higher[held] = std::max(rank[u], rank[v]);
                detail::prefetch_for_write(&kept_[lower[held]]);
                detail::prefetch(&offset[lower[held]]);
                ++held;
            }
            std::size_t placed = 0;
            for (std::size_t k = 0; k < held; ++k) {
                const Node p = lower[k];
                const std::uint32_t slot = increment(kept_[p]);
                if (slot >= offset[p + 1] - offset[p]) {
                    changed_.store(true, std::memory_order_relaxed);
                    continue;
                }
                at[placed] = offset[p] + slot;
                higher[placed] = higher[k];
                detail::prefetch_for_write(&g_._higher[at[placed]]);
                ++placed;
            }
            for (std::size_t k = 0; k < placed; ++k)
                g_._higher[at[k]] = higher[k];
        }
        ends_[2].fetch_add(ends, std::memory_order_relaxed);
    }

    // After pass 3: the first fault, if any (a loop, an edge that changed
    // between the passes, a repeated edge), else the graph is complete.
    // Looks for repeats on up to `threads` threads.
    Static_Graph_Status finish(Repeats repeats, unsigned threads = 1)
    {
        Static_Graph_Status status;
        if (changed_.load() || ends_[0].load() != ends_[1].load() || ends_[1].load() != ends_[2].load())
            status = {Static_Graph_Status::edges_changed, 0, 0, 0};
        else if (loop_.load() && repeats == Repeats::reject)
            status = {Static_Graph_Status::loop, 0, loop_node_.load(), loop_node_.load()};
        else if (overflow_.load() && repeats == Repeats::reject)
            status = {Static_Graph_Status::repeated_edge, 0, 0, 0};
        else {
            for (Node p = 0; p < n_; ++p)
                if (kept_[p] != g_._offset[p + 1] - g_._offset[p]) {
                    status = {Static_Graph_Status::edges_changed, 0, 0, 0};
                    break;
                }
        }
        kept_ = {};
        if (status && repeats == Repeats::reject)
            status = find_repeats(threads);
        else if (status)
            drop_repeats();
        if (!status)
            g_.clear();
        return status;
    }

private:
    static constexpr std::uint32_t max_count = std::numeric_limits<std::uint32_t>::max();

    // A node index spread over 64 bits (the finaliser of splitmix64): the
    // sum of these over every end of every edge is the passes' fingerprint
    // of their edges.  Passes that agree in it have the same ends, so the
    // degrees of the first fit the lists of the last.
    static std::uint64_t mix(std::uint32_t node)
    {
        std::uint64_t z = node + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Edges per batch of the passes' prefetching.
    static constexpr std::size_t batch = 64;

    void prefetch_ranks(const std::uint32_t* pairs, std::size_t first, std::size_t last) const
    {
        for (std::size_t k = first; k < last; ++k)
            if (pairs[2 * k] < n_ && pairs[2 * k + 1] < n_) {
                detail::prefetch(&g_._rank[pairs[2 * k]]);
                detail::prefetch(&g_._rank[pairs[2 * k + 1]]);
            }
    }

    std::uint32_t increment(std::uint32_t& count) const
    {
        if (!shared_)
            return count++;
        return std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
    }

    // Both copies of a repeated edge are in the same list, so a bit per
    // position, set while the list is read and cleared after it, finds them
    // without sorting.  The lists are split between the threads, each with
    // bits of its own; the repeat reported is the one of the lowest list.
    Static_Graph_Status find_repeats(unsigned threads)
    {
        constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
        std::atomic<std::uint64_t> first_list{none};
        const std::uint64_t pieces = (std::uint64_t{n_} + piece_nodes - 1) / piece_nodes;
        threads = static_cast<unsigned>(std::clamp<std::uint64_t>(pieces, 1, std::max(threads, 1u)));
        std::vector<std::vector<std::uint64_t>> seen(threads);
        detail::for_each_piece(pieces, threads, [&](std::uint64_t piece, unsigned t) {
            if (seen[t].empty())
                seen[t].assign(std::size_t{n_} / 64 + 1, 0);
            auto& bits = seen[t];
            const auto first = static_cast<Node>(piece * piece_nodes);
            const auto last = static_cast<Node>(std::min<std::uint64_t>(first + piece_nodes, n_));
            for (Node p = first; p < last && p < first_list.load(std::memory_order_relaxed); ++p) {
                const auto list = g_.higher(p);
                bool repeated = false;
                for (const Node q : list) {
                    const std::uint64_t bit = std::uint64_t{1} << (q % 64);
                    repeated |= (bits[q / 64] & bit) != 0;
                    bits[q / 64] |= bit;
                }
                for (const Node q : list)
                    bits[q / 64] = 0;
                if (repeated) {
                    std::uint64_t seen_first = first_list.load();
                    while (p < seen_first && !first_list.compare_exchange_weak(seen_first, p)) {
                    }
                    return;
                }
            }
        });
        const std::uint64_t p = first_list.load();
        if (p == none)
            return {};
        // The repeated neighbour of that list, for the report.
        std::vector<Node> list(g_.higher(static_cast<Node>(p)).begin(), g_.higher(static_cast<Node>(p)).end());
        std::sort(list.begin(), list.end());
        const auto at = std::adjacent_find(list.begin(), list.end());
        return {Static_Graph_Status::repeated_edge, 0, g_._node[p], at == list.end() ? 0 : g_._node[*at]};
    }

    // Dropping compacts the lists and takes the degrees from what is left.
    void drop_repeats()
    {
        std::vector<std::uint64_t> seen(std::size_t{n_} / 64 + 1, 0);
        auto& higher = g_._higher;
        auto& offset = g_._offset;
        std::uint64_t kept = 0;
        for (Node p = 0; p < n_; ++p) {
            const std::uint64_t begin = offset[p];
            const std::uint64_t end = offset[p + 1];
            offset[p] = kept;
            for (std::uint64_t k = begin; k < end; ++k) {
                const Node q = higher[k];
                const std::uint64_t bit = std::uint64_t{1} << (q % 64);
                if (seen[q / 64] & bit)
                    continue;
                seen[q / 64] |= bit;
                higher[kept++] = q;
            }
            for (std::uint64_t k = offset[p]; k < kept; ++k)
                seen[higher[k] / 64] = 0;
        }
        // A loop counted by count_ends is in a degree but in no list.
        if (kept == offset[n_] && !loop_.load())
            return;
        offset[n_] = kept;
        detail::Raw_Array<Node> compact(kept);
        std::copy(higher.data(), higher.data() + kept, compact.data());
        higher = std::move(compact);
        std::fill(g_._degree.begin(), g_._degree.end(), 0);
        for (Node p = 0; p < n_; ++p)
            for (const Node q : g_.higher(p)) {
                ++g_._degree[g_._node[p]];
                ++g_._degree[g_._node[q]];
            }
    }

    // Lists per piece of the repeat search.
    static constexpr std::uint64_t piece_nodes = 16384;

    Static_Graph& g_;
    const Node n_;
    const bool shared_;
    Static_Graph::Array<std::uint32_t> kept_;  // by position: pass 2's counts, pass 3's fill
    std::atomic<bool> changed_{false};
    std::atomic<bool> loop_{false};
    std::atomic<Node> loop_node_{0};
    std::atomic<bool> overflow_{false};
    std::atomic<std::uint64_t> ends_[3] = {0, 0, 0};  // each pass's fingerprint
};

// The edges are fed to the builder in blocks of this many, each pass after
// checking them the way the result promises: an index out of range or a
// loop is reported with its position in the first pass, and any change
// after it as edges_changed.
template <typename Edge_At>
Static_Graph_Status Static_Graph::assign(std::uint64_t nodes, std::uint64_t edges, Edge_At&& edge_at, Repeats repeats)
{
    clear();
    if (nodes > max_nodes)
        return {Static_Graph_Status::too_many_nodes, 0, nodes, 0};
    Static_Graph_Builder build(*this, static_cast<Node>(nodes));
    constexpr std::size_t block = 4096;
    std::vector<std::uint32_t> pairs(2 * block);
    // Calls feed(pairs, count) for the edges in blocks; returns the first
    // fault of the pass's checks.
    auto pass = [&](bool first_pass, auto&& feed) -> Static_Graph_Status {
        std::size_t filled = 0;
        for (std::uint64_t i = 0; i < edges; ++i) {
            const auto [u, v] = edge_at(i);
            if (u >= nodes || v >= nodes) {
                const auto fault = first_pass ? Static_Graph_Status::index_out_of_range : Static_Graph_Status::edges_changed;
                return {fault, i, static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(v)};
            }
            if (u == v && first_pass && repeats == Repeats::reject)
                return {Static_Graph_Status::loop, i, static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(v)};
            pairs[2 * filled] = static_cast<std::uint32_t>(u);
            pairs[2 * filled + 1] = static_cast<std::uint32_t>(v);
            if (++filled == block) {
                feed(pairs.data(), filled);
                filled = 0;
            }
        }
        feed(pairs.data(), filled);
        return {};
    };
    Static_Graph_Status status =
        pass(true, [&](const std::uint32_t* p, std::size_t count) { build.count_degrees(p, count); });
    if (status) {
        build.rank();
        status = pass(false, [&](const std::uint32_t* p, std::size_t count) { build.count_kept(p, count); });
    }
    if (status) {
        build.reserve();
        status = pass(false, [&](const std::uint32_t* p, std::size_t count) { build.place(p, count); });
    }
    if (status) {
        status = build.finish(repeats);
        if (status.fault == Static_Graph_Status::repeated_edge)
            status.edge = edges;
        return status;
    }
    clear();
    return status;
}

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

using Triangle_Counts = std::vector<std::uint64_t, Large_Page_Allocator<std::uint64_t>>;

// The triangles at every position (the node at position p is g.node_at(p)),
// on up to `threads` threads (0 counts as 1); if a thread cannot be started,
// the threads already running do its share.  Memory: 8 bytes and a bit per
// node for each thread.  Allocation failure throws std::bad_alloc (or calls
// the new-handler) before any thread starts.
inline Triangle_Counts count_triangles_by_position(const Static_Graph& g, unsigned threads = 1)
{
    using Node = Static_Graph::Node;
    const Node n = g.size();
    // Few nodes per thread are not worth a thread.
    threads = std::clamp<unsigned>(threads, 1, std::max<unsigned>(1, n / 4096));

    // Per thread: its marks and its own counts, summed at the end.
    std::vector<std::vector<std::uint64_t>> marks(threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    std::vector<Triangle_Counts> counts(threads, Triangle_Counts(n, 0));

    // Work is handed out in blocks of positions from a shared cursor: the
    // cost per node varies too much for a fixed split.
    constexpr Node block = 1024;
    detail::for_each_piece((std::uint64_t{n} + block - 1) / block, threads, [&](std::uint64_t piece, unsigned t) {
        const auto first = static_cast<Node>(piece * block);
        const auto last = static_cast<Node>(std::min<std::uint64_t>(std::uint64_t{first} + block, n));
        detail::count_triangles_from(g, first, last, marks[t], counts[t]);
    });
    marks.clear();
    for (unsigned t = 1; t < threads; ++t) {
        for (Node p = 0; p < n; ++p)
            counts[0][p] += counts[t][p];
        Triangle_Counts().swap(counts[t]);
    }
    return std::move(counts[0]);
}

// Fills per_node[v] (n entries) with the triangles at node v and returns
// the number of triangles; `threads` as for count_triangles_by_position.
inline std::uint64_t count_triangles(const Static_Graph& g, std::span<std::uint64_t> per_node, unsigned threads = 1)
{
    const Triangle_Counts at = count_triangles_by_position(g, threads);
    std::uint64_t corners = 0;
    for (Static_Graph::Node p = 0; p < g.size(); ++p) {
        per_node[g.node_at(p)] = at[p];
        corners += at[p];
    }
    return corners / 3;
}

}  // namespace gorvo

#endif
