// Seeded generators of the benchmark graph families, shared by `gen` and
// the microbenchmarks, so that a family and its arguments name one graph
// wherever they are used, and the text writer for borvelin's input format.
//
//   gnm  N M       uniform G(n,m): M distinct edges on N nodes
//   rmat SCALE M   R-MAT on 2^SCALE nodes, Graph500 parameters a = 0.57,
//                  b = c = 0.19, d = 0.05; M edges are drawn, then loops and
//                  repeats are dropped, so fewer than M remain
//   ba   N K       Barabasi-Albert: a clique on K + 1 nodes, then each new
//                  node joins K distinct earlier nodes chosen with
//                  probability proportional to degree
//
// No graph has a loop or a repeated edge, so borvelin's check accepts all.
// An edge is a pair of 32-bit indices packed in one 64-bit word, so 10^8
// edges take 800 MB.  gnm and rmat give the edges sorted by (u, v) with
// u < v; ba gives them in order of creation, the new node first.
#ifndef BORVELIN_BENCH_GENERATORS_H
#define BORVELIN_BENCH_GENERATORS_H

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gorvo/edge_file.h>

namespace bench {

// One step of splitmix64: advances `state` and returns the next output.
inline std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// xoshiro256** seeded through splitmix64: fast, and good enough for graphs.
class Random {
public:
    explicit Random(std::uint64_t seed)
    {
        for (auto& word : s_)
            word = splitmix64(seed);
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Uniform in [0, bound), bound > 0 (multiply and reject; no modulo bias).
    std::uint64_t below(std::uint64_t bound)
    {
        for (;;) {
            const Wide product = static_cast<Wide>(next()) * bound;
            const auto low = static_cast<std::uint64_t>(product);
            if (low >= bound || low >= (-bound) % bound)
                return static_cast<std::uint64_t>(product >> 64);
        }
    }

    // Uniform in [0, 1) with 53 random bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    __extension__ typedef unsigned __int128 Wide;
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

using Edge = std::uint64_t;  // u in the high half, v in the low half

inline Edge edge(std::uint32_t u, std::uint32_t v) { return (std::uint64_t{u} << 32) | v; }
inline Edge ordered_edge(std::uint32_t u, std::uint32_t v) { return u < v ? edge(u, v) : edge(v, u); }
inline std::uint32_t source(Edge e) { return static_cast<std::uint32_t>(e >> 32); }
inline std::uint32_t target(Edge e) { return static_cast<std::uint32_t>(e); }

// A generated graph: its node count and its edges.
struct Edge_List {
    std::uint64_t nodes = 0;
    std::vector<Edge> edges;
};

// Sorts and drops repeats, keeping the vector's capacity.
inline void sort_unique(std::vector<Edge>& edges)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// Draws until M distinct pairs are held.  Each unordered pair {u, v}, u != v,
// is equally likely at every draw, so the result is uniform over all graphs
// with N nodes and M edges.  Rounds after the first only replace repeats.
// Throws std::invalid_argument when M exceeds the node pairs.
inline Edge_List gnm(std::uint32_t n, std::uint64_t m, std::uint64_t seed)
{
    if (m > std::uint64_t{n} * (n - (n > 0)) / 2)
        throw std::invalid_argument("gnm: more edges than node pairs");
    Random random(seed);
    Edge_List g{n, {}};
    g.edges.reserve(m);
    while (g.edges.size() < m) {
        while (g.edges.size() < m) {
            const auto u = static_cast<std::uint32_t>(random.below(n));
            const auto v = static_cast<std::uint32_t>(random.below(n));
            if (u != v)
                g.edges.push_back(ordered_edge(u, v));
        }
        sort_unique(g.edges);
    }
    return g;
}

// Recursive matrix: each of SCALE levels picks one quadrant of the adjacency
// matrix, top-left with probability a, top-right b, bottom-left c and
// bottom-right d, and so fixes one more bit of u and v.
inline Edge_List rmat(unsigned scale, std::uint64_t m, std::uint64_t seed)
{
    constexpr double a = 0.57, b = 0.19, c = 0.19;
    Random random(seed);
    Edge_List g{std::uint64_t{1} << scale, {}};
    g.edges.reserve(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        std::uint32_t u = 0, v = 0;
        for (unsigned level = 0; level < scale; ++level) {
            const double r = random.unit();
            const std::uint32_t row = r >= a + b;
            const std::uint32_t column = (r >= a && r < a + b) || r >= a + b + c;
            u = (u << 1) | row;
            v = (v << 1) | column;
        }
        if (u != v)
            g.edges.push_back(ordered_edge(u, v));
    }
    sort_unique(g.edges);
    return g;
}

// The edge count of ba(n, k).
inline std::uint64_t ba_edges(std::uint32_t n, std::uint32_t k)
{
    return std::uint64_t{k} * (k + 1) / 2 + std::uint64_t{n > k ? n - k - 1 : 0} * k;
}

// Preferential attachment without a second list: the edges held so far are
// the multiset of end points in which each node appears once per unit of
// degree, so a random side of a random earlier edge is a node drawn in
// proportion to its degree.  Targets of one new node are drawn until K are
// distinct; they are only compared with the new node's own edges.  Throws
// std::invalid_argument unless 0 < K < N.
inline Edge_List ba(std::uint32_t n, std::uint32_t k, std::uint64_t seed)
{
    if (k == 0 || n <= k)
        throw std::invalid_argument("ba: need 0 < K < N");
    Random random(seed);
    Edge_List g{n, {}};
    g.edges.reserve(ba_edges(n, k));
    for (std::uint32_t u = 1; u <= k; ++u)
        for (std::uint32_t v = 0; v < u; ++v)
            g.edges.push_back(edge(u, v));
    for (std::uint32_t u = k + 1; u < n; ++u) {
        const std::size_t first = g.edges.size();
        const std::uint64_t earlier = first;
        while (g.edges.size() - first < k) {
            const Edge chosen = g.edges[random.below(earlier)];
            const std::uint32_t v = random.next() & 1 ? source(chosen) : target(chosen);
            const Edge e = edge(u, v);
            if (std::find(g.edges.begin() + static_cast<std::ptrdiff_t>(first), g.edges.end(), e) == g.edges.end())
                g.edges.push_back(e);
        }
    }
    return g;
}

// The families below stream their edges into a sink, a callable taking
// (u, v), in bounded memory, so that graphs of 10^9 edges and more can be
// written without holding them.

// G(n,m) in two passes over one seeded stream, holding only a few hundred
// thousand indices.  A pass walks the N = n(n-1)/2 pairs u < v in order
// (u, then v) and keeps each with probability p, jumping over the pairs it
// does not keep by a geometric skip (Batagelj and Brandes, "Efficient
// generation of large random networks", 2005): a G(n,p) graph of M edges.
// p is set so that M exceeds m with certainty short of 10^-15
// (m + 8 sqrt(m) + 16 expected); the first pass counts M, then M - m of the
// M edges, chosen uniformly, are left out when the second pass replays the
// stream.  A G(n,p) graph with M edges is uniform among the graphs with M
// edges, and dropping a uniform subset keeps it uniform: the result is
// uniform G(n,m), exactly m edges, sorted by (u, v).  (The skips come from
// doubles, so "exactly" holds up to their rounding.)  Throws
// std::invalid_argument when m exceeds the node pairs.
class Gnm_Stream {
public:
    Gnm_Stream(std::uint32_t n, std::uint64_t m, std::uint64_t seed) : n_(n), m_(m)
    {
        pairs_ = std::uint64_t{n} * (n - (n > 0)) / 2;
        if (m > pairs_)
            throw std::invalid_argument("gnm: more edges than node pairs");
        const double expected = static_cast<double>(m) + 8 * std::sqrt(static_cast<double>(m)) + 16;
        p_ = std::min(1.0, expected / static_cast<double>(pairs_ ? pairs_ : 1));
        // A new stream for each try; another try is needed with probability
        // below 10^-15 (or never, when p is 1).
        for (std::uint64_t attempt = 0;; ++attempt) {
            std::uint64_t state = seed;
            stream_seed_ = splitmix64(state) ^ attempt;
            std::uint64_t kept = 0;
            walk([&](std::uint32_t, std::uint32_t) { ++kept; });
            if (kept >= m) {
                choose_dropped(kept, seed);
                return;
            }
        }
    }

    std::uint64_t nodes() const { return n_; }
    std::uint64_t edges() const { return m_; }

    template <class Sink>
    void write(Sink&& sink) const
    {
        std::uint64_t index = 0;
        auto next_drop = dropped_.begin();
        walk([&](std::uint32_t u, std::uint32_t v) {
            if (next_drop != dropped_.end() && *next_drop == index)
                ++next_drop;
            else
                sink(u, v);
            ++index;
        });
    }

private:
    // Calls f(u, v) for every pair of the G(n,p) pass, in order.
    template <class F>
    void walk(F&& f) const
    {
        if (pairs_ == 0)
            return;
        Random random(stream_seed_);
        const double log_q = std::log1p(-p_);  // -inf when p = 1: every skip is 0
        std::uint64_t u = 0, v = 1;            // the first pair not yet decided
        std::uint64_t left = pairs_;           // pairs from (u, v) on
        for (;;) {
            // U in (0, 1], so log(U) is finite and the skip >= 0.
            const double unit = static_cast<double>((random.next() >> 11) + 1) * 0x1.0p-53;
            const double skip = p_ >= 1 ? 0 : std::floor(std::log(unit) / log_q);
            if (skip >= static_cast<double>(left))
                return;
            const auto step = static_cast<std::uint64_t>(skip);
            left -= step + 1;
            v += step;
            while (v >= n_) {  // the rest runs into the next row, which starts at u + 2
                v = v - n_ + u + 2;
                ++u;
            }
            f(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
            if (left == 0)
                return;
            if (++v == n_) {
                ++u;
                v = u + 1;
            }
        }
    }

    // kept - m indices among [0, kept), uniform, sorted.
    void choose_dropped(std::uint64_t kept, std::uint64_t seed)
    {
        Random random(seed ^ 0x5bd1e995d1b54a32ULL);
        const std::uint64_t count = kept - m_;
        while (dropped_.size() < count) {
            while (dropped_.size() < count)
                dropped_.push_back(random.below(kept));
            std::sort(dropped_.begin(), dropped_.end());
            dropped_.erase(std::unique(dropped_.begin(), dropped_.end()), dropped_.end());
        }
    }

    std::uint64_t n_, m_, pairs_ = 0;
    double p_ = 0;
    std::uint64_t stream_seed_ = 0;
    std::vector<std::uint64_t> dropped_;
};

// R-MAT in bounded memory: `draws` edges are drawn as by rmat() (each of
// SCALE levels picks a quadrant), loops dropped, and repeats removed by
// blocks: the stream is replayed once per block, each pass keeping the
// edges whose hashed key falls in its block, sorting and deduplicating them
// and handing them to the sink.  So the edges come out block after block,
// sorted within a block, u < v, and about draws / blocks keys (8 bytes each)
// are held at a time.  The quadrants are chosen from 16 random bits per
// level: a = 37356/65536, b = 12451/65536, c = 12452/65536,
// d = 3277/65536 (0.57, 0.19, 0.19, 0.05 to within 10^-5).  Returns the
// number of edges written.
template <class Sink>
std::uint64_t rmat_stream(unsigned scale, std::uint64_t draws, std::uint64_t seed, unsigned blocks, Sink&& sink)
{
    constexpr std::uint32_t t1 = 37356, t2 = 49807, t3 = 62259;  // a, a + b, a + b + c, in 1/65536
    const auto block_of = [blocks](Edge key) {
        const std::uint64_t hash = (key * 0x9e3779b97f4a7c15ULL) >> 32;
        return static_cast<unsigned>((hash * blocks) >> 32);
    };
    std::uint64_t written = 0;
    std::vector<Edge> keys;
    keys.reserve(draws / blocks + draws / blocks / 32 + 4096);
    for (unsigned block = 0; block < blocks; ++block) {
        keys.clear();
        Random random(seed);
        for (std::uint64_t i = 0; i < draws; ++i) {
            std::uint32_t u = 0, v = 0;
            std::uint64_t bits = 0;
            for (unsigned level = 0; level < scale; ++level) {
                if (level % 4 == 0)
                    bits = random.next();
                const auto r = static_cast<std::uint32_t>(bits & 0xffff);
                bits >>= 16;
                const std::uint32_t row = r >= t2;
                const std::uint32_t column = static_cast<std::uint32_t>(r >= t1) ^ row ^ static_cast<std::uint32_t>(r >= t3);
                u = (u << 1) | row;
                v = (v << 1) | column;
            }
            if (u == v)
                continue;
            const Edge key = ordered_edge(u, v);
            if (block_of(key) == block)
                keys.push_back(key);
        }
        sort_unique(keys);
        for (const Edge key : keys)
            sink(source(key), target(key));
        written += keys.size();
    }
    return written;
}

// Writes all of a buffer to a file descriptor; throws std::runtime_error
// naming `what` when it cannot.
inline void write_all(int fd, const char* p, std::size_t left, const char* what)
{
    while (left > 0) {
        const ssize_t written = ::write(fd, p, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error(std::string("cannot write to ") + what + ": " + std::strerror(errno));
        p += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Writes the binary edge file: a 32-byte header (the bytes "BORVEDGE",
// version 1 and flags 0 as 32-bit words, the node and edge counts as 64-bit
// words) and one pair of 32-bit words per edge, all little-endian, through
// one large buffer.  header() may be called again after the edges to put
// the final counts in place (the file must then be seekable).
class Binary_Writer {
public:
    static_assert(std::endian::native == std::endian::little, "the edge file is little-endian");

    Binary_Writer(int fd, const char* what) : fd_(fd), what_(what) { buffer_.reserve(buffer_words); }
    Binary_Writer(const Binary_Writer&) = delete;
    Binary_Writer& operator=(const Binary_Writer&) = delete;

    // Appends the header when nothing was written yet; otherwise flushes and
    // rewrites it at offset 0.
    void header(std::uint64_t nodes, std::uint64_t edges)
    {
        static_assert(gorvo::edge_file_header_bytes == 4 * sizeof(std::uint64_t));
        std::uint64_t words[4];
        unsigned char bytes[gorvo::edge_file_header_bytes];
        gorvo::encode_edge_file_header({nodes, edges}, bytes);
        std::memcpy(words, bytes, sizeof words);
        if (!started_) {
            started_ = true;
            buffer_.insert(buffer_.end(), words, words + 4);
            return;
        }
        flush();
        if (::pwrite(fd_, words, sizeof words, 0) != static_cast<ssize_t>(sizeof words))
            throw std::runtime_error(std::string("cannot rewrite the header of ") + what_ + " (it must be a file)");
    }

    void operator()(std::uint32_t u, std::uint32_t v)
    {
        if (buffer_.size() == buffer_words)
            flush();
        buffer_.push_back(std::uint64_t{u} | (std::uint64_t{v} << 32));
    }

    void flush()
    {
        write_all(fd_, reinterpret_cast<const char*>(buffer_.data()), buffer_.size() * sizeof(std::uint64_t), what_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t buffer_words = std::size_t{1} << 19;  // 4 MiB
    int fd_;
    const char* what_;
    bool started_ = false;
    std::vector<std::uint64_t> buffer_;
};

// Writes a graph in borvelin's input format, numbers formatted by hand,
// through one large buffer: to a file descriptor, flushed as the buffer
// fills, or kept whole in memory.
class Text_Writer {
public:
    // fd < 0: keep the text, to be taken with text().  `what` names the
    // destination in errors.
    explicit Text_Writer(int fd = -1, const char* what = "standard output") : fd_(fd), what_(what)
    {
        buffer_.reserve(buffer_size);
    }
    Text_Writer(const Text_Writer&) = delete;
    Text_Writer& operator=(const Text_Writer&) = delete;

    void graph(const Edge_List& g)
    {
        line(g.nodes, g.edges.size());
        for (const Edge e : g.edges)
            line(source(e), target(e));
        flush();
    }

    // Writes "first second\n".
    void line(std::uint64_t first, std::uint64_t second)
    {
        if (fd_ >= 0 && buffer_.size() + 64 > buffer_size)
            flush();
        char digits[64];
        char* p = format(digits, first);
        *p++ = ' ';
        p = format(p, second);
        *p++ = '\n';
        buffer_.append(digits, p);
    }

    // As a sink of the streaming families: one edge line.
    void operator()(std::uint32_t u, std::uint32_t v) { line(u, v); }

    std::string& text() { return buffer_; }

    // Writes the buffer to the file descriptor; throws std::runtime_error
    // when it cannot.  Does nothing when the text is kept.
    void flush()
    {
        if (fd_ < 0)
            return;
        write_all(fd_, buffer_.data(), buffer_.size(), what_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 22;

    static char* format(char* p, std::uint64_t value)
    {
        char digits[20];
        char* q = digits + sizeof digits;
        do {
            *--q = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        const auto length = static_cast<std::size_t>(digits + sizeof digits - q);
        std::memcpy(p, q, length);
        return p + length;
    }

    int fd_;
    const char* what_;
    std::string buffer_;
};

// The graph's text in borvelin's input format.
inline std::string to_text(const Edge_List& g)
{
    Text_Writer writer;
    writer.graph(g);
    return std::move(writer.text());
}

}  // namespace bench

#endif
