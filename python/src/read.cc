#include "read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gorvo/edge_file.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// The converter's library (tools/index).
#include <convert.h>

#include "errors.h"
#include "interrupt.h"

namespace borvelin::python {

namespace {

namespace index = borvelin_index;

struct File {
    int fd = -1;
    std::FILE* stream = nullptr;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (stream != nullptr)
            std::fclose(stream);
        else if (fd >= 0)
            ::close(fd);
    }
};

// What the descriptor holds, from its first bytes (read by pread: the
// offset stays); nothing is read from a stream.
struct Identity {
    bool regular = false;
    bool edge_file = false;
    std::uint64_t size = 0;
    int error_number = 0;
};

Identity identify(int fd)
{
    Identity identity;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        identity.error_number = errno;
        return identity;
    }
    identity.regular = S_ISREG(status.st_mode);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    if (!identity.regular)
        return identity;
    char head[64];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) {
        identity.error_number = errno;
        return identity;
    }
    identity.edge_file = gorvo::looks_like_edge_file({head, static_cast<std::size_t>(got)}, got < 64);
    return identity;
}

// What the worker thread leaves for the caller, who holds the lock.
struct Reading {
    gorvo::Read_Outcome outcome;
    // The library's reader found text before the edges of a stream, which
    // cannot be read again by the converter.
    bool not_rewound = false;
    // A fault the converter's library reported.
    std::optional<index::Input_Error> input_error;
    // Set when the converter read the file.
    std::unique_ptr<index::Graph_Builder> builder;
    std::unique_ptr<index::Parser> parser;
};

// The converter's options for reading `path` in Python: the stop flag is
// looked at between blocks, and 1 MiB of text (in place of the program's
// 4) is a small part of a second even on a busy machine.
index::Options converter_options(const std::string& path)
{
    index::Options options;
    options.input_name = path;
    options.block_size = std::size_t{1} << 20;
    return options;
}

// The converter's reading of the file open on `file`, from its start, into
// `reading`, and the compact graph from its edges into `graph`.
void convert_file(File& file, const std::string& path, gorvo::Static_Graph& graph, Reading& reading,
                  const std::atomic<bool>& stop)
{
    reading.builder = std::make_unique<index::Graph_Builder>();
    index::Graph_Builder& builder = *reading.builder;
    builder.set_input_name(path);
    reading.parser = index::parse(converter_options(path), file.stream, builder, &stop);
    if (!reading.parser) {
        reading.outcome = {gorvo::Read_Outcome::stopped, {}, 0};
        return;
    }
    const index::Output_Plan plan = reading.parser->plan();
    const std::vector<std::uint64_t>& edges = builder.edges();
    const std::size_t first = plan.skip_first_edge ? 1 : 0;
    const std::uint64_t nodes = plan.labels_are_indices ? plan.announced_nodes : builder.nodes() - plan.skipped_nodes;
    const auto node = [&](std::uint64_t end) -> std::uint64_t {
        const auto n = static_cast<std::uint32_t>(end);
        return plan.labels_are_indices ? builder.labels.number(n) : n - plan.skipped_nodes;
    };
    const auto edge_at = [&](std::uint64_t i) {
        const std::uint64_t e = edges[first + i];
        return std::pair<std::uint64_t, std::uint64_t>{node(e >> 32), node(e & 0xffffffffU)};
    };
    // The converter has dropped loops and repeats already.
    const gorvo::Static_Graph_Status status =
        graph.assign(nodes, edges.size() - first, edge_at, gorvo::Repeats::drop, &stop);
    reading.outcome = {};
    if (status.fault == gorvo::Static_Graph_Status::stopped)
        reading.outcome = {gorvo::Read_Outcome::stopped, {}, 0};
    else if (status.fault != gorvo::Static_Graph_Status::none)
        reading.outcome = {gorvo::Read_Outcome::format,
                           "the graph of " + std::to_string(nodes) + " nodes cannot be built from the edges read", 0};
}

// The file's format decides the reader: a binary edge file, and text that
// the converter's first-line rule finds in the indexed format, go to the
// library's reader (on several threads, without an edge list); any other
// text to the converter.  Loops and repeated edges are dropped either
// way, as borvelin-index drops them.  A stream is read by the library's
// reader alone, since it cannot be read twice.  The file is opened without
// blocking, so that a FIFO whose writer has not come yet waits in the
// reader, where the stop flag is seen, not in open().
void read_path(gorvo::Static_Graph& graph, const std::string& path, unsigned threads, Reading& reading,
               const std::atomic<bool>& stop)
{
    File file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        reading.outcome = {gorvo::Read_Outcome::input, {}, errno};
        return;
    }
    const Identity identity = identify(file.fd);
    if (identity.error_number != 0) {
        reading.outcome = {gorvo::Read_Outcome::input, {}, identity.error_number};
        return;
    }
    // An empty file is the empty graph of the indexed format.
    bool library_reads = identity.edge_file || !identity.regular || identity.size == 0;
    if (!library_reads) {
        // The descriptor was opened without blocking, which a regular file
        // ignores.
        file.stream = ::fdopen(file.fd, "rb");
        if (file.stream == nullptr) {
            reading.outcome = {gorvo::Read_Outcome::input, {}, errno};
            return;
        }
        library_reads = index::in_indexed_format(converter_options(path), file.stream, &stop);
        if (stop.load(std::memory_order_relaxed)) {
            reading.outcome = {gorvo::Read_Outcome::stopped, {}, 0};
            return;
        }
        std::rewind(file.stream);
        if (!library_reads) {
            convert_file(file, path, graph, reading, stop);
            return;
        }
    }
    gorvo::Read_Options options;
    options.threads = threads;
    // Per node beyond the graph: the count's triangles, 8 bytes a node for
    // each thread and the result.
    options.node_bytes = 8 * std::uint64_t{threads} + 8;
    options.repeats = gorvo::Repeats::drop;
    options.stop = &stop;
    reading.outcome = gorvo::read_static_graph(graph, file.fd, options);
    reading.not_rewound = !identity.regular && reading.outcome.text_before_edges;
}

[[noreturn]] void raise_os_error(int error_number, const std::string& path)
{
    errno = error_number != 0 ? error_number : EIO;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// The labels of the converted graph, by node number: strings, as the file
// has them; None when the file was in the indexed format already.
py::object labels_of(const index::Graph_Builder& builder, const index::Output_Plan& plan)
{
    if (plan.labels_are_indices)
        return py::none();
    const std::uint64_t nodes = builder.nodes() - plan.skipped_nodes;
    py::list labels(static_cast<py::ssize_t>(nodes));
    for (std::uint64_t i = 0; i < nodes; ++i) {
        if (i % (1 << 16) == 0 && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        const std::string label = builder.labels.label(static_cast<std::uint32_t>(i + plan.skipped_nodes));
        // Labels are bytes of the file; those that are not UTF-8 keep
        // their bytes as surrogates, as os.fsdecode does.
        PyObject* text = PyUnicode_DecodeUTF8(label.data(), static_cast<Py_ssize_t>(label.size()), "surrogateescape");
        if (text == nullptr)
            throw py::error_already_set();
        PyList_SET_ITEM(labels.ptr(), static_cast<Py_ssize_t>(i), text);
    }
    return labels;
}

// A fault of the converter's library: OSError for a read the system
// refused, else GraphFormatError with its fields, naming the file.
[[noreturn]] void raise_input_error(const index::Input_Error& error, const std::string& path)
{
    if (error.error_number != 0)
        raise_os_error(error.error_number, path);
    std::optional<std::uint64_t> line;
    if (error.line != 0)
        line = error.line;
    raise_format_error(Format_Error(path, line, error.reason));
}

}  // namespace

Read_Result read_file(const std::string& path, unsigned threads)
{
    // As open() refuses it: the system would read the path up to the NUL.
    if (path.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    Read_Result result;
    Reading reading;
    run_interruptibly(
        [&](std::atomic<bool>& stop) {
            try {
                read_path(result.graph.graph, path, threads, reading, stop);
            } catch (const index::Input_Error& error) {
                reading.input_error = error;
            }
        },
        true);
    if (reading.input_error) {
        result.graph.graph.clear();
        raise_input_error(*reading.input_error, path);
    }
    const gorvo::Read_Outcome& outcome = reading.outcome;
    if (outcome.kind == gorvo::Read_Outcome::input)
        raise_os_error(outcome.error_number, path);
    if (reading.not_rewound)
        raise_format_error(Format_Error(path, std::nullopt,
                                        "not in the indexed format (its numbers stop at text before the first "
                                        "edge), and a stream cannot be read again as an edge list; read it from a "
                                        "regular file"));
    if (!outcome) {
        // The text's messages may end in a blank ("EOF read error ").
        std::string reason = gorvo::describe(outcome, path);
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        raise_format_error(Format_Error(path, std::nullopt, reason));
    }
    if (reading.parser) {
        result.labels = labels_of(*reading.builder, reading.parser->plan());
        for (const std::string& warning : reading.parser->warnings())
            result.warnings.append(index::in_input(path) + warning);
    }
    return result;
}

}  // namespace borvelin::python
