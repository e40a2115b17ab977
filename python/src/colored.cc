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
// count_colored builds the compact graph (gorvo::Static_Graph) of one
// task's edges on nodes renumbered 0 .. k-1, and counts its triangles with
// the library's listing (gorvo::count_triangles_by_position_if: compact
// forward, each triangle once, at its lowest-ranked corner), keeping a
// triangle only when the colours of its corners make up the task's
// multiset.  Only the {a, a, b} tasks can meet others (those of {a, a, a});
// the colour test costs two additions and a comparison per triangle found.
// Cost: the listing's, plus a radix sort of the 2E ends for the
// renumbering; memory about 24 bytes per edge and 40 per node of the task.
// The interpreter lock is released throughout, and a large task runs
// through run_interruptibly (interrupt.h): the build and the listing read
// its stop flag, so Ctrl-C ends the call within about a second.
#include "colored.h"
#include "interrupt.h"
#include "support.h"

#include <gorvo/detail/mix64.h>
#include <gorvo/static_graph.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace borvelin::python {

namespace {

namespace py = pybind11;
using gorvo::Static_Graph;
using Node = Static_Graph::Node;

// mix64 moves every output bit with every input bit, so the colour classes
// of R-MAT's low-numbered hubs (neighbouring indices, few bits set) are as
// independent as those of any other nodes.
std::uint32_t color_of(std::uint64_t node, std::uint32_t colors)
{
    return static_cast<std::uint32_t>(gorvo::detail::mix64(node) % colors);
}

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
void radix_sort(std::vector<std::uint32_t>& values)
{
    std::vector<std::uint32_t> other(values.size());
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

// The edges of one task, renumbered: `ends` holds two local numbers per
// edge, `global` the index of each local number, ascending.
struct Renumbered {
    std::vector<Node> ends;
    std::vector<std::uint32_t> global;
};

Renumbered renumber(const std::vector<std::span<const std::uint64_t>>& blocks)
{
    Renumbered r;
    std::size_t edges = 0;
    for (const auto& block : blocks)
        edges += block.size();
    r.ends.reserve(2 * edges);
    for (const auto& block : blocks)
        for (const std::uint64_t key : block) {
            r.ends.push_back(static_cast<std::uint32_t>(key >> 32));
            r.ends.push_back(static_cast<std::uint32_t>(key));
        }
    if (r.ends.empty())
        return r;
    const auto [low_end, high_end] = std::minmax_element(r.ends.begin(), r.ends.end());
    const std::uint64_t low = *low_end;
    const std::uint64_t span = std::uint64_t{*high_end} - low + 1;
    if (span <= 8 * std::uint64_t{r.ends.size()} + 4096) {
        // A table over the span of indices, where it is small beside the
        // edges: mark, number in order, look up.
        std::vector<Node> local(span, 0);
        for (const Node x : r.ends)
            local[x - low] = 1;
        for (std::uint64_t k = 0; k < span; ++k)
            if (local[k] != 0) {
                local[k] = static_cast<Node>(r.global.size());
                r.global.push_back(static_cast<std::uint32_t>(low + k));
            }
        for (Node& x : r.ends)
            x = local[x - low];
        return r;
    }
    // Otherwise the sorted distinct indices and a binary search.
    r.global = r.ends;
    radix_sort(r.global);
    r.global.erase(std::unique(r.global.begin(), r.global.end()), r.global.end());
    for (Node& x : r.ends)
        x = static_cast<Node>(std::lower_bound(r.global.begin(), r.global.end(), x) - r.global.begin());
    return r;
}

struct Task_Counts {
    std::vector<std::uint32_t> nodes;       // ascending
    std::vector<std::uint64_t> triangles;   // at each of them, all above 0
    gorvo::Static_Graph_Status status;
};

// The triangles of one task; incomplete (and status `stopped` if the build
// saw it) once `stop` is raised, for the caller to discard.
Task_Counts count_task(const std::vector<std::span<const std::uint64_t>>& blocks, std::uint32_t colors,
                       std::array<std::uint32_t, 3> triple, const std::atomic<bool>& stop)
{
    Task_Counts result;
    Renumbered r = renumber(blocks);
    Static_Graph g;
    const std::uint64_t edges = r.ends.size() / 2;
    result.status = g.assign(r.global.size(), edges, [&r](std::uint64_t i) {
        return std::pair<std::uint64_t, std::uint64_t>{r.ends[2 * i], r.ends[2 * i + 1]};
    }, gorvo::Repeats::reject, &stop);
    if (!result.status) {
        if (result.status.u < r.global.size() && result.status.v < r.global.size()) {
            result.status.u = r.global[result.status.u];
            result.status.v = r.global[result.status.v];
        }
        return result;
    }
    r.ends = {};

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
    std::vector<std::uint32_t> weight;
    if (filter) {
        weight.resize(g.size());
        for (Node p = 0; p < g.size(); ++p)
            weight[p] = weight_of(color_of(r.global[g.node_at(p)], colors));
    }
    const gorvo::Triangle_Counts at =
        filter ? gorvo::count_triangles_by_position_if(g, [&weight, target](Node u, Node v, Node w) {
            return weight[u] + weight[v] + weight[w] == target;
        }, 1, &stop) : gorvo::count_triangles_by_position(g, 1, &stop);
    for (Node k = 0; k < g.size(); ++k) {
        const std::uint64_t t = at[g.rank(k)];
        if (t > 0) {
            result.nodes.push_back(r.global[k]);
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

void bind_colored(py::module_& m)
{
    m.def("node_colors", [](const py::buffer& nodes, std::int64_t colors) {
        const std::uint32_t q = checked_colors(colors);
        const py::buffer_info info = nodes.request();
        const auto in = unsigned_buffer<std::uint32_t>(info, "the nodes");
        std::vector<std::uint32_t> out(in.size());
        {
            py::gil_scoped_release unlocked;
            for (std::size_t k = 0; k < in.size(); ++k)
                out[k] = color_of(in[k], q);
        }
        return as_bytes(out);
    }, py::arg("nodes"), py::arg("colors"),
          "The colour (0 .. colors-1) of each node of a uint32 buffer, by a mixing hash; native uint32 bytes.");

    m.def("edge_keys", [](const py::buffer& u, const py::buffer& v, std::int64_t colors) {
        const std::uint32_t q = checked_colors(colors);
        const py::buffer_info u_info = u.request();
        const py::buffer_info v_info = v.request();
        const auto from = unsigned_buffer<std::uint32_t>(u_info, "the sources");
        const auto to = unsigned_buffer<std::uint32_t>(v_info, "the targets");
        if (from.size() != to.size())
            throw py::value_error("as many sources as targets are needed");
        std::vector<std::uint32_t> pair(from.size());
        std::vector<std::uint64_t> key(from.size());
        {
            py::gil_scoped_release unlocked;
            for (std::size_t k = 0; k < from.size(); ++k) {
                const std::uint32_t low = std::min(from[k], to[k]);
                const std::uint32_t high = std::max(from[k], to[k]);
                const std::uint32_t a = color_of(low, q);
                const std::uint32_t b = color_of(high, q);
                const std::uint64_t first = std::min(a, b);
                // Pairs {a <= b} numbered row by row: a's row starts after
                // q + (q - 1) + ... + (q - a + 1) pairs.
                pair[k] = static_cast<std::uint32_t>(first * (2 * std::uint64_t{q} - first + 1) / 2 +
                                                     (std::max(a, b) - first));
                key[k] = std::uint64_t{low} << 32 | high;
            }
        }
        return py::make_tuple(as_bytes(pair), as_bytes(key));
    }, py::arg("u"), py::arg("v"), py::arg("colors"),
          "For edges (u[k], v[k]) of two uint32 buffers: the number of each edge's colour pair (native uint32 bytes) "
          "and its key min << 32 | max (native uint64 bytes).");

    m.def("count_colored", [](const py::list& blocks, std::int64_t colors, const py::tuple& colors_of_task) {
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
        held.reserve(blocks.size());
        infos.reserve(blocks.size());
        for (const py::handle block : blocks) {
            held.push_back(py::reinterpret_borrow<py::buffer>(block));
            infos.push_back(held.back().request());
            spans.push_back(unsigned_buffer<std::uint64_t>(infos.back(), "an edge block"));
        }
        std::size_t edges = 0;
        for (const auto& span : spans)
            edges += span.size();
        Task_Counts counts;
        // The listing costs at most about m^1.5 steps: under 2^16 edges a
        // task is done in well under a second, not worth a thread.
        run_interruptibly([&](std::atomic<bool>& stop) { counts = count_task(spans, q, triple, stop); },
                          edges >= (1 << 16));
        if (!counts.status) {
            const std::string edge = "(" + std::to_string(counts.status.u) + ", " + std::to_string(counts.status.v) + ")";
            if (counts.status.fault == gorvo::Static_Graph_Status::repeated_edge)
                throw py::value_error("edge " + edge + " is given more than once");
            throw py::value_error("edge " + edge + " is not a proper edge of the task");
        }
        return py::make_tuple(as_bytes(counts.nodes), as_bytes(counts.triangles));
    }, py::arg("blocks"), py::arg("colors"), py::arg("triple"),
          "Counts the triangles of one colour triple in the edges of `blocks` (uint64 buffers of u << 32 | v); "
          "returns (nodes as uint32 bytes, ascending; their triangles as uint64 bytes), for the nodes with any.");
}

}  // namespace borvelin::python
