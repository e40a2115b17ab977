#include "edge_ranges.h"

#include <pybind11/numpy.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gorvo/edge_file.h>
#include <gorvo/input.h>
#include <gorvo/text_pieces.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colored.h"
#include "errors.h"
#include "support.h"

namespace borvelin::python {

namespace {

namespace py = pybind11;

[[noreturn]] void raise_os_error(int error, const std::string& path)
{
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// What the file is, by the library's identify(): ("edge_file" or "text",
// the announced counts when known, else None).  The format is never told
// from a message.
py::tuple identify_file(const std::string& path)
{
    const File file(path);
    if (file.error != 0)
        raise_os_error(file.error, path);
    gorvo::Input_Identity id;
    {
        py::gil_scoped_release unlocked;
        id = gorvo::identify(file.fd);
    }
    if (id.error_number != 0)
        raise_os_error(id.error_number, path);
    const char* format = id.format == gorvo::Input_Identity::edge_file ? "edge_file" : "text";
    if (!id.counts_known)
        return py::make_tuple(format, py::none());
    return py::make_tuple(format, py::make_tuple(id.nodes, id.edges));
}

// The text-piece protocol's first two steps (gorvo/text_pieces.h): the
// counts as the sequential reader takes them (a count missing at the end
// is 0; a negative node count or a token that is not a number where the
// counts should be is refused), and the byte ranges of about piece_bytes
// that cover the pairs: (n, m, [begin, end, begin, end, ...]).
py::tuple text_layout(const std::string& path, std::uint64_t piece_bytes)
{
    const File file(path);
    if (file.error != 0)
        raise_os_error(file.error, path);
    gorvo::Text_Counts counts;
    std::vector<gorvo::Text_Piece> pieces;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        struct stat st;
        if (::fstat(file.fd, &st) != 0) {
            error = errno;
        } else {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            counts = gorvo::read_text_counts(file.fd, 0, size, error);
            const std::uint64_t bytes = size - std::min(counts.after, size);
            if (error == 0 && !counts.text_in_counts && counts.nodes >= 0)
                pieces = gorvo::cut_text_pieces(file.fd, counts.after, size,
                                                std::max<std::uint64_t>(bytes / std::max<std::uint64_t>(piece_bytes, 1), 1),
                                                error);
        }
    }
    if (error != 0)
        raise_os_error(error, path);
    if (counts.text_in_counts)
        raise_format_error(Format_Error(
            path, std::nullopt,
            "not in the indexed format (the node and edge counts, then pairs of indices) nor a binary edge file; "
            "borvelin.dask reads those two: convert an edge list (SNAP, CSV, Matrix Market, gzip, labels) with "
            "borvelin-index --binary, or read its pairs with dask.dataframe.read_csv"));
    if (counts.nodes < 0)
        // The reader's own message for a negative count.
        raise_format_error(Format_Error(path, std::nullopt, "invalid node count " + std::to_string(counts.nodes)));
    py::list ranges;
    for (const gorvo::Text_Piece& piece : pieces) {
        ranges.append(piece.begin);
        ranges.append(piece.end);
    }
    return py::make_tuple(counts.nodes, static_cast<std::uint32_t>(counts.edges), ranges);
}

// A scanned piece's findings, as Python holds them between the protocol's
// steps: (numbers, stopped, touches_end, first_bad, bad_value, first_value).
py::tuple findings(const gorvo::Text_Piece& p)
{
    return py::make_tuple(p.numbers, p.stopped, p.touches_end, p.first_bad, p.bad_value, p.first_value);
}

// Step 3 for bytes [begin, end) of the file: (its values below `nodes`, in
// order, as a uint32 array; its findings).
py::tuple text_scan(const std::string& path, std::uint64_t begin, std::uint64_t end, std::uint32_t nodes)
{
    const File file(path);
    if (file.error != 0)
        raise_os_error(file.error, path);
    gorvo::Text_Piece piece;
    std::vector<std::uint32_t> values;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        struct stat st;
        if (::fstat(file.fd, &st) != 0) {
            error = errno;
        } else {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            piece.begin = std::min(begin, size);
            piece.end = std::min(end, size);
            values.reserve(static_cast<std::size_t>((piece.end - piece.begin) / 4));
            error = gorvo::scan_text_piece(file.fd, piece, size, nodes, [&values](const std::uint32_t* at, std::size_t n) {
                values.insert(values.end(), at, at + n);
            });
        }
    }
    if (error != 0)
        raise_os_error(error, path);
    return py::make_tuple(as_array(std::move(values)), findings(piece));
}

// Step 4: the pieces' findings in input order, planned: the first fault
// raised as the sequential reader tells it, or [(start, keep, next_target)]
// of each piece.
py::list text_plan(const std::string& path, const py::list& scanned, std::uint32_t edges)
{
    std::vector<gorvo::Text_Piece> pieces(scanned.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto f = scanned[i].cast<py::tuple>();
        gorvo::Text_Piece& p = pieces[i];
        p.numbers = f[0].cast<std::uint64_t>();
        p.stopped = f[1].cast<bool>();
        p.touches_end = f[2].cast<bool>();
        p.first_bad = f[3].cast<std::uint64_t>();
        p.bad_value = f[4].cast<std::uint32_t>();
        p.first_value = f[5].cast<std::uint32_t>();
    }
    const gorvo::Text_Plan plan = gorvo::plan_text_pieces(pieces, edges);
    if (!plan) {
        std::string reason = gorvo::describe(plan);
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        raise_format_error(Format_Error(path, std::nullopt, reason));
    }
    py::list places;
    for (const gorvo::Text_Piece& p : pieces)
        places.append(py::make_tuple(p.start, p.keep, p.next_target));
    return places;
}

// Opens an edge file and checks its header and size; a fault raises
// ValueError with the edge file's message.
void open_edge_file(gorvo::Edge_File_Reader& reader, const File& file, const std::string& path)
{
    if (file.error != 0)
        raise_os_error(file.error, path);
    gorvo::Edge_File_Error fault;
    {
        py::gil_scoped_release unlocked;
        fault = reader.open(file.fd);
    }
    if (fault == gorvo::Edge_File_Error::read_failed)
        raise_os_error(errno, path);
    if (fault != gorvo::Edge_File_Error::none)
        raise_format_error(Format_Error(path, std::nullopt, gorvo::describe(fault)));
}

// (n, m) of a binary edge file, checked; None for a file whose first bytes
// are not the edge file's (text, then).
py::object edge_file_header(const std::string& path)
{
    const File file(path);
    if (file.error != 0)
        raise_os_error(file.error, path);
    gorvo::Edge_File_Reader reader;
    gorvo::Edge_File_Error fault;
    {
        py::gil_scoped_release unlocked;
        fault = reader.open(file.fd);
    }
    if (fault == gorvo::Edge_File_Error::not_the_format)
        return py::none();
    if (fault == gorvo::Edge_File_Error::read_failed)
        raise_os_error(errno, path);
    if (fault != gorvo::Edge_File_Error::none)
        raise_format_error(Format_Error(path, std::nullopt, gorvo::describe(fault)));
    return py::make_tuple(reader.header().nodes, reader.header().edges);
}


// The reader's pass over a range of edges, by a counting split: each edge
// keyed min << 32 | max and put with the other edges of its colour pair,
// the pairs {a <= b} numbered row by row (a's row starts after q + (q - 1)
// + ... + (q - a + 1) pairs).  The first end at or above `limit` and the
// first loop (unless loops are dropped) are told as faults instead.
struct Split {
    std::vector<std::uint64_t> keys;      // grouped by colour pair
    std::vector<std::uint64_t> offsets;   // pair p's keys are [offsets[p], offsets[p + 1])
    const char* fault = nullptr;          // "range" or "loop"
    std::uint64_t index = 0;              // the faulty edge's place in the range
    std::uint32_t u = 0;
    std::uint32_t v = 0;
};

void split(const std::uint32_t* pairs, std::size_t count, std::uint32_t q, std::uint64_t limit, bool drop_loops,
           Split& out)
{
    thread_local std::vector<std::uint32_t> pair_of;
    const std::uint64_t pair_count = std::uint64_t{q} * (q + 1) / 2;
    pair_of.resize(count);
    std::vector<std::uint64_t> first(pair_count + 2, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t u = pairs[2 * k];
        const std::uint32_t v = pairs[2 * k + 1];
        if (u >= limit || v >= limit || u == v) {
            if (u != v || !drop_loops) {
                out.fault = u == v && u < limit ? "loop" : "range";
                out.index = k;
                out.u = u;
                out.v = v;
                return;
            }
            pair_of[k] = static_cast<std::uint32_t>(pair_count);   // a loop, dropped
            ++first[pair_count + 1];
            continue;
        }
        const std::uint64_t a = color_of(u, q);
        const std::uint64_t b = color_of(v, q);
        const std::uint64_t low = std::min(a, b);
        pair_of[k] = static_cast<std::uint32_t>(low * (2 * std::uint64_t{q} - low + 1) / 2 + (std::max(a, b) - low));
        ++first[pair_of[k] + 1];
    }
    for (std::uint64_t p = 0; p <= pair_count; ++p)
        first[p + 1] += first[p];
    out.offsets.assign(first.begin(), first.end() - 1);
    out.keys.resize(first[pair_count]);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t p = pair_of[k];
        if (p == pair_count)
            continue;
        const std::uint32_t u = pairs[2 * k];
        const std::uint32_t v = pairs[2 * k + 1];
        out.keys[first[p]++] = std::uint64_t{std::min(u, v)} << 32 | std::max(u, v);
    }
}

py::tuple split_result(Split&& s)
{
    py::object fault = py::none();
    if (s.fault != nullptr)
        fault = py::make_tuple(s.fault, s.index, s.u, s.v);
    return py::make_tuple(as_array(std::move(s.keys)), as_array(std::move(s.offsets)), fault);
}

std::uint32_t checked_colors(std::int64_t colors)
{
    if (colors < 1 || colors > 65536)
        throw py::value_error("the number of colours must be between 1 and 65536");
    return static_cast<std::uint32_t>(colors);
}

py::tuple split_pairs(const py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>& pairs,
                      std::int64_t colors, std::uint64_t limit, bool drop_loops)
{
    const std::uint32_t q = checked_colors(colors);
    if (pairs.size() % 2 != 0)
        throw py::value_error("the pairs need an even number of ends");
    Split s;
    {
        py::gil_scoped_release unlocked;
        split(pairs.data(), static_cast<std::size_t>(pairs.size() / 2), q, limit, drop_loops, s);
    }
    return split_result(std::move(s));
}


// The edges in each colour pair for q colours, of uint32 pairs (or keys
// seen as pairs), loops left out: what a plan weighs a q by.
py::array_t<std::uint64_t> pair_sizes(const py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>& pairs,
                                      std::int64_t colors)
{
    const std::uint32_t q = checked_colors(colors);
    std::vector<std::uint64_t> sizes(std::uint64_t{q} * (q + 1) / 2, 0);
    {
        py::gil_scoped_release unlocked;
        const std::uint32_t* at = pairs.data();
        for (py::ssize_t k = 0; k + 1 < pairs.size(); k += 2) {
            if (at[k] == at[k + 1])
                continue;
            const std::uint64_t a = color_of(at[k], q);
            const std::uint64_t b = color_of(at[k + 1], q);
            const std::uint64_t low = std::min(a, b);
            ++sizes[low * (2 * std::uint64_t{q} - low + 1) / 2 + (std::max(a, b) - low)];
        }
    }
    return as_array(std::move(sizes));
}

// Edges [first, first + count) of a binary edge file, read and split in
// one pass through a buffer the thread keeps.
py::tuple split_edge_file(const std::string& path, std::uint64_t first, std::uint64_t count, std::int64_t colors,
                          bool drop_loops)
{
    const std::uint32_t q = checked_colors(colors);
    const File file(path);
    gorvo::Edge_File_Reader reader;
    open_edge_file(reader, file, path);
    const std::uint64_t edges = reader.header().edges;
    first = std::min(first, edges);
    count = std::min(count, edges - first);
    thread_local std::vector<std::uint32_t> pairs;
    Split s;
    gorvo::Edge_File_Error fault;
    {
        py::gil_scoped_release unlocked;
        pairs.resize(2 * count);
        fault = reader.read_pairs(first, static_cast<std::size_t>(count), pairs.data());
        if (fault == gorvo::Edge_File_Error::none)
            split(pairs.data(), static_cast<std::size_t>(count), q, reader.header().nodes, drop_loops, s);
    }
    if (fault == gorvo::Edge_File_Error::read_failed)
        raise_os_error(errno, path);
    if (fault != gorvo::Edge_File_Error::none)
        raise_format_error(Format_Error(path, std::nullopt, gorvo::describe(fault)));
    if (s.fault != nullptr && std::string_view(s.fault) == "range")
        // The reader's own message for an index out of range.
        raise_format_error(Format_Error(path, std::nullopt,
                                        "read error " + std::to_string(s.u >= reader.header().nodes ? s.u : s.v)));
    return split_result(std::move(s));
}

// A loop or a repeated edge, named in the caller's ids: the typed fault
// the Dask tasks raise.
[[noreturn]] void raise_repeated(const std::string& kind, const py::int_& u, const py::int_& v)
{
    const std::string edge = "edge (" + py::repr(u).cast<std::string>() + ", " + py::repr(v).cast<std::string>() + ")";
    const std::string what = kind == "loop" ? " is a loop" : " is given more than once";
    raise_repeated_edge(std::nullopt, std::nullopt,
                        edge + what + " (pass validate=False to drop loops and repeated edges)", u, v);
}

}  // namespace

void bind_edge_ranges(py::module_& m)
{
    m.def("identify", &identify_file, py::arg("path"),
          "(format 'edge_file' or 'text', (nodes, edges) announced or None) of a file, by gorvo::identify.");
    m.def("text_layout", &text_layout, py::arg("path"), py::arg("piece_bytes"),
          "(n, m, [begin, end, ...]) of an indexed text file: its counts, and byte ranges of its pairs.");
    m.def("text_scan", &text_scan, py::arg("path"), py::arg("begin"), py::arg("end"), py::arg("nodes"),
          "(values below nodes as a uint32 array, findings) of one piece of an indexed text file.");
    m.def("text_plan", &text_plan, py::arg("path"), py::arg("findings"), py::arg("edges"),
          "[(start, keep, next_target)] of the pieces, from their findings in input order; the first fault raised.");
    m.def("edge_file_header", &edge_file_header, py::arg("path"), "(n, m) of a binary edge file, checked; None for a file of another format.");
    m.def("split_pairs", &split_pairs, py::arg("pairs"), py::arg("colors"), py::arg("limit"), py::arg("drop_loops"),
          "(keys u << 32 | v grouped by colour pair, the pairs' offsets, None or (kind, index, u, v) of the first "
          "fault) of uint32 pairs (u, v, u, v, ...).");
    m.def("raise_repeated", &raise_repeated, py::arg("kind"), py::arg("u"), py::arg("v"),
          "Raises borvelin.RepeatedEdgeError for a loop (kind 'loop') or a repeated edge (u, v).");
    m.def("pair_sizes", &pair_sizes, py::arg("pairs"), py::arg("colors"),
          "The edges in each colour pair for `colors` colours, of uint32 pairs, loops left out.");
    m.def("split_edge_file", &split_edge_file, py::arg("path"), py::arg("first"), py::arg("count"),
          py::arg("colors"), py::arg("drop_loops"),
          "split_pairs of edges [first, first + count) of a binary edge file, read and split in one pass.");
}

}  // namespace borvelin::python
