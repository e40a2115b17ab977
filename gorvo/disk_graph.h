// The disk graph: triangles per node for a graph larger than the memory at
// hand.
//
// Disk_Graph holds in memory only what is needed per node (the degree, the
// length of the node's list, and at the end its triangles, 4 bytes each,
// the rare count past 2^32 - 1 carried in a table: 12 bytes per node) and
// keeps the edges in a temporary file, oriented as Static_Graph
// orients them (static_graph.h): each edge is stored once, at its end of
// lower degree rank (degree, then index), as the index of the other end.
// It is fed by Disk_Graph_Builder (disk_graph_builder.h), which takes the same three passes over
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
// count() then runs Static_Graph's listing (detail::list_triangles_from),
// which finds every triangle once, at its corner u of lowest rank (u's list
// holds v and w, v's list holds w), with v's lists taken from memory one
// range at a time: the nodes are cut, in index order, into ranges whose
// lists fit the budget; for each range its lists are loaded, then the whole
// lists' file is read in order as the outer lists, and the listing reaches
// only the inner lists of the range.  A triangle (u, v, w) is found in the
// one pass whose range holds v.  This is the I/O-efficient scheme of the
// counts from disk (one in-memory part of the graph joined against a
// sequential scan of the whole); with k ranges and m edges the work is
// that of the in-memory count plus k scans of the lists, and the I/O
// volume, with E = 4m bytes (the lists' file):
//
//   writes: 2E (buckets) + E (lists)       reads: 2E (buckets) + (k + 1) E
//   k = ceil(E / range bytes),  range bytes ~ budget - 12n - n/8 x threads
//
// besides the three reads of the input.  Nothing is kept by name on disk:
// the files are unnamed (O_TMPFILE) in the directory given, so the space
// returns to the system and nothing is left however the process ends, even
// by SIGKILL.  Where the file system has no unnamed files they are made in
// a fresh directory (mkdtemp) that is removed, with the files unlinked, as
// soon as they are open.  A write that
// fails (a full disk: ENOSPC, or a short write) or a read that fails is
// kept as the first fault, in fault() (a `store` outcome of the read,
// static_graph_io.h); the builder and count() then do no more work.
//
// Memory: 12 bytes per node and n/8 bytes per counting or sorting thread
// (the rank-order walk's 4 bytes per node come after the lists' lengths
// are freed), plus what
// the budget leaves for buckets and ranges; least_bytes() gives the least
// budget that works.  Repeated edges and loops are rejected as
// Static_Graph_Builder rejects them (Repeats::reject only).
#ifndef GORVO_DISK_GRAPH_H
#define GORVO_DISK_GRAPH_H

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
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gorvo/detail/parallel.h>
#include <gorvo/large_pages.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>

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
        return 12 * nodes + nodes / 8 + 16 * longest + (std::uint64_t{1} << 16);
    }

    Node size() const { return static_cast<Node>(degree_.size()); }
    std::uint64_t edge_count() const { return edges_; }
    std::uint32_t degree(Node node) const { return degree_[node]; }

    // The first fault of the temporary files or of the budget, as the read
    // reports it (a `store` outcome); `ok` if none.
    const Read_Outcome& fault() const { return fault_; }

    // Node ranges the last count() used, for tests and reports.
    std::uint64_t ranges() const { return ranges_; }

    // count()'s progress for a display: one pass over the lists per range,
    // in edges read.
    const detail::Progress& progress() const { return progress_; }

    class Triangles;

    // The triangles at every node, by index, on up to `threads` threads
    // (fewer when their marks would not fit the budget).  Empty after a
    // fault, which fault() then names.  Once: the lists are released.
    Triangles count(unsigned threads);

    // Calls visit(node) for every node in degree-rank order (degree, then
    // index), the order in which Static_Graph places them; for figures
    // whose rounding depends on the order of a sum.  Needs 4 bytes per node.
    template <typename Visit>
    void for_each_in_rank_order(Visit&& visit) const
    {
        Array<Node> order(size());
        detail::rank_by_degree(degree_, [&order](Node v, Node p) { order[p] = v; });
        for (const Node v : order)
            visit(v);
    }

    // Makes the temporary files now, so that a directory where they cannot
    // be made is a fault before any input is read; the fault, if any.
    // Otherwise the builder makes them when it needs them.
    Read_Outcome make_files()
    {
        if (buckets_fd_ < 0)
            open_files();
        return fault_;
    }

private:
    friend class Disk_Graph_Builder;
    class Chunk_Lists;

    // What a count holds besides the per-node arrays: per thread its marks,
    // a chunk of the lists' file, and the range.
    struct Count_Plan {
        unsigned threads = 1;
        std::uint64_t chunk_edges = 0;
        std::uint64_t range_bytes = 0;
    };

    // The nodes [first, last) with their lists in memory.
    struct Range {
        Node first = 0;
        Node last = 0;
        std::uint64_t start = 0;            // edges in the lists' file before it
        std::vector<std::uint32_t> lists;
        std::vector<std::uint64_t> offset;  // by node in the range, and its end
    };

    // Whether a comes before b in degree-rank order.
    bool before(Node a, Node b) const
    {
        return degree_[a] < degree_[b] || (degree_[a] == degree_[b] && a < b);
    }

    void set_fault(const std::string& what, int error)
    {
        std::lock_guard lock(fault_mutex_);
        if (fault_)
            fault_ = {Read_Outcome::store, what + ": " + std::strerror(error != 0 ? error : EIO), 0};
    }

    bool failed() const
    {
        std::lock_guard lock(fault_mutex_);
        return !fault_;
    }

    // Opens the two temporary files (buckets, lists): unnamed, or in a
    // fresh directory whose names are removed at once.
    bool open_files()
    {
        close_files();
        const std::string directory = directory_.empty() ? std::string("/tmp") : directory_;
        buckets_fd_ = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (buckets_fd_ >= 0)
            lists_fd_ = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (lists_fd_ >= 0)
            return true;
        // No unnamed files here (or no such directory: the named way says
        // which).
        close_files();
        std::string pattern = directory + "/borvelin-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            set_fault("cannot make a temporary directory in " + directory_, errno);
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
            set_fault("cannot make a temporary file in " + directory_, error);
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

    bool plan_count(unsigned threads, Count_Plan& plan);
    Node range_end(Node first, std::uint64_t range_bytes, std::uint64_t* range_edges = nullptr) const;
    bool load_range(Node first, std::uint64_t range_bytes, Range& range);
    bool count_range(const Range& range, const Count_Plan& plan, std::vector<std::vector<std::uint64_t>>& marks,
                     Array<std::uint32_t> (&chunks)[2], Triangles& counts);

    std::uint64_t budget_;
    std::string directory_;
    Array<std::uint32_t> degree_;   // by node
    Array<std::uint32_t> kept_;     // by node: its list's length
    std::uint64_t edges_ = 0;
    std::uint32_t longest_ = 0;     // the longest list
    int buckets_fd_ = -1;
    int lists_fd_ = -1;
    Read_Outcome fault_;
    mutable std::mutex fault_mutex_;
    std::uint64_t ranges_ = 0;
    detail::Progress progress_;
};

// The triangles at every node: 4 bytes each, and for the rare node past
// 2^32 - 1 its count's high part in a table beside.
class Disk_Graph::Triangles {
public:
    Triangles() = default;
    explicit Triangles(Node nodes) : low_(nodes, 0), carry_lock_(std::make_unique<std::mutex>()) {}

    std::size_t size() const { return low_.size(); }
    bool empty() const { return low_.empty(); }

    std::uint64_t operator[](Node node) const
    {
        std::uint64_t count = low_[node];
        if (!high_.empty())
            if (const auto at = high_.find(node); at != high_.end())
                count += at->second << 32;
        return count;
    }

    // Adds c at a node; from several threads at once when `shared`.  The
    // low part is added with its carry noted, so no add is lost to a wrap.
    void add(Node node, std::uint64_t c, bool shared)
    {
        if (c == 0)
            return;
        const auto low = static_cast<std::uint32_t>(c);
        std::uint32_t& counter = low_[node];
        const std::uint32_t before = shared ? std::atomic_ref<std::uint32_t>(counter).fetch_add(low, std::memory_order_relaxed)
                                            : std::exchange(counter, counter + low);
        const std::uint64_t high = (c >> 32) + (static_cast<std::uint32_t>(before + low) < before ? 1 : 0);
        if (high != 0) {
            const std::lock_guard lock(*carry_lock_);
            high_[node] += high;
        }
    }

private:
    Array<std::uint32_t> low_;
    std::unordered_map<Node, std::uint64_t> high_;
    std::unique_ptr<std::mutex> carry_lock_;
};

// A piece of a chunk of the lists' file as the listing's outer lists,
// against the range in memory as its inner lists.
class Disk_Graph::Chunk_Lists {
public:
    Chunk_Lists(const Disk_Graph& graph, const std::uint32_t* lists, const Range& range, Triangles& counts, bool shared)
        : kept_(graph.kept_.data()), next_(lists), range_(range), span_(range.last - range.first), counts_(counts),
          shared_(shared)
    {
    }

    std::span<const Node> outer(Node u)
    {
        const std::span<const Node> list(next_, kept_[u]);
        next_ += kept_[u];
        return list;
    }

    std::span<const Node> inner(Node v) const
    {
        if (v - range_.first >= span_)
            return {};
        const std::uint32_t* lists = range_.lists.data();
        return {lists + range_.offset[v - range_.first], lists + range_.offset[v - range_.first + 1]};
    }

    // A scan without marking: most lists reach no node of a small range.
    bool reaches(std::span<const Node> list) const
    {
        for (const Node v : list)
            if (v - range_.first < span_ && kept_[v] > 0)
                return true;
        return false;
    }

    void add(Node x, std::uint64_t c) const { counts_.add(x, c, shared_); }

private:
    const std::uint32_t* kept_;
    const std::uint32_t* next_;
    const Range& range_;
    Node span_;
    Triangles& counts_;
    bool shared_;
};

// The marks of more threads take at most a quarter of what the per-node
// arrays leave; a quarter of the rest reads the lists' file (two chunks,
// one read ahead), the rest holds a range.
inline bool Disk_Graph::plan_count(unsigned threads, Count_Plan& plan)
{
    const Node n = size();
    const std::uint64_t marks_bytes = std::uint64_t{n} / 8 + 8;
    const std::uint64_t fixed = 12 * std::uint64_t{n};
    const std::uint64_t room = budget_ > fixed + marks_bytes ? budget_ - fixed - marks_bytes : 0;
    plan.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(room / 4 / marks_bytes + 1, 1, std::max(threads, 1u)));
    const std::uint64_t rest = room - (plan.threads - 1) * marks_bytes;
    plan.chunk_edges = std::max<std::uint64_t>(rest / 4 / 8, longest_);
    plan.range_bytes = rest > 8 * plan.chunk_edges ? rest - 8 * plan.chunk_edges : 0;
    if (plan.range_bytes >= 4 * std::uint64_t{longest_} + 16)
        return true;
    set_fault("the memory budget is below the least that works", ENOMEM);
    return false;
}

// The range from `first` on whose lists (4 bytes per edge) and offsets (8
// bytes per node) fit `range_bytes`, at least one node; it follows `range`,
// whose storage is freed before the next is allocated.
inline Disk_Graph::Node Disk_Graph::range_end(Node first, std::uint64_t range_bytes, std::uint64_t* range_edges) const
{
    const Node n = size();
    Node last = first;
    std::uint64_t edges = 0;
    while (last < n && (last == first || 4 * (edges + kept_[last]) + 8 * (std::uint64_t{last - first} + 2) <= range_bytes))
        edges += kept_[last++];
    if (range_edges != nullptr)
        *range_edges = edges;
    return last;
}

inline bool Disk_Graph::load_range(Node first, std::uint64_t range_bytes, Range& range)
{
    std::uint64_t edges = 0;
    const Node last = range_end(first, range_bytes, &edges);
    range.start += range.lists.size();
    range.first = first;
    range.last = last;
    detail::release(range.lists);
    detail::release(range.offset);
    range.lists.resize(edges);
    range.offset.assign(std::size_t{last - first} + 1, 0);
    for (Node v = first; v < last; ++v)
        range.offset[v - first + 1] = range.offset[v - first] + kept_[v];
    if (edges > 0 && !detail::read_fully(lists_fd_, range.lists.data(), 4 * edges, 4 * range.start)) {
        set_fault("cannot read a temporary file", errno);
        return false;
    }
    return true;
}

// Every list of the file, chunk by chunk, as outer lists against the range:
// the triangles whose middle corner lies in the range.  The next chunk is
// read while this one is listed (its read is the first piece of the work),
// so that the disk and the threads overlap.
inline bool Disk_Graph::count_range(const Range& range, const Count_Plan& plan,
                                    std::vector<std::vector<std::uint64_t>>& marks, Array<std::uint32_t> (&chunks)[2],
                                    Triangles& counts)
{
    const Node n = size();
    // Nodes [first, last), their lists in the file from edge `at` on.
    struct Part {
        Node first = 0, last = 0;
        std::uint64_t at = 0, edges = 0;
    };
    auto after = [&](const Part& part) {
        Part next{part.last, part.last, part.at + part.edges, 0};
        while (next.last < n && next.edges + kept_[next.last] <= plan.chunk_edges)
            next.edges += kept_[next.last++];
        return next;
    };
    // 0, or errno of a read that failed (on whichever thread read).
    auto read = [&](const Part& chunk, Array<std::uint32_t>& into) {
        const bool done = chunk.edges == 0 || detail::read_fully(lists_fd_, into.data(), 4 * chunk.edges, 4 * chunk.at);
        return done ? 0 : errno;
    };
    std::vector<Part> pieces;
    Part chunk = after(Part{});
    int error = read(chunk, chunks[0]);
    for (int k = 0; error == 0 && chunk.first < n; k ^= 1) {
        const Part ahead = after(chunk);
        // Pieces of about 4096 list entries or 4096 nodes, `at` within
        // the chunk.
        pieces.clear();
        for (Part piece{chunk.first, chunk.first, 0, 0}; piece.first < chunk.last; piece.first = piece.last) {
            piece.at += piece.edges;
            piece.edges = 0;
            while (piece.last < chunk.last && piece.edges < 4096 && piece.last - piece.first < 4096)
                piece.edges += kept_[piece.last++];
            pieces.push_back(piece);
        }
        const Array<std::uint32_t>& lists = chunks[k];
        detail::for_each_piece(pieces.size() + 1, plan.threads, [&](std::uint64_t p, unsigned t) {
            if (p == 0) {
                error = read(ahead, chunks[k ^ 1]);
                return;
            }
            const Part& piece = pieces[p - 1];
            Chunk_Lists outer(*this, lists.data() + piece.at, range, counts, plan.threads > 1);
            detail::list_triangles_from(outer, piece.first, piece.last, marks[t], {},
                                        [](Node, Node, Node, std::uint32_t, std::uint32_t) { return std::uint64_t{1}; });
        });
        progress_.add(chunk.edges);
        chunk = ahead;
    }
    if (error != 0)
        set_fault("cannot read a temporary file", error);
    return error == 0;
}

inline Disk_Graph::Triangles Disk_Graph::count(unsigned threads)
{
    ranges_ = 0;
    const Node n = size();
    if (edges_ == 0 || failed() || lists_fd_ < 0)
        return failed() ? Triangles() : Triangles(n);
    Count_Plan plan;
    if (!plan_count(threads, plan))
        return {};
    Triangles triangles(n);
    std::vector<std::vector<std::uint64_t>> marks(plan.threads, std::vector<std::uint64_t>(std::size_t{n} / 64 + 1, 0));
    Array<std::uint32_t> chunks[2] = {Array<std::uint32_t>(plan.chunk_edges), Array<std::uint32_t>(plan.chunk_edges)};
    // The ranges are counted first, so that the display can name its pass.
    unsigned passes = 0;
    for (Node first = 0; first < n; ++passes)
        first = range_end(first, plan.range_bytes);
    Range range;
    for (Node first = 0; first < n; first = range.last) {
        ++ranges_;
        progress_.start(edges_, static_cast<unsigned>(ranges_), passes);
        if (!load_range(first, plan.range_bytes, range) || !count_range(range, plan, marks, chunks, triangles))
            return {};
    }
    // The lists are done with: their lengths and their file go.
    detail::release(kept_);
    close_files();
    return triangles;
}

}  // namespace gorvo

// The builder that the reader feeds: every user of the disk graph can
// build one.
#include <gorvo/disk_graph_builder.h>

#endif
