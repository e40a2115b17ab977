#include "edge_ranges.h"

#include <pybind11/numpy.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gorvo/detail/number_scanner.h>
#include <gorvo/edge_file.h>
#include <gorvo/static_graph_io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colored.h"
#include "errors.h"

namespace borvelin::python {

namespace {

namespace py = pybind11;

// An open file, closed on every way out; errno kept for OSError.
struct File {
    int fd = -1;
    int error = 0;
    explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd < 0)
            error = errno;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void raise_os_error(int error, const std::string& path)
{
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

std::uint64_t file_size(int fd, int& error)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// (n, m, boundaries): the counts as the sequential reader takes them (a
// count missing at the end of the file is 0), and the byte offsets that split the rest
// of the file into pieces of about piece_bytes, each ending just after a
// blank so that no number spans two pieces.  A token that is not a number
// where the counts should be (an edge list of another kind) is refused.
py::tuple text_layout(const std::string& path, std::uint64_t piece_bytes)
{
    std::int32_t nodes = 0;
    std::int32_t edges = 0;
    bool counted = true;
    std::vector<std::uint64_t> cuts;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        const File file(path);
        error = file.error;
        const std::uint64_t size = error == 0 ? file_size(file.fd, error) : 0;
        if (error == 0) {
            gorvo::detail::Fd_Input in(file.fd, 0, size);
            gorvo::detail::Number_Scanner scanner(&in);
            const auto first = scanner.extract_signed(nodes);
            const auto second = first.ok ? scanner.extract_signed(edges) : first;
            // A token that is not a number where the counts should be: an
            // edge list of another kind (comments, a header, labels, gzip).
            counted = !((!first.ok && !first.at_end) || (!second.ok && !second.at_end));
            error = in.error();
            std::uint64_t at = scanner.position();
            cuts.push_back(at);
            const std::uint64_t step = std::max<std::uint64_t>(piece_bytes, 1);
            while (error == 0 && size - at > step) {
                at = gorvo::detail::after_next_blank(file.fd, at + step, size, error);
                cuts.push_back(at);
            }
            if (cuts.back() != size)
                cuts.push_back(size);
        }
    }
    if (error != 0)
        raise_os_error(error, path);
    if (nodes < 0)
        // The reader's own message for a negative count.
        raise_format_error(Format_Error(path, std::nullopt, "invalid node count " + std::to_string(nodes)));
    if (!counted)
        raise_format_error(Format_Error(
            path, std::nullopt,
            "not in the indexed format (the node and edge counts, then pairs of indices) nor a binary edge file; "
            "borvelin.dask reads those two: convert an edge list (SNAP, CSV, Matrix Market, gzip, labels) with "
            "borvelin-index --binary, or read its pairs with dask.dataframe.read_csv"));
    py::list boundaries;
    for (const std::uint64_t cut : cuts)
        boundaries.append(cut);
    return py::make_tuple(nodes, edges, boundaries);
}

// (numbers, stopped, touches_end): the numbers of bytes [begin, end) as
// unsigned 32-bit values (native uint32 bytes), up to the first token that
// is not one; whether such a token stopped them; whether the last number
// ends the file.
py::tuple text_numbers(const std::string& path, std::uint64_t begin, std::uint64_t end)
{
    std::vector<std::uint32_t> numbers;
    bool stopped = false;
    bool touches_end = false;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        const File file(path);
        error = file.error;
        const std::uint64_t size = error == 0 ? file_size(file.fd, error) : 0;
        if (error == 0) {
            end = std::min(end, size);
            gorvo::detail::Fd_Input in(file.fd, std::min(begin, end), end);
            gorvo::detail::Number_Scanner scanner(&in);
            numbers.reserve(static_cast<std::size_t>((end - std::min(begin, end)) / 4));
            for (;;) {
                std::uint32_t x = 0;
                const auto result = scanner.extract_unsigned(x);
                if (!result.ok) {
                    stopped = !result.at_end;
                    break;
                }
                numbers.push_back(x);
                touches_end = result.at_end && end == size;
            }
            error = in.error();
        }
    }
    if (error != 0)
        raise_os_error(error, path);
    py::bytes bytes(reinterpret_cast<const char*>(numbers.data()), numbers.size() * sizeof(std::uint32_t));
    return py::make_tuple(bytes, stopped, touches_end);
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

template <typename T>
py::array_t<T> as_array(std::vector<T>&& values)
{
    auto* held = new std::vector<T>(std::move(values));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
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
    m.def("text_layout", &text_layout, py::arg("path"), py::arg("piece_bytes"),
          "(n, m, boundaries) of an indexed text file: its counts and byte offsets that split the rest into "
          "pieces ending after a blank.");
    m.def("text_numbers", &text_numbers, py::arg("path"), py::arg("begin"), py::arg("end"),
          "(numbers as native uint32 bytes, stopped by a token that is not a number, the last number ends the "
          "file) of bytes [begin, end) of a text file.");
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
