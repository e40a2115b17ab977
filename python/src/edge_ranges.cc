#include "edge_ranges.h"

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
#include <vector>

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
// count that cannot be read is 0), and the byte offsets that split the rest
// of the file into pieces of about piece_bytes, each ending just after a
// blank so that no number spans two pieces.
py::tuple text_layout(const std::string& path, std::uint64_t piece_bytes)
{
    std::int32_t nodes = 0;
    std::int32_t edges = 0;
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
            scanner.extract_signed(nodes);
            scanner.extract_signed(edges);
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
        throw py::value_error(path + ": " + gorvo::describe(fault));
}

py::tuple edge_file_header(const std::string& path)
{
    const File file(path);
    gorvo::Edge_File_Reader reader;
    open_edge_file(reader, file, path);
    return py::make_tuple(reader.header().nodes, reader.header().edges);
}

// Pairs [first, first + count) of an edge file as native uint32 bytes
// (u, v, u, v, ...), the count clipped to the file's edges.
py::bytes edge_file_pairs(const std::string& path, std::uint64_t first, std::uint64_t count)
{
    const File file(path);
    gorvo::Edge_File_Reader reader;
    open_edge_file(reader, file, path);
    const std::uint64_t edges = reader.header().edges;
    first = std::min(first, edges);
    count = std::min(count, edges - first);
    std::vector<std::uint32_t> pairs(2 * count);
    gorvo::Edge_File_Error fault;
    {
        py::gil_scoped_release unlocked;
        fault = reader.read_pairs(first, static_cast<std::size_t>(count), pairs.data());
    }
    if (fault == gorvo::Edge_File_Error::read_failed)
        raise_os_error(errno, path);
    if (fault != gorvo::Edge_File_Error::none)
        throw py::value_error(path + ": " + gorvo::describe(fault));
    return py::bytes(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(std::uint32_t));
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
    m.def("edge_file_header", &edge_file_header, py::arg("path"), "(n, m) of a binary edge file, checked.");
    m.def("edge_file_pairs", &edge_file_pairs, py::arg("path"), py::arg("first"), py::arg("count"),
          "Pairs [first, first + count) of a binary edge file as native uint32 bytes.");
}

}  // namespace borvelin::python
