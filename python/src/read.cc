#include "read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gorvo/edge_file.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace borvelin::python {

namespace {

// What went wrong, kept while the interpreter lock is released and raised
// once it is held again.
struct Fault {
    enum Kind { none, os_error, value_error } kind = none;
    int error_number = 0;
    std::string message;
};

// As borvelin-compact reads its input: a regular file in place, on several
// threads; anything else (a pipe) as a stream.
gorvo::Read_Outcome read_fd(gorvo::Static_Graph_Reader& reader, int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {gorvo::Read_Outcome::input, {}, errno};
    char head[gorvo::edge_file_header_bytes];
    if (S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        ssize_t got = 0;
        do
            got = ::pread(fd, head, sizeof head, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return {gorvo::Read_Outcome::input, {}, errno};
        const std::string_view first(head, static_cast<std::size_t>(got));
        if (!gorvo::looks_like_edge_file(first, first.size() >= size))
            return reader.read_text_file(fd, 0, size);
        gorvo::Edge_File_Reader file;
        const gorvo::Edge_File_Error error = file.open(fd);
        if (error == gorvo::Edge_File_Error::read_failed)
            return {gorvo::Read_Outcome::input, {}, errno};
        if (error != gorvo::Edge_File_Error::none)
            return {gorvo::Read_Outcome::edge_file, gorvo::describe(error), 0};
        return reader.read_edge_file(file);
    }
    const ssize_t got = gorvo::read_prefix(fd, head, sizeof head);
    if (got < 0)
        return {gorvo::Read_Outcome::input, {}, errno};
    const std::string_view first(head, static_cast<std::size_t>(got));
    if (!gorvo::looks_like_edge_file(first, first.size() < sizeof head))
        return reader.read_text_stream(fd, first);
    gorvo::Edge_File_Header header;
    const gorvo::Edge_File_Error error =
        gorvo::decode_edge_file_header({reinterpret_cast<const unsigned char*>(head), first.size()}, header);
    if (error != gorvo::Edge_File_Error::none)
        return {gorvo::Read_Outcome::edge_file, gorvo::describe(error), 0};
    return reader.read_edge_stream(fd, header, {});
}

Fault read_into(gorvo::Static_Graph& graph, const std::string& path, unsigned threads)
{
    struct File {
        int fd;
        ~File()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0)
        return {Fault::os_error, errno, {}};
    Fault fault;
    {
        // Per node beyond the graph: the count's triangles, 8 bytes a node
        // for each thread and the result.
        gorvo::Static_Graph_Reader reader(graph, threads, 8 * std::uint64_t{threads} + 8);
        const gorvo::Read_Outcome outcome = read_fd(reader, fd);
        if (outcome.kind == gorvo::Read_Outcome::input) {
            fault = {Fault::os_error, outcome.error_number != 0 ? outcome.error_number : EIO, {}};
        } else if (!outcome) {
            // The text's messages may end in a blank ("EOF read error ").
            std::string message = outcome.message;
            while (!message.empty() && message.back() == ' ')
                message.pop_back();
            fault = {Fault::value_error, 0, message};
        } else {
            const gorvo::Static_Graph_Status status = reader.finish(gorvo::Repeats::reject);
            if (status.fault == gorvo::Static_Graph_Status::edges_changed)
                fault = {Fault::value_error, 0, path + " changed while it was read"};
            else if (!status)
                fault = {Fault::value_error, 0, "multi edge occurence"};
        }
    }
    return fault;
}

}  // namespace

Graph read_file(const std::string& path, unsigned threads)
{
    Graph g;
    Fault fault;
    {
        py::gil_scoped_release unlocked;
        fault = read_into(g.graph, path, threads);
    }
    if (fault.kind == Fault::os_error) {
        errno = fault.error_number;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    if (fault.kind == Fault::value_error)
        throw py::value_error(fault.message);
    return g;
}

}  // namespace borvelin::python
