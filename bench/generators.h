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
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Writes a graph in borvelin's input format, numbers formatted by hand,
// through one large buffer: to a file descriptor, flushed as the buffer
// fills, or kept whole in memory.
class Text_Writer {
public:
    // fd < 0: keep the text, to be taken with text().
    explicit Text_Writer(int fd = -1) : fd_(fd) { buffer_.reserve(buffer_size); }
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

    std::string& text() { return buffer_; }

    // Writes the buffer to the file descriptor; throws std::runtime_error
    // when it cannot.  Does nothing when the text is kept.
    void flush()
    {
        if (fd_ < 0)
            return;
        const char* p = buffer_.data();
        std::size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, p, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw std::runtime_error("cannot write to standard output");
            p += written;
            left -= static_cast<std::size_t>(written);
        }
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
