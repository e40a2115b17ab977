// Static_Graph_Builder: the one way a Static_Graph (static_graph.h) is
// built, and Static_Graph::assign, written with it.
//
// The builder takes the edges in blocks of index pairs, in three passes over
// the same edges (degrees; how many edges each node keeps; placement), from
// any number of threads at once and in any order, so that a reader can
// stream a file three times instead of holding its edge list.  The third
// pass does not write every edge straight into its list, anywhere in
// gigabytes: it appends the edges to buckets of positions whose lists fit
// the cache, and finish() sorts each bucket into its lists on a thread of
// its own (detail::Edge_Buckets, detail/edge_buckets.h), so that the cost
// per edge stays flat as the graph grows.  Memory: the 4 bytes per edge of
// the result and 24 bytes per node through the first two passes; 6 bytes
// per edge (the result and each edge's place in its bucket) and 20 per node
// through the third and the buckets' sort; a few megabytes per thread.
// Every pass is linear; the ranking is a counting sort, and the repeats are
// found list by list.  assign() takes the edges
// from the caller through an accessor and feeds them to the builder.  Both
// check the edges and report the first fault in their result rather than
// ending the process, so a caller that must survive bad input (a Python
// extension, for one) can raise instead.  Loops and repeated edges are
// faults, or are dropped silently when the caller asks for that.
//
// The readers of edge files and text (static_graph_io.h) feed this builder
// from several threads.  Its checks of the edges, their fingerprints and
// the degrees (detail::Pass_Check, below) serve Disk_Graph_Builder (the
// disk graph's, disk_graph_builder.h) too.  static_graph.h includes this
// header at its end, so that every user of the model can call assign().
#ifndef GORVO_STATIC_GRAPH_BUILDER_H
#define GORVO_STATIC_GRAPH_BUILDER_H

#include <gorvo/static_graph.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gorvo/detail/edge_buckets.h>
#include <gorvo/detail/mix64.h>
#include <gorvo/detail/parallel.h>
#include <gorvo/detail/prefetch.h>

namespace gorvo {

namespace detail {

// The bookkeeping that Static_Graph_Builder and Disk_Graph_Builder
// (disk_graph_builder.h) share over their three passes: the check of every pair
// (an index at or above n means the edges changed between the passes; a
// loop is noted with its node), each pass's fingerprint of its ends, the
// degrees of pass 1 with their overflow, and the first fault these give.
// Any number of threads may feed it at once; the counters need atomic
// operations only when `shared`.
class Pass_Check {
public:
    using Node = std::uint32_t;

    static constexpr std::uint32_t max_count = std::numeric_limits<std::uint32_t>::max();

    // Edges per batch of the passes' prefetching.
    static constexpr std::size_t batch = 64;

    Pass_Check(Node nodes, bool shared) : n_(nodes), shared_(shared) {}

    // Pass 1: every pair into the n counters at `degree`.  Loops are left
    // out of the degrees and noted.
    void count_degrees(std::uint32_t* degree, const std::uint32_t* pairs, std::size_t count)
    {
        std::uint64_t ends = 0;
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            // The counters lie anywhere: all of a batch's are requested
            // before any is used, so that the misses overlap.
            for (std::size_t k = first; k < last; ++k)
                if (pairs[2 * k] < n_ && pairs[2 * k + 1] < n_) {
                    prefetch_for_write(&degree[pairs[2 * k]]);
                    prefetch_for_write(&degree[pairs[2 * k + 1]]);
                }
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (!in_range(u, v, ends) || loop(u, v))
                    continue;
                // A degree can pass 2^32 - 1 only through repeated edges.
                if (increment(degree[u]) == max_count || increment(degree[v]) == max_count)
                    overflow_.store(true, std::memory_order_relaxed);
            }
        }
        add_ends(0, ends);
    }

    // Pass 1 from indices without their pairs: adds `sign`, 1 or -1, to the
    // counter of every index (Static_Graph_Builder::count_ends says why).
    void count_ends(std::uint32_t* degree, const std::uint32_t* ends, std::size_t count, int sign)
    {
        const auto step = static_cast<std::uint32_t>(sign);
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (k % batch == 0)
                for (std::size_t j = k; j < std::min(count, k + batch); ++j)
                    if (ends[j] < n_)
                        prefetch_for_write(&degree[ends[j]]);
            if (ends[k] >= n_) {
                note_change();
                continue;
            }
            sum += mix(ends[k]);
            std::uint32_t& counter = degree[ends[k]];
            const std::uint32_t before =
                shared_ ? std::atomic_ref<std::uint32_t>(counter).fetch_add(step, std::memory_order_relaxed)
                        : std::exchange(counter, counter + step);
            if (before == max_count && sign > 0)
                overflow_.store(true, std::memory_order_relaxed);
        }
        add_ends(0, sign > 0 ? sum : 0 - sum);
    }

    // Pair by pair: whether both ends are nodes.  If so they are added to
    // `ends`, the caller's share of its pass's fingerprint (for add_ends);
    // if not, the edges changed.
    bool in_range(std::uint32_t u, std::uint32_t v, std::uint64_t& ends)
    {
        if (u >= n_ || v >= n_) {
            note_change();
            return false;
        }
        ends += mix(u) + mix(v);
        return true;
    }

    // Whether the pair is a loop, which is then noted.
    bool loop(std::uint32_t u, std::uint32_t v)
    {
        if (u != v)
            return false;
        loop_.store(true, std::memory_order_relaxed);
        loop_node_.store(u, std::memory_order_relaxed);
        return true;
    }

    // Adds a share of the fingerprint of pass `pass` (0, 1 or 2).
    void add_ends(int pass, std::uint64_t ends) { ends_[pass].fetch_add(ends, std::memory_order_relaxed); }

    // Notes edges that differ between the passes.
    void note_change() { changed_.store(true, std::memory_order_relaxed); }
    bool changed() const { return changed_.load(); }

    // Whether a pass met a loop so far, and one of the looping nodes.
    bool has_loop() const { return loop_.load(); }
    Node loop_node() const { return loop_node_.load(); }

    // Adds one to a counter; returns the value before.
    std::uint32_t increment(std::uint32_t& count) const
    {
        if (!shared_)
            return count++;
        return std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
    }

    // After pass 3: the first fault of the checks, or none: edges that
    // changed between the passes; else, when repeats are rejected, a loop,
    // then a degree past 2^32 - 1 (which only repeats can cause).
    Static_Graph_Status fault(Repeats repeats) const
    {
        if (changed_.load() || ends_[0].load() != ends_[1].load() || ends_[1].load() != ends_[2].load())
            return {Static_Graph_Status::edges_changed, 0, 0, 0};
        if (loop_.load() && repeats == Repeats::reject)
            return {Static_Graph_Status::loop, 0, loop_node_.load(), loop_node_.load()};
        if (overflow_.load() && repeats == Repeats::reject)
            return {Static_Graph_Status::repeated_edge, 0, 0, 0};
        return {};
    }

private:
    // A node index spread over 64 bits: the sum of these over every end of
    // every edge is the passes' fingerprint of their edges.  Passes that
    // agree in it have the same ends, so the degrees of the first fit the
    // lists of the last.
    static std::uint64_t mix(std::uint32_t node) { return mix64(node); }

    const Node n_;
    const bool shared_;
    std::atomic<bool> changed_{false};
    std::atomic<bool> loop_{false};
    std::atomic<Node> loop_node_{0};
    std::atomic<bool> overflow_{false};
    std::atomic<std::uint64_t> ends_[3] = {0, 0, 0};  // each pass's fingerprint
};

}  // namespace detail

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
// graph is left empty until finish() succeeds.  Fed from one thread, the
// lists hold their edges in the order they came.
class Static_Graph_Builder {
public:
    using Node = Static_Graph::Node;

    // The build's peak memory is Static_Graph::build_bytes(); besides, per
    // feeding and sorting thread: its gathered edges (about 2
    // MiB) and one bucket's copy, a longest list and cursors included.
    static std::uint64_t thread_bytes(std::uint64_t edges)
    {
        const auto longest = static_cast<std::uint64_t>(std::sqrt(2.0 * static_cast<double>(edges))) + 1;
        return (std::uint64_t{3} << 20) + 4 * (detail::Edge_Buckets::default_bucket_edges(edges) + longest);
    }

    // `nodes` is at most Static_Graph::max_nodes; `threads` is how many
    // threads will feed blocks at once (with one, the counts need no
    // atomic operations).
    Static_Graph_Builder(Static_Graph& graph, Node nodes, unsigned threads = 1)
        : g_(graph), n_(nodes), threads_(std::max(threads, 1u)), check_(nodes, threads > 1)
    {
        g_.clear();
        g_.degree_.assign(n_, 0);
    }

    // Pass 1.  Loops are left out of the degrees and remembered.
    void count_degrees(const std::uint32_t* pairs, std::size_t count)
    {
        check_.count_degrees(g_.degree_.data(), pairs, count);
    }

    // Pass 1 for a reader that meets the indices without their pairs
    // (pieces of a text read on their own): adds `sign`, 1 or -1, to the
    // degree of every index, so that indices counted in excess can be
    // taken back.  A loop then counts twice at its node; count_kept finds
    // it.
    void count_ends(const std::uint32_t* ends, std::size_t count, int sign)
    {
        check_.count_ends(g_.degree_.data(), ends, count, sign);
    }

    // Whether a pass met a loop so far, and one of the looping nodes.
    bool has_loop() const { return check_.has_loop(); }
    Node loop_node() const { return check_.loop_node(); }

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
                if (!check_.in_range(u, v, ends) || check_.loop(u, v))
                    continue;
                lower[held] = std::min(g_.rank_[u], g_.rank_[v]);
                detail::prefetch_for_write(&kept_[lower[held]]);
                ++held;
            }
            for (std::size_t k = 0; k < held; ++k)
                check_.increment(kept_[lower[k]]);
        }
        check_.add_ends(1, ends);
    }

    // Edges per bucket of pass 3 (detail::Edge_Buckets), before reserve():
    // a test makes them few, so that bucket boundaries fall everywhere.
    void set_bucket_edges(std::uint64_t edges) { bucket_edges_ = edges; }

    // After pass 2: the lists' places and the buckets that fill them.
    void reserve()
    {
        g_.offset_.assign(std::size_t{n_} + 1, 0);
        for (Node p = 0; p < n_; ++p)
            g_.offset_[p + 1] = g_.offset_[p] + kept_[p];
        kept_ = {};
        const std::uint64_t edges = g_.offset_[n_];
        g_.higher_ = detail::Raw_Array<Node>(edges);
        buckets_.plan(g_.offset_.data(), g_.higher_.data(), n_,
                      bucket_edges_ != 0 ? bucket_edges_ : detail::Edge_Buckets::default_bucket_edges(edges), threads_,
                      threads_ > 1);
    }

    // Pass 3: every edge to its bucket, which finish() sorts into lists.
    void place(const std::uint32_t* pairs, std::size_t count)
    {
        const auto& rank = g_.rank_;
        detail::Edge_Buckets::Feed feed(buckets_);
        std::uint64_t ends = 0;
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            prefetch_ranks(pairs, first, last);
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (!check_.in_range(u, v, ends) || u == v)
                    continue;
                const Node ru = rank[u];
                const Node rv = rank[v];
                feed.add(std::min(ru, rv), std::max(ru, rv));
            }
        }
        check_.add_ends(2, ends);
    }

    // After pass 3: the first fault, if any (a loop, an edge that changed
    // between the passes, a repeated edge), else the graph is complete.
    // Looks for repeats on up to `threads` threads.
    // Where finish() counts its work for a display (may be null).
    void set_progress(detail::Progress* progress) { progress_ = progress; }

    Static_Graph_Status finish(Repeats repeats, unsigned threads = 1)
    {
        // Progress in nodes: once for the buckets' sort, once for the
        // repeats.
        if (progress_ != nullptr)
            progress_->start(2 * std::uint64_t{n_});
        // The buckets sorted first: a list that met more edges than pass 2
        // counted is a change found in the passes, told before a loop; one
        // that met fewer is told after the other faults.
        const detail::Edge_Buckets::Outcome placed = buckets_.finish(threads);
        if (progress_ != nullptr)
            progress_->add(n_);
        if (placed.over)
            check_.note_change();
        Static_Graph_Status status = check_.fault(repeats);
        if (status && placed.under)
            status = {Static_Graph_Status::edges_changed, 0, 0, 0};
        if (status && repeats == Repeats::reject)
            status = find_repeats(threads);
        else if (status)
            drop_repeats();
        if (!status)
            g_.clear();
        return status;
    }

private:
    static constexpr std::size_t batch = detail::Pass_Check::batch;

    void prefetch_ranks(const std::uint32_t* pairs, std::size_t first, std::size_t last) const
    {
        for (std::size_t k = first; k < last; ++k)
            if (pairs[2 * k] < n_ && pairs[2 * k + 1] < n_) {
                detail::prefetch(&g_.rank_[pairs[2 * k]]);
                detail::prefetch(&g_.rank_[pairs[2 * k + 1]]);
            }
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
        threads = detail::worth_threads(pieces, threads, 1);  // as for_each_piece counts them
        std::vector<std::vector<std::uint64_t>> seen(threads);
        detail::for_each_piece(pieces, threads, [&](std::uint64_t piece, unsigned t) {
            if (seen[t].empty())
                seen[t].assign(std::size_t{n_} / 64 + 1, 0);
            auto& bits = seen[t];
            const auto first = static_cast<Node>(piece * piece_nodes);
            const auto last = static_cast<Node>(std::min<std::uint64_t>(first + piece_nodes, n_));
            if (progress_ != nullptr)
                progress_->add(last - first);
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
        return {Static_Graph_Status::repeated_edge, 0, g_.node_[p], at == list.end() ? 0 : g_.node_[*at]};
    }

    // Dropping compacts the lists and takes the degrees from what is left.
    void drop_repeats()
    {
        std::vector<std::uint64_t> seen(std::size_t{n_} / 64 + 1, 0);
        auto& higher = g_.higher_;
        auto& offset = g_.offset_;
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
        if (kept == offset[n_] && !check_.has_loop())
            return;
        offset[n_] = kept;
        detail::Raw_Array<Node> compact(kept);
        std::copy(higher.data(), higher.data() + kept, compact.data());
        higher = std::move(compact);
        std::fill(g_.degree_.begin(), g_.degree_.end(), 0);
        for (Node p = 0; p < n_; ++p)
            for (const Node q : g_.higher(p)) {
                ++g_.degree_[g_.node_[p]];
                ++g_.degree_[g_.node_[q]];
            }
    }

    // Lists per piece of the repeat search.
    static constexpr std::uint64_t piece_nodes = 16384;

    Static_Graph& g_;
    const Node n_;
    const unsigned threads_;
    detail::Pass_Check check_;
    Static_Graph::Array<std::uint32_t> kept_;  // by position: pass 2's counts
    std::uint64_t bucket_edges_ = 0;           // 0: Edge_Buckets' default
    detail::Edge_Buckets buckets_;
    detail::Progress* progress_ = nullptr;
};

// The edges are fed to the builder in blocks of this many, each pass after
// checking them the way the result promises: an index out of range or a
// loop is reported with its position in the first pass, and any change
// after it as edges_changed.
template <typename Edge_At>
Static_Graph_Status Static_Graph::assign(std::uint64_t nodes, std::uint64_t edges, Edge_At&& edge_at, Repeats repeats,
                                         const std::atomic<bool>* stop)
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
            if (stop != nullptr && i % stop_block == 0 && stop->load(std::memory_order_relaxed))
                return {Static_Graph_Status::stopped, i, 0, 0};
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


}  // namespace gorvo

#endif
