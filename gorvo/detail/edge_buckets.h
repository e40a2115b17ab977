// The placement of a compact graph's edges into their lists, bucket by
// bucket: the last pass of Static_Graph_Builder (static_graph_builder.h).
//
// Written straight into its list, every edge lands anywhere in the lists'
// array (4 bytes per edge: gigabytes at a billion edges), and at that size
// nearly every write misses the caches and the TLB, so that the cost per
// edge grows with the graph.  Instead the positions are cut, in order, into
// buckets whose lists fit a core's cache, as the disk graph cuts its nodes
// (disk_graph.h), and the edges are placed in two steps:
//
//   append  every edge goes to its bucket's region of the lists' array, in
//           the order it comes, with its lower end's place in the bucket
//           noted beside it (2 bytes per edge: a bucket spans at most 2^16
//           positions); each feeding thread gathers a few edges per bucket
//           before it writes them, so that the writes go to a few thousand
//           places in turn and not to one at random per edge;
//   sort    each bucket, on a thread of its own, copied aside and written
//           back into its lists (a counting sort by lower end), every
//           write inside the bucket's region.
//
// A list keeps the order in which its edges came: fed from one thread, the
// lists hold their edges in input order.  Edges that differ from the counts
// of the lists (more of them in a bucket or a list than counted, or fewer)
// are found and told, never written out of bounds.
//
// Memory: 2 bytes per edge for the lower ends, until the sort ends; per
// feeding thread a few edges per bucket (at most about 2 MiB); per sorting
// thread a copy of one bucket.
#ifndef GORVO_DETAIL_EDGE_BUCKETS_H
#define GORVO_DETAIL_EDGE_BUCKETS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gorvo/detail/parallel.h>
#include <gorvo/large_pages.h>

namespace gorvo::detail {

// Buckets over the positions of lists laid out by an offset array (n + 1
// entries) in one array of `higher` entries.
class Edge_Buckets {
public:
    using Node = std::uint32_t;

    // The most positions in a bucket: their places fit the 16 bits noted
    // per edge.
    static constexpr std::uint64_t most_positions = std::uint64_t{1} << 16;

    // Edges per bucket unless the caller says: a quarter to one MiB of
    // lists, at most 4096 buckets (the gathered edges of a thread stay near
    // 2 MiB).
    static std::uint64_t default_bucket_edges(std::uint64_t edges)
    {
        return std::max<std::uint64_t>(std::uint64_t{1} << 16, edges / 4096);
    }

    // Cuts the n positions into buckets of at most `bucket_edges` edges (a
    // single list longer than that is a bucket of its own) and 2^16
    // positions.  `offset` and `higher` must outlive the placement; up to
    // `feeders` threads will append at once, with atomic counts when
    // `shared`.
    void plan(const std::uint64_t* offset, Node* higher, Node n, std::uint64_t bucket_edges, unsigned feeders, bool shared)
    {
        offset_ = offset;
        higher_ = higher;
        shared_ = shared;
        bucket_edges = std::max<std::uint64_t>(bucket_edges, 1);
        first_.assign(1, 0);
        std::uint64_t edges = 0, positions = 0;
        for (Node p = 0; p < n; ++p) {
            const std::uint64_t k = offset[p + 1] - offset[p];
            if (positions > 0 && (edges + k > bucket_edges || positions == most_positions)) {
                first_.push_back(p);
                edges = 0;
                positions = 0;
            }
            edges += k;
            ++positions;
        }
        first_.push_back(n);
        const std::size_t buckets = first_.size() - 1;
        // A position's bucket: the coarse table gives the bucket of the
        // first position of its slice, a short walk the rest.
        shift_ = 0;
        while ((std::uint64_t{n} >> shift_) > 4 * std::uint64_t{buckets})
            ++shift_;
        coarse_.assign(n == 0 ? 1 : ((n - 1) >> shift_) + 1, 0);
        std::uint32_t b = 0;
        for (std::size_t c = 0; c < coarse_.size(); ++c) {
            while (b + 1 < buckets && first_[b + 1] <= (std::uint64_t{c} << shift_))
                ++b;
            coarse_[c] = b;
        }
        fill_.assign(buckets, 0);
        low_ = Raw_Array<std::uint16_t>(offset[n]);
        gathered_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>((std::uint64_t{2} << 20) / 8 / buckets, 4, 64));
        stage_count_ = std::max(feeders, 1u);
        stages_ = std::make_unique<Stage[]>(stage_count_);
    }

    std::size_t buckets() const { return first_.empty() ? 0 : first_.size() - 1; }

private:
    struct Stage;

public:

    // A feeding thread's hold on the edges it gathers; taken for one block
    // of edges and given back at its end.
    class Feed {
    public:
        explicit Feed(Edge_Buckets& buckets) : buckets_(buckets), stage_(buckets.take_stage()) {}
        ~Feed()
        {
            if (stage_ != nullptr)
                stage_->busy.store(false, std::memory_order_release);
        }
        Feed(const Feed&) = delete;
        Feed& operator=(const Feed&) = delete;

        // The edge from position p to position q > p.
        void add(Node p, Node q) { buckets_.add(stage_, p, q); }

    private:
        Edge_Buckets& buckets_;
        Stage* stage_;
    };

    // After the last append, on up to `threads` threads: every bucket's
    // gathered edges written, then the bucket sorted into its lists.
    // Returns whether a list or a bucket met more edges than counted
    // (`over`) and whether some bucket met fewer (`under`).
    struct Outcome {
        bool over = false;
        bool under = false;
    };
    Outcome finish(unsigned threads)
    {
        const std::size_t count = buckets();
        threads = worth_threads(count, threads, 1);  // as for_each_piece counts them
        std::vector<std::vector<Node>> copies(threads);
        std::vector<std::vector<std::uint64_t>> cursors(threads);
        std::atomic<bool> under{false};
        for_each_piece(count, threads, [&](std::uint64_t b, unsigned t) {
            for (unsigned s = 0; s < stage_count_; ++s) {
                Stage& stage = stages_[s];
                if (stage.filled.empty() || stage.filled[b] == 0)
                    continue;
                write(b, stage.entries.data() + b * gathered_, stage.filled[b]);
                stage.filled[b] = 0;
            }
            const std::uint64_t size = offset_[first_[b + 1]] - offset_[first_[b]];
            if (fill_[b] < size)
                under.store(true, std::memory_order_relaxed);
            sort(b, copies[t], cursors[t]);
        });
        stages_.reset();
        low_ = {};
        return {over_.load(), under.load()};
    }

private:
    // One feeding thread's gathered edges: `gathered_` per bucket, each the
    // higher end in the low 32 bits and the lower end's place in its bucket
    // above.
    struct Stage {
        std::atomic<bool> busy{false};
        Raw_Array<std::uint64_t> entries;
        std::vector<std::uint32_t> filled;  // by bucket
    };

    // A free stage, made on first use; none (each edge then written on its
    // own) if more threads feed at once than were announced.
    Stage* take_stage()
    {
        for (unsigned s = 0; s < stage_count_; ++s) {
            bool free = false;
            if (stages_[s].busy.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                Stage& stage = stages_[s];
                if (stage.filled.empty()) {
                    stage.entries = Raw_Array<std::uint64_t>(buckets() * gathered_);
                    stage.filled.assign(buckets(), 0);
                }
                return &stage;
            }
        }
        return nullptr;
    }

    void add(Stage* stage, Node p, Node q)
    {
        std::size_t b = coarse_[p >> shift_];
        while (first_[b + 1] <= p)
            ++b;
        const std::uint64_t entry = q | std::uint64_t{p - first_[b]} << 32;
        if (stage == nullptr) {
            write(b, &entry, 1);
            return;
        }
        std::uint64_t* at = stage->entries.data() + b * gathered_;
        at[stage->filled[b]] = entry;
        if (++stage->filled[b] == gathered_) {
            write(b, at, gathered_);
            stage->filled[b] = 0;
        }
    }

    // Appends `count` entries to bucket b's region, or notes that the
    // bucket holds fewer edges than come to it.
    void write(std::size_t b, const std::uint64_t* entries, std::uint32_t count)
    {
        const std::uint64_t begin = offset_[first_[b]];
        const std::uint64_t size = offset_[first_[b + 1]] - begin;
        const std::uint64_t at = shared_ ? std::atomic_ref<std::uint64_t>(fill_[b]).fetch_add(count, std::memory_order_relaxed)
                                         : std::exchange(fill_[b], fill_[b] + count);
        if (at + count > size) {
            over_.store(true, std::memory_order_relaxed);
            return;
        }
        Node* higher = higher_ + begin + at;
        std::uint16_t* low = low_.data() + begin + at;
        for (std::uint32_t k = 0; k < count; ++k) {
            higher[k] = static_cast<Node>(entries[k]);
            low[k] = static_cast<std::uint16_t>(entries[k] >> 32);
        }
    }

    // Bucket b's edges, in the order they came, into their lists.
    void sort(std::size_t b, std::vector<Node>& copy, std::vector<std::uint64_t>& cursor)
    {
        const Node first = first_[b];
        const Node positions = first_[b + 1] - first;
        const std::uint64_t begin = offset_[first];
        const std::uint64_t size = offset_[first_[b + 1]] - begin;
        // More came than the bucket holds: some were never written, and
        // the fault is noted already.
        if (fill_[b] > size)
            return;
        const std::uint64_t came = fill_[b];
        copy.assign(higher_ + begin, higher_ + begin + came);
        cursor.resize(positions);
        for (Node i = 0; i < positions; ++i)
            cursor[i] = offset_[first + i] - begin;
        const std::uint16_t* low = low_.data() + begin;
        Node* higher = higher_ + begin;
        for (std::uint64_t k = 0; k < came; ++k) {
            const std::uint16_t i = low[k];
            if (i >= positions || cursor[i] >= offset_[first + i + 1] - begin) {
                over_.store(true, std::memory_order_relaxed);
                return;
            }
            higher[cursor[i]++] = copy[k];
        }
    }

    const std::uint64_t* offset_ = nullptr;
    Node* higher_ = nullptr;
    bool shared_ = false;
    std::vector<Node> first_;            // by bucket: its first position, and n
    std::vector<std::uint32_t> coarse_;  // by slice of 2^shift_ positions: the bucket of its first
    unsigned shift_ = 0;
    std::vector<std::uint64_t> fill_;    // by bucket: edges appended
    Raw_Array<std::uint16_t> low_;       // by edge: its lower end's place in its bucket
    std::uint32_t gathered_ = 64;        // edges gathered per bucket and thread
    std::unique_ptr<Stage[]> stages_;
    unsigned stage_count_ = 0;
    std::atomic<bool> over_{false};
};

}  // namespace gorvo::detail

#endif
