// Counting triangles per node for a graph larger than the memory at hand.
//
// Disk_Graph holds in memory only what is needed per node (the degree, the
// length of the node's list, and at the end its triangles: 16 bytes per
// node) and keeps the edges in a temporary file, oriented as Static_Graph
// orients them (static_graph.h): each edge is stored once, at its end of
// lower degree rank (degree, then index), as the index of the other end.
// It is fed by Disk_Graph_Builder, which takes the same three passes over
// the edges as Static_Graph_Builder (static_graph_builder.h) and has the
// same member functions, so that the same reader (Basic_Graph_Reader in
// static_graph_io.h) feeds either:
//
//   pass 1  degrees (4 bytes per node);
//   pass 2  the length of every node's list (4 bytes per node), from which
//           the nodes are cut, in index order, into buckets whose edges fit
//           the budget (12 bytes per edge while a bucket is sorted);
//   pass 3  every edge, oriented, appended to its bucket's region of a
//           temporary file (8 bytes per edge) through a buffer per bucket;
//   finish  each bucket read back, sorted by its lower end (a counting
//           sort), checked for repeated edges and appended to the lists'
//           file: the "higher" lists of all nodes in index order, 4 bytes
//           per edge.
//
// count() then finds every triangle once, at its corner u of lowest rank,
// as Static_Graph's count does (u's list holds v and w, v's list holds w),
// but with v's lists taken from memory one range at a time: the nodes are
// cut, in index order, into ranges whose lists fit the budget; for each
// range R its lists are loaded, then the whole lists' file is read in
// order, and every node u whose list holds a v in R has its list marked and
// v's list (in memory) checked against the marks.  A triangle (u, v, w) is
// found in the one pass whose range holds v.  This is the I/O-efficient
// scheme of the out-of-core counters (one in-memory part of the graph
// joined against a sequential scan of the whole); with k ranges and m
// edges the work is that of the in-memory count plus k passes of list
// marking, and the I/O volume, with E = 4m bytes (the lists' file):
//
//   writes: 2E (buckets) + E (lists)       reads: 2E (buckets) + (k + 1) E
//   k = ceil(E / range bytes),  range bytes ~ budget - 16n - n/8 x threads
//
// besides the three reads of the input.  Nothing is kept by name on disk:
// the files are made in a fresh directory (mkdtemp) that is removed, with
// the files unlinked, as soon as they are open, so the space returns to
// the system however the process ends, even by SIGKILL.  A write that
// fails (a full disk: ENOSPC, or a short write) or a read that fails is
// kept as the first fault, in failure(); the builder and count() then do
// no more work.
//
// Memory: 16 bytes per node and n/8 bytes per counting thread, plus what
// the budget leaves for buckets and ranges; least_bytes() gives the least
// budget that works.  Repeated edges and loops are rejected as
// Static_Graph_Builder rejects them (Repeats::reject only).
#ifndef GORVO_OUT_OF_CORE_H
#define GORVO_OUT_OF_CORE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gorvo/detail/parallel.h>
#include <gorvo/large_pages.h>
#include <gorvo/static_graph.h>

namespace gorvo {

namespace detail {

// Frees a vector's storage (`v = {}` keeps it: it assigns an empty list).
template <typename Vector>
void release(Vector& v)
{
    Vector().swap(v);
}

// Whole reads and writes at an offset; false with errno set on a fault.  A
// write that makes no progress is a full device (ENOSPC).
inline bool write_fully(int fd, const void* data, std::size_t bytes, std::uint64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool read_fully(int fd, void* data, std::size_t bytes, std::uint64_t offset)
{
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t n = pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace detail

class Disk_Graph_Builder;

class Disk_Graph {
public:
    using Node = Static_Graph::Node;
    template <typename T>
    using Array = std::vector<T, Large_Page_Allocator<T>>;

    // `budget`: bytes this graph may hold in memory at once; `directory`:
    // where its temporary files go.
    Disk_Graph(std::uint64_t budget, std::string directory) : budget_(budget), directory_(std::move(directory)) {}
    Disk_Graph(const Disk_Graph&) = delete;
    Disk_Graph& operator=(const Disk_Graph&) = delete;
    ~Disk_Graph() { close_files(); }

    // The least budget that works for n nodes and m edges: the per-node
    // arrays, one thread's marks, and room for the longest list (at most
    // sqrt(2m) long under the degree order) in each phase.
    static std::uint64_t least_bytes(std::uint64_t nodes, std::uint64_t edges)
    {
        const auto longest = static_cast<std::uint64_t>(std::sqrt(2.0 * static_cast<double>(edges))) + 2;
        return 16 * nodes + nodes / 8 + 16 * longest + (std::uint64_t{1} << 16);
    }

    Node size() const { return static_cast<Node>(degree_.size()); }
    std::uint64_t edge_count() const { return edges_; }
    std::uint32_t degree(Node node) const { return degree_[node]; }

    // The first fault of the temporary files or of the budget, empty if
    // none.
    const std::string& failure() const { return failure_; }

    // Node ranges the last count() used, for tests and reports.
    std::uint64_t ranges() const { return ranges_; }

    // count()'s progress for a display: one pass over the lists per range,
    // in edges read.
    const detail::Progress& progress() const { return progress_; }

    // The triangles at every node, by index, on up to `threads` threads
    // (fewer when their marks would not fit the budget).  Empty after a
    // fault, which failure() then names.  Once: the lists are released.
    Array<std::uint64_t> count(unsigned threads);

    // Calls visit(node) for every node in degree-rank order (degree, then
    // index), the order in which Static_Graph places them; for figures
    // whose rounding depends on the order of a sum.  Needs 4 bytes per node.
    template <typename Visit>
    void for_each_in_rank_order(Visit&& visit) const
    {
        const Node n = size();
        const std::uint32_t top = n == 0 ? 0 : *std::max_element(degree_.begin(), degree_.end());
        std::vector<Node> first(std::size_t{top} + 2, 0);
        for (const std::uint32_t d : degree_)
            ++first[d + 1];
        for (std::uint32_t d = 0; d <= top; ++d)
            first[d + 1] += first[d];
        Array<Node> order(n);
        for (Node v = 0; v < n; ++v)
            order[first[degree_[v]]++] = v;
        for (const Node v : order)
            visit(v);
    }

    // Makes the temporary files now, so that a directory where they cannot
    // be made is a fault before any input is read; false then, with
    // failure() set.  Otherwise the builder makes them when it needs them.
    bool make_files() { return buckets_fd_ >= 0 || open_files(); }

private:
    friend class Disk_Graph_Builder;

    // Whether a comes before b in degree-rank order.
    bool before(Node a, Node b) const
    {
        return degree_[a] < degree_[b] || (degree_[a] == degree_[b] && a < b);
    }

    void fault(const std::string& what, int error)
    {
        std::lock_guard lock(fault_mutex_);
        if (failure_.empty())
            failure_ = what + ": " + std::strerror(error != 0 ? error : EIO);
    }

    // Opens the two temporary files (buckets, lists) in a fresh directory
    // and removes their names at once.
    bool open_files()
    {
        close_files();
        std::string pattern = (directory_.empty() ? std::string("/tmp") : directory_) + "/borvelin-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            fault("cannot make a temporary directory in " + directory_, errno);
            return false;
        }
        const std::string names[2] = {pattern + "/buckets", pattern + "/lists"};
        int* fds[2] = {&buckets_fd_, &lists_fd_};
        int error = 0;
        for (int k = 0; k < 2; ++k) {
            *fds[k] = open(names[k].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (*fds[k] < 0 && error == 0)
                error = errno;
            unlink(names[k].c_str());
        }
        rmdir(pattern.c_str());
        if (error != 0) {
            fault("cannot make a temporary file in " + directory_, error);
            close_files();
            return false;
        }
        return true;
    }

    void close_files()
    {
        for (int* fd : {&buckets_fd_, &lists_fd_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    std::uint64_t budget_;
    std::string directory_;
    Array<std::uint32_t> degree_;   // by node
    Array<std::uint32_t> kept_;     // by node: its list's length
    std::uint64_t edges_ = 0;
    std::uint32_t longest_ = 0;     // the longest list
    int buckets_fd_ = -1;
    int lists_fd_ = -1;
    std::string failure_;
    std::mutex fault_mutex_;
    std::uint64_t ranges_ = 0;
    detail::Progress progress_;
};

// Feeds a Disk_Graph in the three passes of Static_Graph_Builder (which
// see), with the same member functions, so that a reader templated on the
// builder drives either; the checks of the edges, their fingerprints, the
// degrees and the faults these give are the same code in both
// (detail::Pass_Check).  count_degrees, count_ends and count_kept may be
// called from several threads at once; place() too, but it appends to the
// buckets under one lock.
class Disk_Graph_Builder {
public:
    using Node = Disk_Graph::Node;

    Disk_Graph_Builder(Disk_Graph& graph, Node nodes, unsigned threads = 1)
        : g_(graph), n_(nodes), check_(nodes, threads > 1)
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
        std::uint64_t edges = 0;
        std::uint32_t longest = 0;
        for (Node v = 0; v < n_; ++v) {
            edges += g_.kept_[v];
            longest = std::max(longest, g_.kept_[v]);
        }
        g_.edges_ = edges;
        g_.longest_ = longest;
        if (edges == 0)
            return;
        const std::uint64_t fixed = 8 * std::uint64_t{n_} + n_ / 8;
        const std::uint64_t room = g_.budget_ > fixed ? g_.budget_ - fixed : 0;
        // A bucket costs 12 bytes per edge (its pairs, then its lists) and
        // 4 per node (the sort's cursors).
        if (room < 12 * std::uint64_t{longest} + 64 || (g_.buckets_fd_ < 0 && !g_.open_files())) {
            if (g_.failure_.empty())
                g_.fault("the memory budget is below the least that works", ENOMEM);
            failed_ = true;
            return;
        }
        const std::uint64_t bucket_room = room - room / 4;
        std::uint64_t in_bucket = 0, nodes_in_bucket = 0;
        first_.assign(1, 0);
        start_.assign(1, 0);
        for (Node v = 0; v < n_; ++v) {
            const std::uint64_t k = g_.kept_[v];
            if (nodes_in_bucket > 0 && (12 * (in_bucket + k) + 4 * (nodes_in_bucket + 1) > bucket_room ||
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
        const std::size_t buckets = first_.size() - 1;
        // The write buffers share a quarter of the room, at least 64 pairs
        // and at most 1 MiB each.
        buffer_pairs_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(room / 4 / buckets / 8, 64, 131072));
        buffers_.assign(buckets * buffer_pairs_ * 2, 0);
        filled_.assign(buckets, 0);
        written_.assign(buckets, 0);
    }

    // Pass 3: every edge, oriented, to its bucket.
    void place(const std::uint32_t* pairs, std::size_t count)
    {
        constexpr std::size_t batch = 512;
        std::uint32_t low[batch], high[batch];
        std::uint64_t ends = 0;
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t last = std::min(count, first + batch);
            std::size_t held = 0;
            for (std::size_t k = first; k < last; ++k) {
                const std::uint32_t u = pairs[2 * k];
                const std::uint32_t v = pairs[2 * k + 1];
                if (!check_.in_range(u, v, ends) || u == v)
                    continue;
                const bool forward = g_.before(u, v);
                low[held] = forward ? u : v;
                high[held] = forward ? v : u;
                ++held;
            }
            if (failed_.load(std::memory_order_relaxed) || held == 0)
                continue;
            if (first_.empty()) {
                check_.note_change();  // edges where pass 2 counted none
                continue;
            }
            std::lock_guard lock(place_mutex_);
            for (std::size_t k = 0; k < held; ++k)
                append(low[k], high[k]);
        }
        check_.add_ends(2, ends);
    }

    // After pass 3: the first fault of the edges, as Static_Graph_Builder's
    // finish() reports it; else the lists' file is written and checked for
    // repeated edges.  A fault of the files or the budget is left in the
    // graph's failure() (the status is then `edges_changed`, which the
    // caller reports after failure()).
    // Where finish() counts its work for a display (may be null).
    void set_progress(detail::Progress* progress) { progress_ = progress; }

    Static_Graph_Status finish(Repeats repeats = Repeats::reject, unsigned threads = 1)
    {
        static_cast<void>(repeats);  // only rejecting is supported
        static_cast<void>(threads);
        Static_Graph_Status status = check_.fault(Repeats::reject);
        if (status && (failed_.load() || !g_.failure_.empty()))
            status = {Static_Graph_Status::edges_changed, 0, 0, 0};
        else if (status && g_.edges_ > 0)
            status = sort_buckets();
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

private:
    // Under place_mutex_.
    void append(std::uint32_t low, std::uint32_t high)
    {
        const auto b = static_cast<std::size_t>(std::upper_bound(first_.begin(), first_.end(), low) - first_.begin() - 1);
        std::uint32_t* buffer = buffers_.data() + 2 * b * buffer_pairs_;
        buffer[2 * filled_[b]] = low;
        buffer[2 * filled_[b] + 1] = high;
        if (++filled_[b] == buffer_pairs_)
            flush(b);
    }

    void flush(std::size_t b)
    {
        const std::uint64_t at = start_[b] + written_[b];
        if (at + filled_[b] > start_[b + 1]) {
            check_.note_change();  // more edges than pass 2 counted
        } else if (filled_[b] > 0 &&
                   !detail::write_fully(g_.buckets_fd_, buffers_.data() + 2 * b * buffer_pairs_, 8 * filled_[b], 8 * at)) {
            g_.fault("cannot write a temporary file in " + g_.directory_, errno);
            failed_ = true;
        }
        written_[b] += filled_[b];
        filled_[b] = 0;
    }

    // Each bucket in turn: read, sorted by lower end into lists, checked
    // for repeats with a bit per node, appended to the lists' file.
    Static_Graph_Status sort_buckets()
    {
        const std::size_t buckets = first_.size() - 1;
        if (progress_ != nullptr)
            progress_->start(g_.edges_);
        for (std::size_t b = 0; b < buckets && !failed_; ++b)
            flush(b);
        if (failed_)
            return {Static_Graph_Status::edges_changed, 0, 0, 0};
        for (std::size_t b = 0; b < buckets; ++b)
            if (written_[b] != start_[b + 1] - start_[b] || check_.changed())
                return {Static_Graph_Status::edges_changed, 0, 0, 0};
        detail::release(buffers_);
        std::uint64_t most_edges = 0, most_nodes = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            most_edges = std::max(most_edges, start_[b + 1] - start_[b]);
            most_nodes = std::max<std::uint64_t>(most_nodes, first_[b + 1] - first_[b]);
        }
        Disk_Graph::Array<std::uint32_t> pairs(2 * most_edges);
        Disk_Graph::Array<std::uint32_t> lists(most_edges);
        Disk_Graph::Array<std::uint32_t> cursor(most_nodes + 1);
        std::vector<std::uint64_t> seen(std::size_t{n_} / 64 + 1, 0);
        for (std::size_t b = 0; b < buckets; ++b) {
            const std::uint64_t edges = start_[b + 1] - start_[b];
            const Node first = first_[b];
            const Node last = first_[b + 1];
            if (edges == 0)
                continue;
            if (!detail::read_fully(g_.buckets_fd_, pairs.data(), 8 * edges, 8 * start_[b])) {
                g_.fault("cannot read a temporary file in " + g_.directory_, errno);
                return {Static_Graph_Status::edges_changed, 0, 0, 0};
            }
            if (progress_ != nullptr)
                progress_->add(edges);
            std::uint32_t at = 0;
            for (Node v = first; v < last; ++v) {
                cursor[v - first] = at;
                at += g_.kept_[v];
            }
            cursor[last - first] = at;
            // kept_ counts down as the lists fill: a list that overflows
            // means the input changed between the passes.
            for (std::uint64_t k = 0; k < edges; ++k) {
                const std::uint32_t low = pairs[2 * k];
                if (low < first || low >= last || g_.kept_[low] == 0)
                    return {Static_Graph_Status::edges_changed, 0, 0, 0};
                --g_.kept_[low];
                lists[cursor[low - first]++] = pairs[2 * k + 1];
            }
            for (Node v = first; v < last; ++v)
                g_.kept_[v] = cursor[v - first] - (v == first ? 0 : cursor[v - first - 1]);
            // The cursors now stand at each list's end.
            std::uint32_t begin = 0;
            for (Node v = first; v < last; ++v) {
                const std::uint32_t end = cursor[v - first];
                bool repeated = false;
                Node again = 0;
                for (std::uint32_t k = begin; k < end; ++k) {
                    const std::uint32_t w = lists[k];
                    const std::uint64_t bit = std::uint64_t{1} << (w % 64);
                    if ((seen[w / 64] & bit) != 0 && !repeated) {
                        repeated = true;
                        again = w;
                    }
                    seen[w / 64] |= bit;
                }
                for (std::uint32_t k = begin; k < end; ++k)
                    seen[lists[k] / 64] = 0;
                if (repeated)
                    return {Static_Graph_Status::repeated_edge, 0, v, again};
                begin = end;
            }
            if (!detail::write_fully(g_.lists_fd_, lists.data(), 4 * edges, 4 * start_[b])) {
                g_.fault("cannot write a temporary file in " + g_.directory_, errno);
                return {Static_Graph_Status::edges_changed, 0, 0, 0};
            }
        }
        return {};
    }

    Disk_Graph& g_;
    const Node n_;
    detail::Pass_Check check_;
    std::vector<Node> first_;            // by bucket: its first node, and n
    std::vector<std::uint64_t> start_;   // by bucket: its first edge in the file, and m
    std::vector<std::uint32_t> buffers_;
    std::size_t buffer_pairs_ = 0;
    std::vector<std::size_t> filled_;
    std::vector<std::uint64_t> written_;
    std::mutex place_mutex_;
    std::atomic<bool> failed_{false};
    detail::Progress* progress_ = nullptr;
};

inline Disk_Graph::Array<std::uint64_t> Disk_Graph::count(unsigned threads)
{
    ranges_ = 0;
    const Node n = size();
    Array<std::uint64_t> triangles(n, 0);
    if (edges_ == 0 || !failure_.empty() || lists_fd_ < 0)
        return failure_.empty() ? triangles : Array<std::uint64_t>();
    const std::uint64_t marks_bytes = std::uint64_t{n} / 8 + 8;
    const std::uint64_t fixed = 16 * std::uint64_t{n};
    const std::uint64_t room = budget_ > fixed + marks_bytes ? budget_ - fixed - marks_bytes : 0;
    // The marks of more threads take at most a quarter of the room.
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(room / 4 / marks_bytes + 1, 1, std::max(threads, 1u)));
    const std::uint64_t rest = room - (threads - 1) * marks_bytes;
    // A quarter of the rest reads the lists' file, the rest holds a range.
    const std::uint64_t chunk_edges = std::max<std::uint64_t>(rest / 4 / 4, longest_);
    const std::uint64_t range_bytes = rest > 4 * chunk_edges ? rest - 4 * chunk_edges : 0;
    if (range_bytes < 4 * std::uint64_t{longest_} + 16) {
        fault("the memory budget is below the least that works", ENOMEM);
        return {};
    }

    std::vector<std::vector<std::uint64_t>> marks(threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    Array<std::uint32_t> chunk(chunk_edges);
    std::vector<std::uint32_t> range;
    std::vector<std::uint64_t> range_offset;  // by node in the range, and its end
    const bool shared = threads > 1;
    auto add = [&](std::uint64_t& count, std::uint64_t amount) {
        if (shared)
            std::atomic_ref<std::uint64_t>(count).fetch_add(amount, std::memory_order_relaxed);
        else
            count += amount;
    };

    // A piece of a chunk: nodes [first, last), their lists from `at`.
    struct Piece {
        Node first, last;
        std::uint64_t at;
    };
    std::vector<Piece> pieces;

    // The range [a, b): lists of 4 bytes per edge, offsets of 8 per node.
    auto range_end = [&](Node a, std::uint64_t& range_edges) {
        Node b = a;
        range_edges = 0;
        while (b < n && (b == a || 4 * (range_edges + kept_[b]) + 8 * (std::uint64_t{b - a} + 2) <= range_bytes)) {
            range_edges += kept_[b];
            ++b;
        }
        return b;
    };
    unsigned passes = 0;
    for (Node a = 0; a < n; ++passes) {
        std::uint64_t range_edges = 0;
        a = range_end(a, range_edges);
    }
    std::uint64_t range_start = 0;  // edges before the range's first node
    for (Node a = 0; a < n;) {
        std::uint64_t range_edges = 0;
        const Node b = range_end(a, range_edges);
        ++ranges_;
        progress_.start(edges_, static_cast<unsigned>(ranges_), passes);
        // Freed before the next is allocated, so that two never coexist.
        std::vector<std::uint32_t>().swap(range);
        std::vector<std::uint64_t>().swap(range_offset);
        range.resize(range_edges);
        range_offset.assign(std::size_t{b - a} + 1, 0);
        for (Node v = a; v < b; ++v)
            range_offset[v - a + 1] = range_offset[v - a] + kept_[v];
        if (range_edges > 0 && !detail::read_fully(lists_fd_, range.data(), 4 * range_edges, 4 * range_start)) {
            fault("cannot read a temporary file", errno);
            return {};
        }
        const Node span = b - a;

        // Every list, in chunks, against the range.
        std::uint64_t at = 0;
        for (Node s = 0; s < n;) {
            Node e = s;
            std::uint64_t chunk_fill = 0;
            while (e < n && chunk_fill + kept_[e] <= chunk_edges)
                chunk_fill += kept_[e++];
            if (chunk_fill > 0 && !detail::read_fully(lists_fd_, chunk.data(), 4 * chunk_fill, 4 * at)) {
                fault("cannot read a temporary file", errno);
                return {};
            }
            // Pieces of about 4096 list entries or 4096 nodes.
            pieces.clear();
            std::uint64_t offset = 0;
            for (Node v = s; v < e;) {
                Piece piece{v, v, offset};
                std::uint64_t entries = 0;
                while (v < e && entries < 4096 && v - piece.first < 4096)
                    entries += kept_[v++];
                piece.last = v;
                offset += entries;
                pieces.push_back(piece);
            }
            detail::for_each_piece(pieces.size(), threads, [&](std::uint64_t k, unsigned t) {
                auto& marked = marks[t];
                std::uint64_t offset_u = pieces[k].at;
                for (Node u = pieces[k].first; u < pieces[k].last; ++u) {
                    const std::uint32_t* higher_u = chunk.data() + offset_u;
                    const std::uint32_t length = kept_[u];
                    offset_u += length;
                    if (length < 2)
                        continue;
                    bool any = false;
                    for (std::uint32_t i = 0; i < length && !any; ++i)
                        any = higher_u[i] - a < span && kept_[higher_u[i]] > 0;
                    if (!any)
                        continue;
                    for (std::uint32_t i = 0; i < length; ++i)
                        marked[higher_u[i] / 64] |= std::uint64_t{1} << (higher_u[i] % 64);
                    std::uint64_t at_u = 0;
                    for (std::uint32_t i = 0; i < length; ++i) {
                        const Node v = higher_u[i];
                        if (v - a >= span)
                            continue;
                        std::uint64_t at_v = 0;
                        const std::uint32_t* list = range.data() + range_offset[v - a];
                        const std::uint32_t* list_end = range.data() + range_offset[v - a + 1];
                        for (; list != list_end; ++list)
                            if ((marked[*list / 64] >> (*list % 64)) & 1) {
                                ++at_v;
                                add(triangles[*list], 1);
                            }
                        if (at_v > 0)
                            add(triangles[v], at_v);
                        at_u += at_v;
                    }
                    if (at_u > 0)
                        add(triangles[u], at_u);
                    for (std::uint32_t i = 0; i < length; ++i)
                        marked[higher_u[i] / 64] = 0;
                }
            });
            at += chunk_fill;
            progress_.add(chunk_fill);
            s = e;
        }
        range_start += range_edges;
        a = b;
    }
    // The lists are done with: their lengths and their file go.
    detail::release(kept_);
    close_files();
    return triangles;
}

}  // namespace gorvo

#endif
