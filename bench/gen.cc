// gen: seeded graph generator for the benchmarks.  Writes an undirected
// graph in borvelin's input format to standard output: the node count and
// the edge count on the first line, then one "u v" line per edge.  No graph
// it writes has a loop or a repeated edge, so borvelin's check accepts all.
//
//   gen gnm  N M SEED      uniform G(n,m): M distinct edges on N nodes
//   gen rmat SCALE M SEED  R-MAT on 2^SCALE nodes, Graph500 parameters
//                          a = 0.57, b = c = 0.19, d = 0.05; M edges are
//                          drawn, then loops and repeats are dropped, so
//                          fewer than M are written
//   gen ba   N K SEED      Barabasi-Albert: a clique on K + 1 nodes, then
//                          each new node joins K distinct earlier nodes
//                          chosen with probability proportional to degree
//
// Memory: the edges and nothing else, 8 bytes each (a pair of 32-bit
// indices packed in one 64-bit word), so 10^8 edges need 800 MB.  gnm and
// rmat write the edges sorted by (u, v) with u < v; ba writes them in order
// of creation, the new node first.  Same arguments, same bytes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

[[noreturn]] void die(const char* message)
{
    std::fprintf(stderr, "gen: %s\n", message);
    std::exit(1);
}

[[noreturn]] void usage()
{
    die("usage: gen gnm N M SEED | gen rmat SCALE M SEED | gen ba N K SEED");
}

std::uint64_t parse(const char* text, std::uint64_t max)
{
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || value > max)
        usage();
    return value;
}

// xoshiro256** seeded through splitmix64: fast, and good enough for graphs.
class Random {
public:
    explicit Random(std::uint64_t seed)
    {
        for (auto& word : _s) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(_s[1] * 5, 7) * 9;
        const std::uint64_t t = _s[1] << 17;
        _s[2] ^= _s[0];
        _s[3] ^= _s[1];
        _s[1] ^= _s[2];
        _s[0] ^= _s[3];
        _s[2] ^= t;
        _s[3] = rotl(_s[3], 45);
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
    std::uint64_t _s[4];
};

using Edge = std::uint64_t;  // u in the high half, v in the low half

Edge edge(std::uint32_t u, std::uint32_t v) { return (std::uint64_t{u} << 32) | v; }
Edge ordered_edge(std::uint32_t u, std::uint32_t v) { return u < v ? edge(u, v) : edge(v, u); }

// Sorts and drops repeats, keeping the vector's capacity.
void sort_unique(std::vector<Edge>& edges)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// Standard output through one large buffer, numbers formatted by hand.
class Writer {
public:
    Writer() : _buffer(1 << 22) {}
    ~Writer() { flush(); }

    void number(std::uint64_t value)
    {
        char digits[20];
        char* p = digits + sizeof digits;
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        put(p, static_cast<std::size_t>(digits + sizeof digits - p));
    }

    void put(char c) { put(&c, 1); }

    void edge_line(Edge e)
    {
        if (_buffer.size() - _used < 32)
            flush();
        char* p = _buffer.data() + _used;
        p = format(p, static_cast<std::uint32_t>(e >> 32));
        *p++ = ' ';
        p = format(p, static_cast<std::uint32_t>(e));
        *p++ = '\n';
        _used = static_cast<std::size_t>(p - _buffer.data());
    }

    void flush()
    {
        const char* p = _buffer.data();
        while (_used > 0) {
            const ssize_t written = ::write(1, p, _used);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                die("cannot write to standard output");
            p += written;
            _used -= static_cast<std::size_t>(written);
        }
    }

private:
    static char* format(char* p, std::uint32_t value)
    {
        char digits[10];
        char* q = digits + sizeof digits;
        do {
            *--q = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        const auto length = static_cast<std::size_t>(digits + sizeof digits - q);
        std::memcpy(p, q, length);
        return p + length;
    }

    void put(const char* text, std::size_t length)
    {
        if (_buffer.size() - _used < length)
            flush();
        std::memcpy(_buffer.data() + _used, text, length);
        _used += length;
    }

    std::vector<char> _buffer;
    std::size_t _used = 0;
};

void write_graph(std::uint64_t nodes, const std::vector<Edge>& edges)
{
    Writer out;
    out.number(nodes);
    out.put(' ');
    out.number(edges.size());
    out.put('\n');
    for (const Edge e : edges)
        out.edge_line(e);
}

// Draws until M distinct pairs are held.  Each unordered pair {u, v}, u != v,
// is equally likely at every draw, so the result is uniform over all graphs
// with N nodes and M edges.  Rounds after the first only replace repeats.
std::vector<Edge> gnm(std::uint32_t n, std::uint64_t m, Random& random)
{
    if (m > std::uint64_t{n} * (n - (n > 0)) / 2)
        die("gnm: more edges than node pairs");
    std::vector<Edge> edges;
    edges.reserve(m);
    while (edges.size() < m) {
        while (edges.size() < m) {
            const auto u = static_cast<std::uint32_t>(random.below(n));
            const auto v = static_cast<std::uint32_t>(random.below(n));
            if (u != v)
                edges.push_back(ordered_edge(u, v));
        }
        sort_unique(edges);
    }
    return edges;
}

// Recursive matrix: each of SCALE levels picks one quadrant of the adjacency
// matrix, top-left with probability a, top-right b, bottom-left c and
// bottom-right d, and so fixes one more bit of u and v.
std::vector<Edge> rmat(unsigned scale, std::uint64_t m, Random& random)
{
    constexpr double a = 0.57, b = 0.19, c = 0.19;
    std::vector<Edge> edges;
    edges.reserve(m);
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
            edges.push_back(ordered_edge(u, v));
    }
    sort_unique(edges);
    return edges;
}

// Preferential attachment without a second list: the edges held so far are
// the multiset of end points in which each node appears once per unit of
// degree, so a random side of a random earlier edge is a node drawn in
// proportion to its degree.  Targets of one new node are drawn until K are
// distinct; they are only compared with the new node's own edges.
std::vector<Edge> ba(std::uint32_t n, std::uint32_t k, Random& random)
{
    if (k == 0 || n <= k)
        die("ba: need 0 < K < N");
    const std::uint64_t m = std::uint64_t{k} * (k + 1) / 2 + std::uint64_t{n - k - 1} * k;
    std::vector<Edge> edges;
    edges.reserve(m);
    for (std::uint32_t u = 1; u <= k; ++u)
        for (std::uint32_t v = 0; v < u; ++v)
            edges.push_back(edge(u, v));
    for (std::uint32_t u = k + 1; u < n; ++u) {
        const std::size_t first = edges.size();
        const std::uint64_t earlier = first;
        while (edges.size() - first < k) {
            const Edge chosen = edges[random.below(earlier)];
            const auto v = static_cast<std::uint32_t>(random.next() & 1 ? chosen >> 32 : chosen);
            const Edge e = edge(u, v);
            if (std::find(edges.begin() + static_cast<std::ptrdiff_t>(first), edges.end(), e) == edges.end())
                edges.push_back(e);
        }
    }
    return edges;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        usage();
    const std::string_view model = argv[1];
    // borvelin reads both counts as signed 32-bit integers.
    constexpr std::uint64_t max_count = 0x7fffffff;
    Random random(parse(argv[4], UINT64_MAX));
    if (model == "gnm") {
        const auto n = static_cast<std::uint32_t>(parse(argv[2], max_count));
        write_graph(n, gnm(n, parse(argv[3], max_count), random));
    } else if (model == "rmat") {
        const auto scale = static_cast<unsigned>(parse(argv[2], 30));
        write_graph(std::uint64_t{1} << scale, rmat(scale, parse(argv[3], max_count), random));
    } else if (model == "ba") {
        const auto n = static_cast<std::uint32_t>(parse(argv[2], max_count));
        const auto k = static_cast<std::uint32_t>(parse(argv[3], max_count));
        if (std::uint64_t{k} * (k + 1) / 2 + std::uint64_t{n > k ? n - k - 1 : 0} * k > max_count)
            die("ba: too many edges");
        write_graph(n, ba(n, k, random));
    } else {
        usage();
    }
    return 0;
}
