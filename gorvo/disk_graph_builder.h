// Disk_Graph_Builder: how a Disk_Graph (disk_graph.h) is filled, in the
// three passes of Static_Graph_Builder, with its edges oriented into
// buckets of node ranges on disk and each bucket then sorted into its
// lists.  disk_graph.h includes this header at its end.
#ifndef GORVO_DISK_GRAPH_BUILDER_H
#define GORVO_DISK_GRAPH_BUILDER_H

#include <gorvo/disk_graph.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gorvo/detail/parallel.h>

namespace gorvo {

// Feeds a Disk_Graph in the three passes of Static_Graph_Builder (which
// see), with the same member functions, so that a reader templated on the
// builder drives either; the checks of the edges, their fingerprints, the
// degrees and the faults these give are the same code in both
// (detail::Pass_Check).  Every pass may be fed from several threads at
// once: place() appends to a bucket under that bucket's own lock, and
// finish() sorts the buckets on several threads, each bucket on one.
class Disk_Graph_Builder {
public:
    using Node = Disk_Graph::Node;

    Disk_Graph_Builder(Disk_Graph& graph, Node nodes, unsigned threads = 1)
        : g_(graph), n_(nodes), threads_(std::max(threads, 1u)), check_(nodes, threads > 1)
    {
        detail::release(g_.kept_);
        g_.edges_ = 0;
        g_.longest_ = 0;
        g_.degree_.assign(n_, 0);
    }

    void count_degrees(const std::uint32_t* pairs, std::size_t count)
    {
        check_.count_degrees(g_.degree_.data(), pairs, count);
    }

    void count_ends(const std::uint32_t* ends, std::size_t count, int sign)
    {
        check_.count_ends(g_.degree_.data(), ends, count, sign);
    }

    bool has_loop() const { return check_.has_loop(); }
    Node loop_node() const { return check_.loop_node(); }

    // The first fault of the graph's temporary files or of its budget, as
    // the reader reports it; `ok` if none.
    Read_Outcome store_fault() const { return g_.fault(); }

    void rank() { g_.kept_.assign(n_, 0); }

    void count_kept(const std::uint32_t* pairs, std::size_t count)
    {
        std::uint64_t ends = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t u = pairs[2 * k];
            const std::uint32_t v = pairs[2 * k + 1];
            if (check_.in_range(u, v, ends) && !check_.loop(u, v))
                check_.increment(g_.kept_[g_.before(u, v) ? u : v]);
        }
        check_.add_ends(1, ends);
    }

    // After pass 2: the buckets, their regions of the buckets' file and
    // their write buffers.  A budget too small for the longest list is a
    // fault, as is a temporary file that cannot be made.
    void reserve()
    {
        for (Node v = 0; v < n_; ++v) {
            g_.edges_ += g_.kept_[v];
            g_.longest_ = std::max(g_.longest_, g_.kept_[v]);
        }
        if (g_.edges_ == 0)
            return;
        const std::uint64_t fixed = 8 * std::uint64_t{n_} + seen_bytes();
        const std::uint64_t room = g_.budget_ > fixed ? g_.budget_ - fixed : 0;
        if (room < bucket_bytes(g_.longest_, 1) || (g_.buckets_fd_ < 0 && !g_.open_files())) {
            g_.set_fault("the memory budget is below the least that works", ENOMEM);
            failed_ = true;
            return;
        }
        cut_buckets(room - room / 4);
        // The write buffers share a quarter of the room, at least 64 pairs
        // and at most 1 MiB each.
        const std::size_t buckets = first_.size() - 1;
        buffer_pairs_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(room / 4 / buckets / 8, 64, 131072));
        buffers_.assign(buckets * buffer_pairs_ * 2, 0);
        buckets_ = std::make_unique<Bucket[]>(buckets);
    }

    // Pass 3: every edge, oriented, to its bucket; a batch's edges are
    // grouped by bucket so that each bucket's lock is taken once a batch.
    void place(const std::uint32_t* pairs, std::size_t count)
    {
        constexpr std::size_t batch = place_batch;
        std::uint32_t low[batch], high[batch], bucket[batch];
        std::uint16_t order[batch];  // the batch's places, grouped by bucket
        std::uint64_t ends = 0;
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            std::size_t kept = 0;
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (!check_.in_range(u, v, ends) || u == v)
                    continue;
                const bool forward = g_.before(u, v);
                low[kept] = forward ? u : v;
                high[kept] = forward ? v : u;
                ++kept;
            }
            if (failed_.load(std::memory_order_relaxed) || kept == 0)
                continue;
            if (first_.empty()) {
                check_.note_change();  // edges where pass 2 counted none
                continue;
            }
            for (std::size_t k = 0; k < kept; ++k)
                bucket[k] = bucket_of(low[k]);
            group_by_bucket(bucket, kept, order);
            // Each bucket's lock once per batch.
            for (std::size_t k = 0; k < kept;) {
                const std::uint32_t b = bucket[order[k]];
                const std::lock_guard lock(buckets_[b].lock);
                for (; k < kept && bucket[order[k]] == b; ++k)
                    append(b, low[order[k]], high[order[k]]);
            }
        }
        check_.add_ends(2, ends);
    }

    // After pass 3: the first fault of the edges, as Static_Graph_Builder's
    // finish() reports it; else the buckets are sorted into the lists' file
    // on up to `threads` threads, and their repeated edges are a fault or,
    // with Repeats::drop, left out (the degrees are then those of the edges
    // kept).  A fault of the files or the budget is left in the graph's
    // fault(), which the reader reports first (the status is then
    // `edges_changed`).
    Static_Graph_Status finish(Repeats repeats, unsigned threads = 1)
    {
        Static_Graph_Status status = check_.fault(repeats);
        if (status && (failed_.load() || g_.failed()))
            status = {Static_Graph_Status::edges_changed, 0, 0, 0};
        else if (status && g_.edges_ > 0)
            status = sort_buckets(repeats, threads);
        detail::release(buffers_);
        if (g_.buckets_fd_ >= 0) {
            close(g_.buckets_fd_);
            g_.buckets_fd_ = -1;
        }
        if (!status) {
            g_.close_files();
            detail::release(g_.kept_);
        }
        return status;
    }

    // Where finish() counts its work for a display (may be null).
    void set_progress(detail::Progress* progress) { progress_ = progress; }

private:
    // A bucket's write buffer is filled and flushed under its lock.
    struct Bucket {
        std::mutex lock;
        std::size_t filled = 0;
        std::uint64_t written = 0;
    };

    // What one sorting thread holds: a bucket's pairs, then its lists, the
    // cursors of its nodes, and a bit per node for the repeats.
    struct Sort_Space {
        Disk_Graph::Array<std::uint32_t> pairs;
        Disk_Graph::Array<std::uint32_t> lists;
        Disk_Graph::Array<std::uint32_t> cursor;
        std::vector<std::uint64_t> seen;
    };

    std::uint64_t seen_bytes() const { return std::uint64_t{n_} / 8 + 8; }

    // A bucket of `edges` edges and `nodes` nodes while it is sorted: 12
    // bytes per edge (its pairs, then its lists), 4 per node (the cursors).
    static std::uint64_t bucket_bytes(std::uint64_t edges, std::uint64_t nodes) { return 12 * edges + 4 * nodes + 64; }

    // The nodes cut, in index order, into buckets of which as many fit
    // `room` at once as there are sorting threads (each with its own bits
    // per node), at least one.
    void cut_buckets(std::uint64_t room)
    {
        sort_threads_ = threads_;
        while (sort_threads_ > 1 &&
               (room < (sort_threads_ - 1) * seen_bytes() ||
                (room - (sort_threads_ - 1) * seen_bytes()) / sort_threads_ < bucket_bytes(g_.longest_, 1)))
            --sort_threads_;
        const std::uint64_t bucket_room = (room - (sort_threads_ - 1) * seen_bytes()) / sort_threads_;
        std::uint64_t in_bucket = 0, nodes_in_bucket = 0;
        first_.assign(1, 0);
        start_.assign(1, 0);
        for (Node v = 0; v < n_; ++v) {
            const std::uint64_t k = g_.kept_[v];
            if (nodes_in_bucket > 0 && (bucket_bytes(in_bucket + k, nodes_in_bucket + 1) > bucket_room ||
                                        in_bucket + k > detail::Pass_Check::max_count)) {
                first_.push_back(v);
                start_.push_back(start_.back() + in_bucket);
                in_bucket = 0;
                nodes_in_bucket = 0;
            }
            in_bucket += k;
            ++nodes_in_bucket;
        }
        first_.push_back(n_);
        start_.push_back(start_.back() + in_bucket);
    }

    // Edges per batch of place(), grouped by bucket before any lock is
    // taken.
    static constexpr std::size_t place_batch = 512;

    // order[0 .. kept) gets the places 0 .. kept - 1 grouped by their
    // bucket: a counting sort where the buckets are few (the usual case: a
    // bucket holds a share of the whole budget), a comparison sort where
    // they are many.
    void group_by_bucket(const std::uint32_t* bucket, std::size_t kept, std::uint16_t* order) const
    {
        constexpr std::size_t most_counted = 1024;
        const std::size_t buckets = first_.size() - 1;
        for (std::size_t k = 0; k < kept; ++k)
            order[k] = static_cast<std::uint16_t>(k);
        if (buckets > most_counted) {
            std::sort(order, order + kept, [bucket](std::uint16_t a, std::uint16_t b) { return bucket[a] < bucket[b]; });
            return;
        }
        std::uint16_t start[most_counted + 1];
        std::fill_n(start, buckets + 1, std::uint16_t{0});
        for (std::size_t k = 0; k < kept; ++k)
            ++start[bucket[k] + 1];
        for (std::size_t b = 1; b <= buckets; ++b)
            start[b] = static_cast<std::uint16_t>(start[b] + start[b - 1]);
        std::uint16_t grouped[place_batch];
        for (std::size_t k = 0; k < kept; ++k)
            grouped[start[bucket[k]]++] = static_cast<std::uint16_t>(k);
        std::copy_n(grouped, kept, order);
    }

    std::uint32_t bucket_of(Node low) const
    {
        return static_cast<std::uint32_t>(std::upper_bound(first_.begin(), first_.end(), low) - first_.begin() - 1);
    }

    // Under bucket b's lock.
    void append(std::size_t b, std::uint32_t low, std::uint32_t high)
    {
        std::uint32_t* buffer = buffers_.data() + 2 * b * buffer_pairs_;
        Bucket& bucket = buckets_[b];
        buffer[2 * bucket.filled] = low;
        buffer[2 * bucket.filled + 1] = high;
        if (++bucket.filled == buffer_pairs_)
            flush(b);
    }

    // Under bucket b's lock, or after pass 3.
    void flush(std::size_t b)
    {
        Bucket& bucket = buckets_[b];
        const std::uint64_t at = start_[b] + bucket.written;
        if (at + bucket.filled > start_[b + 1]) {
            check_.note_change();  // more edges than pass 2 counted
        } else if (bucket.filled > 0 && !detail::write_fully(g_.buckets_fd_, buffers_.data() + 2 * b * buffer_pairs_,
                                                             8 * bucket.filled, 8 * at)) {
            g_.set_fault("cannot write a temporary file in " + g_.directory_, errno);
            failed_ = true;
        }
        bucket.written += bucket.filled;
        bucket.filled = 0;
    }

    Static_Graph_Status sort_buckets(Repeats repeats, unsigned threads);
    Static_Graph_Status sort_bucket(std::size_t b, Sort_Space& space, Repeats repeats);
    bool close_gaps();

    Disk_Graph& g_;
    const Node n_;
    const unsigned threads_;
    detail::Pass_Check check_;
    unsigned sort_threads_ = 1;
    std::vector<Node> first_;            // by bucket: its first node, and n
    std::vector<std::uint64_t> start_;   // by bucket: its first edge in the files, and m
    std::vector<std::uint32_t> buffers_;
    std::size_t buffer_pairs_ = 0;
    std::unique_ptr<Bucket[]> buckets_;
    std::vector<std::uint64_t> lists_kept_;  // by bucket, with Repeats::drop: the edges left
    std::atomic<bool> failed_{false};
    detail::Progress* progress_ = nullptr;
};

// The buckets in parallel, a bucket per thread at a time, each written to
// its own region of the lists' file; the fault reported is that of the
// lowest bucket.  Dropped repeats leave gaps, closed afterwards.
inline Static_Graph_Status Disk_Graph_Builder::sort_buckets(Repeats repeats, unsigned threads)
{
    const std::size_t buckets = first_.size() - 1;
    if (progress_ != nullptr)
        progress_->start(g_.edges_);
    for (std::size_t b = 0; b < buckets && !failed_; ++b)
        flush(b);
    if (failed_)
        return {Static_Graph_Status::edges_changed, 0, 0, 0};
    for (std::size_t b = 0; b < buckets; ++b)
        if (buckets_[b].written != start_[b + 1] - start_[b] || check_.changed())
            return {Static_Graph_Status::edges_changed, 0, 0, 0};
    detail::release(buffers_);
    buckets_.reset();
    if (repeats == Repeats::drop) {
        std::fill(g_.degree_.begin(), g_.degree_.end(), 0);
        lists_kept_.assign(buckets, 0);
    }
    threads = std::min(std::max(threads, 1u), sort_threads_);
    std::vector<Sort_Space> spaces(detail::worth_threads(buckets, threads, 1));
    std::vector<Static_Graph_Status> status(buckets);
    std::atomic<std::size_t> first_fault{buckets};
    detail::for_each_piece(buckets, threads, [&](std::uint64_t b, unsigned t) {
        if (b > first_fault.load(std::memory_order_relaxed))
            return;
        status[b] = sort_bucket(b, spaces[t], repeats);
        if (progress_ != nullptr)
            progress_->add(start_[b + 1] - start_[b]);
        if (!status[b]) {
            std::size_t seen = first_fault.load();
            while (b < seen && !first_fault.compare_exchange_weak(seen, b)) {
            }
        }
    });
    spaces.clear();
    if (first_fault.load() < buckets)
        return status[first_fault.load()];
    if (repeats == Repeats::drop && !close_gaps())
        return {Static_Graph_Status::edges_changed, 0, 0, 0};
    return {};
}

// One bucket: read, sorted by lower end into lists (a counting sort),
// checked for repeats with a bit per node, written to the lists' file.
inline Static_Graph_Status Disk_Graph_Builder::sort_bucket(std::size_t b, Sort_Space& space, Repeats repeats)
{
    constexpr Static_Graph_Status changed{Static_Graph_Status::edges_changed, 0, 0, 0};
    const std::uint64_t edges = start_[b + 1] - start_[b];
    const Node first = first_[b];
    const Node last = first_[b + 1];
    if (edges == 0)
        return {};
    if (space.pairs.size() < 2 * edges) {
        detail::release(space.pairs);
        detail::release(space.lists);
        space.pairs.resize(2 * edges);
        space.lists.resize(edges);
    }
    space.cursor.resize(std::max<std::size_t>(space.cursor.size(), std::size_t{last - first} + 1));
    if (space.seen.empty())
        space.seen.assign(std::size_t{n_} / 64 + 1, 0);
    if (!detail::read_fully(g_.buckets_fd_, space.pairs.data(), 8 * edges, 8 * start_[b])) {
        g_.set_fault("cannot read a temporary file in " + g_.directory_, errno);
        return changed;
    }
    auto& kept = g_.kept_;
    auto& cursor = space.cursor;
    std::uint32_t at = 0;
    for (Node v = first; v < last; ++v) {
        cursor[v - first] = at;
        at += kept[v];
    }
    // kept counts down as the lists fill: a list that overflows means the
    // input changed between the passes.
    for (std::uint64_t k = 0; k < edges; ++k) {
        const std::uint32_t low = space.pairs[2 * k];
        if (low < first || low >= last || kept[low] == 0)
            return changed;
        --kept[low];
        space.lists[cursor[low - first]++] = space.pairs[2 * k + 1];
    }
    // The cursors now stand at each list's end; with Repeats::drop the
    // lists are compacted as they are checked.
    std::uint32_t begin = 0, out = 0;
    auto& seen = space.seen;
    for (Node v = first; v < last; ++v) {
        const std::uint32_t end = cursor[v - first];
        const std::uint32_t list_start = out;
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t w = space.lists[k];
            const std::uint64_t bit = std::uint64_t{1} << (w % 64);
            if ((seen[w / 64] & bit) != 0) {
                if (repeats == Repeats::reject) {
                    for (std::uint32_t j = begin; j < k; ++j)
                        seen[space.lists[j] / 64] = 0;
                    return {Static_Graph_Status::repeated_edge, 0, v, w};
                }
                continue;
            }
            seen[w / 64] |= bit;
            space.lists[out++] = w;
        }
        for (std::uint32_t k = list_start; k < out; ++k)
            seen[space.lists[k] / 64] = 0;
        kept[v] = out - list_start;
        if (repeats == Repeats::drop) {
            std::atomic_ref<std::uint32_t>(g_.degree_[v]).fetch_add(kept[v], std::memory_order_relaxed);
            for (std::uint32_t k = list_start; k < out; ++k)
                std::atomic_ref<std::uint32_t>(g_.degree_[space.lists[k]]).fetch_add(1, std::memory_order_relaxed);
        }
        begin = end;
    }
    if (repeats == Repeats::drop)
        lists_kept_[b] = out;
    if (!detail::write_fully(g_.lists_fd_, space.lists.data(), 4 * std::uint64_t{out}, 4 * start_[b])) {
        g_.set_fault("cannot write a temporary file in " + g_.directory_, errno);
        return changed;
    }
    return {};
}

// With Repeats::drop: every bucket's lists moved down to follow the last,
// so that the lists' file holds them all in node order without gaps.
inline bool Disk_Graph_Builder::close_gaps()
{
    const std::size_t buckets = first_.size() - 1;
    std::vector<std::uint32_t> block(std::size_t{1} << 16);
    std::uint64_t to = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        for (std::uint64_t done = 0; to != start_[b] && done < lists_kept_[b];) {
            const std::uint64_t part = std::min<std::uint64_t>(block.size(), lists_kept_[b] - done);
            if (!detail::read_fully(g_.lists_fd_, block.data(), 4 * part, 4 * (start_[b] + done)) ||
                !detail::write_fully(g_.lists_fd_, block.data(), 4 * part, 4 * (to + done))) {
                g_.set_fault("cannot write a temporary file in " + g_.directory_, errno);
                return false;
            }
            done += part;
        }
        to += lists_kept_[b];
    }
    g_.edges_ = to;
    return true;
}

}  // namespace gorvo

#endif
