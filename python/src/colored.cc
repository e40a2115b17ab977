// The counting step of the partitioned count (borvelin.dask), where a graph
// too large for one machine is split into tasks of bounded size.
//
// Every node gets one of q colours from a hash of its index; an edge then
// belongs to the pair of its ends' colours, and a triangle to the multiset
// of its corners' colours.  The task of a colour multiset {a, b, c} holds
// the edges whose colour pair is part of it (for {a, b, c} distinct: the
// pairs ab, ac and bc; for {a, a, b}: aa and ab; for {a, a, a}: aa), which
// are all the edges of its triangles, and counts only the triangles of
// exactly that multiset, so that over all q(q+1)(q+2)/6 tasks every
// triangle is counted once.  Each edge is in q tasks; a task of three
// distinct colours holds about 6m/q^2 of the m edges.
//
// count_colored takes a task's edges as the pieces the readers split them
// into (any number per colour pair, in any order: no block is assembled or
// sorted), renumbers their ends to 0 .. k-1 in index order, builds the
// compact graph (gorvo::Static_Graph, which finds a repeated edge), and
// counts its triangles with the library's listing (compact forward, each
// triangle once, at its lowest-ranked corner), keeping a triangle only when
// the colours of its corners make up the task's multiset.  Only the
// {a, a, b} tasks can meet others (those of {a, a, a}); the colour test costs
// two additions and a comparison per triangle found.  The degrees of the
// leading `degree_pieces` pieces (the edges of the colour pairs this task
// answers for, each pair in exactly one task) are counted on the way.
//
// The buffers (the ends, the renumbering table, the compact graph) belong
// to the calling thread and are reused from call to call, so a worker's
// tasks touch warm memory whatever the allocator's trim setting, and no
// thread is started: the Dask worker's own thread runs the whole task (on
// the interpreter's main thread a large task runs on a thread of its own,
// for Ctrl-C, through run_interruptibly).
// Memory: about 24 bytes per edge and 40 per node of the task.
#include "colored.h"
#include "interrupt.h"
#include "support.h"

#include <pybind11/numpy.h>

#include <gorvo/hash.h>
#include <gorvo/static_graph.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace borvelin::python {

namespace {

namespace py = pybind11;
using gorvo::Static_Graph;
using Node = Static_Graph::Node;

// A read-only 1-D contiguous buffer of unsigned integers of this size.
template <typename T>
std::span<const T> unsigned_buffer(const py::buffer_info& info, const char* what)
{
    const std::string format = info.format.empty() ? "B" : info.format;
    const char code = format.back();
    const bool unsigned_code = code == 'B' || code == 'H' || code == 'I' || code == 'L' || code == 'Q' || code == 'N';
    if (!unsigned_code || info.itemsize != static_cast<py::ssize_t>(sizeof(T)) || format.size() > 2 ||
        (format.size() == 2 && format[0] != '@' && format[0] != '=' && format[0] != '<'))
        throw py::type_error(std::string(what) + " must hold unsigned " + std::to_string(8 * sizeof(T)) +
                             "-bit integers, not format '" + format + "'");
    if (info.ndim != 1 || (info.shape[0] > 1 && info.strides[0] != static_cast<py::ssize_t>(sizeof(T))))
        throw py::value_error(std::string(what) + " must be a flat contiguous buffer");
    return {static_cast<const T*>(info.ptr), static_cast<std::size_t>(info.shape[0])};
}

// Sorts `values` by an LSD radix sort in two passes of 16 bits.
void radix_sort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& other)
{
    other.resize(values.size());
    std::vector<std::uint64_t> first(65537);
    for (const int shift : {0, 16}) {
        std::fill(first.begin(), first.end(), 0);
        for (const std::uint32_t x : values)
            ++first[((x >> shift) & 0xffff) + 1];
        for (std::size_t d = 0; d < 65536; ++d)
            first[d + 1] += first[d];
        for (const std::uint32_t x : values)
            other[first[(x >> shift) & 0xffff]++] = x;
        values.swap(other);
    }
}

// What one worker thread keeps from task to task.
struct Buffers {
    std::vector<Node> ends;              // two local numbers per edge
    std::vector<std::uint32_t> global;   // the index of each local number, ascending
    std::vector<std::uint32_t> scratch;
    std::vector<Node> local;             // index - low -> local number, where the span is small
    std::vector<std::uint32_t> degree;   // by local number
    std::vector<std::uint64_t> keys;     // the degree pieces' edges, when repeats are dropped
    std::vector<std::uint32_t> weight;
    Static_Graph graph;
};

// Fills b.ends and b.global from the pieces.
void renumber(const std::vector<std::span<const std::uint64_t>>& pieces, Buffers& b)
{
    b.ends.clear();
    b.global.clear();
    std::size_t edges = 0;
    for (const auto& piece : pieces)
        edges += piece.size();
    b.ends.reserve(2 * edges);
    for (const auto& piece : pieces)
        for (const std::uint64_t key : piece) {
            b.ends.push_back(static_cast<std::uint32_t>(key >> 32));
            b.ends.push_back(static_cast<std::uint32_t>(key));
        }
    if (b.ends.empty())
        return;
    const auto [low_end, high_end] = std::minmax_element(b.ends.begin(), b.ends.end());
    const std::uint64_t low = *low_end;
    const std::uint64_t span = std::uint64_t{*high_end} - low + 1;
    if (span <= 8 * std::uint64_t{b.ends.size()} + 4096) {
        // A table over the span of indices, where it is small beside the
        // edges: mark, number in order, look up.
        b.local.assign(span, 0);
        for (const Node x : b.ends)
            b.local[x - low] = 1;
        for (std::uint64_t k = 0; k < span; ++k)
            if (b.local[k] != 0) {
                b.local[k] = static_cast<Node>(b.global.size());
                b.global.push_back(static_cast<std::uint32_t>(low + k));
            }
        for (Node& x : b.ends)
            x = b.local[x - low];
        return;
    }
    // Otherwise the sorted distinct indices and a binary search.
    b.global.assign(b.ends.begin(), b.ends.end());
    radix_sort(b.global, b.scratch);
    b.global.erase(std::unique(b.global.begin(), b.global.end()), b.global.end());
    for (Node& x : b.ends)
        x = static_cast<Node>(std::lower_bound(b.global.begin(), b.global.end(), x) - b.global.begin());
}

// The degrees, by local number, of the first `degree_edges` edges of
// b.ends; each edge once when repeats are dropped.
void count_degrees(Buffers& b, std::size_t degree_edges, bool distinct)
{
    b.degree.assign(b.global.size(), 0);
    if (!distinct) {
        for (std::size_t k = 0; k < 2 * degree_edges; ++k)
            ++b.degree[b.ends[k]];
        return;
    }
    b.keys.clear();
    for (std::size_t k = 0; k < degree_edges; ++k) {
        const Node u = b.ends[2 * k];
        const Node v = b.ends[2 * k + 1];
        b.keys.push_back(std::uint64_t{std::min(u, v)} << 32 | std::max(u, v));
    }
    std::sort(b.keys.begin(), b.keys.end());
    b.keys.erase(std::unique(b.keys.begin(), b.keys.end()), b.keys.end());
    for (const std::uint64_t key : b.keys) {
        ++b.degree[key >> 32];
        ++b.degree[key & 0xffffffffU];
    }
}

struct Task_Counts {
    std::vector<std::uint32_t> nodes;       // ascending
    std::vector<std::uint32_t> degree;      // from the degree pieces
    std::vector<std::uint64_t> triangles;   // at each of them; a node is given when either is above 0
    gorvo::Static_Graph_Status status;
};

Task_Counts count_task(const std::vector<std::span<const std::uint64_t>>& pieces, std::size_t degree_pieces,
                       std::uint32_t colors, std::array<std::uint32_t, 3> triple, bool validate,
                       const std::atomic<bool>& stop)
{
    thread_local Buffers buffers;
    Buffers& b = buffers;
    Task_Counts result;
    renumber(pieces, b);
    std::size_t degree_edges = 0;
    for (std::size_t k = 0; k < degree_pieces && k < pieces.size(); ++k)
        degree_edges += pieces[k].size();
    Static_Graph& g = b.graph;
    const std::uint64_t edges = b.ends.size() / 2;
    result.status = g.assign(b.global.size(), edges, [&b](std::uint64_t i) {
        return std::pair<std::uint64_t, std::uint64_t>{b.ends[2 * i], b.ends[2 * i + 1]};
    }, validate ? gorvo::Repeats::reject : gorvo::Repeats::drop, &stop);
    if (!result.status) {
        if (result.status.u < b.global.size() && result.status.v < b.global.size()) {
            result.status.u = b.global[result.status.u];
            result.status.v = b.global[result.status.v];
        }
        return result;
    }
    count_degrees(b, degree_edges, !validate);

    // Each colour of the multiset weighs 1 in its own byte: three corners
    // add up to the multiset's sum exactly when their colours are its own.
    std::sort(triple.begin(), triple.end());
    auto weight_of = [&triple](std::uint32_t color) -> std::uint32_t {
        std::uint32_t slot = 0;
        for (std::uint32_t k = 1; k < 3 && triple[k] <= color; ++k)
            if (triple[k] != triple[k - 1])
                ++slot;
        return std::uint32_t{1} << (8 * slot);
    };
    const std::uint32_t target = weight_of(triple[0]) + weight_of(triple[1]) + weight_of(triple[2]);
    // Only {a, a, b} tasks hold triangles of another multiset, {a, a, a}.
    const bool filter = (triple[0] == triple[1]) != (triple[1] == triple[2]);
    if (filter) {
        b.weight.resize(g.size());
        for (Node p = 0; p < g.size(); ++p)
            b.weight[p] = weight_of(color_of(b.global[g.node_at(p)], colors));
    }
    const gorvo::Triangle_Counts at =
        filter ? gorvo::count_triangles_by_position_if(g, [&b, target](Node u, Node v, Node w) {
            return b.weight[u] + b.weight[v] + b.weight[w] == target;
        }, 1, &stop) : gorvo::count_triangles_by_position(g, 1, &stop);
    for (Node k = 0; k < g.size(); ++k) {
        const std::uint64_t t = at[g.rank(k)];
        if (t > 0 || b.degree[k] > 0) {
            result.nodes.push_back(b.global[k]);
            result.degree.push_back(b.degree[k]);
            result.triangles.push_back(t);
        }
    }
    return result;
}

std::uint32_t checked_colors(std::int64_t colors)
{
    if (colors < 1 || colors > 65536)
        throw py::value_error("the number of colours must be between 1 and 65536");
    return static_cast<std::uint32_t>(colors);
}

}  // namespace

std::uint32_t color_of(std::uint64_t node, std::uint32_t colors)
{
    // mix64 moves every output bit with every input bit, so the colour
    // classes of R-MAT's low-numbered hubs (neighbouring indices, few bits
    // set) are as independent as those of any other nodes.
    return static_cast<std::uint32_t>(gorvo::mix64(node) % colors);
}

void bind_colored(py::module_& m)
{
    m.def("count_colored", [](const py::list& pieces, std::int64_t colors, const py::tuple& colors_of_task,
                              std::size_t degree_pieces, bool validate) {
        const std::uint32_t q = checked_colors(colors);
        if (colors_of_task.size() != 3)
            throw py::value_error("a task has three colours");
        std::array<std::uint32_t, 3> triple{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto c = colors_of_task[k].cast<std::int64_t>();
            if (c < 0 || c >= q)
                throw py::value_error("a colour of the task is not in 0 .. colors-1");
            triple[k] = static_cast<std::uint32_t>(c);
        }
        std::vector<py::buffer> held;
        std::vector<py::buffer_info> infos;
        std::vector<std::span<const std::uint64_t>> spans;
        held.reserve(pieces.size());
        infos.reserve(pieces.size());
        for (const py::handle piece : pieces) {
            held.push_back(py::reinterpret_borrow<py::buffer>(piece));
            infos.push_back(held.back().request());
            spans.push_back(unsigned_buffer<std::uint64_t>(infos.back(), "an edge piece"));
        }
        std::size_t edges = 0;
        for (const auto& span : spans)
            edges += span.size();
        // On a Dask worker's thread the task runs right there (no signal
        // comes to it); on the interpreter's main thread a large task runs
        // through run_interruptibly, so that Ctrl-C ends it.
        const bool main_thread = PyThread_get_thread_ident() ==
                                 py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
        Task_Counts counts;
        run_interruptibly([&](std::atomic<bool>& stop) {
            counts = count_task(spans, degree_pieces, q, triple, validate, stop);
        }, main_thread && edges >= (1 << 16));
        py::object fault = py::none();
        if (!counts.status)
            fault = py::make_tuple(counts.status.fault == gorvo::Static_Graph_Status::repeated_edge ? "repeat" : "edge",
                                   counts.status.u, counts.status.v);
        return py::make_tuple(as_array(std::move(counts.nodes)), as_array(std::move(counts.degree)),
                              as_array(std::move(counts.triangles)), fault);
    }, py::arg("pieces"), py::arg("colors"), py::arg("triple"), py::arg("degree_pieces") = 0, py::arg("validate") = true,
          "Counts the triangles of one colour triple in the edges of `pieces` (uint64 buffers of u << 32 | v, "
          "u < v), and the degrees in the first `degree_pieces` of them.  Returns (nodes, ascending; their "
          "degrees; their triangles; None, or (kind, u, v) of a repeated edge when validate is true).");
}

}  // namespace borvelin::python
