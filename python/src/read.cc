#include "read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gorvo/fail.h>
#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The converter's reading (tools/index), compiled into the core.
#include <convert.h>

#include "interrupt.h"
#include "support.h"

namespace borvelin::python {

namespace {

// What the converter's failure exit throws here (the core is built with
// GORVO_FAIL_HOOK): its message, without the program's name.
struct Conversion_Failure {
    std::string message;
};

}  // namespace

}  // namespace borvelin::python

namespace gorvo {

void fail(std::string_view message)
{
    const std::string_view prefix = borvelin_index::program;
    if (message.starts_with(prefix) && message.substr(prefix.size()).starts_with(": "))
        message.remove_prefix(prefix.size() + 2);
    throw borvelin::python::Conversion_Failure{std::string(message)};
}

}  // namespace gorvo

namespace borvelin::python {

namespace {

namespace index = borvelin_index;

// What the worker thread leaves for the caller, who holds the lock.
struct Reading {
    gorvo::Read_Outcome outcome;
    // The fast path found text before the edges of a file it cannot read
    // again from its start (a pipe).
    bool not_rewound = false;
    // Set when the converter read the file.
    std::unique_ptr<index::Graph_Builder> builder;
    std::unique_ptr<index::Parser> parser;
    gorvo::Static_Graph_Status status;
};

// The converter's reading of the file open on `file`, from its start, into
// `reading`, and the compact graph from its edges into `graph`.
void convert_file(File& file, const std::string& path, gorvo::Static_Graph& graph, Reading& reading,
                  const std::atomic<bool>& stop)
{
    // The descriptor was opened without blocking, which a regular file
    // (the only kind that can be read again) ignores.
    file.stream = ::fdopen(file.fd, "rb");
    if (file.stream == nullptr) {
        reading.outcome = {gorvo::Read_Outcome::input, {}, errno};
        return;
    }
    index::Options options;
    options.input_name = path;
    // The stop flag is looked at between blocks: 1 MiB of text (in place of
    // the program's 4) is a small part of a second even on a busy machine.
    options.block_size = std::size_t{1} << 20;
    reading.builder = std::make_unique<index::Graph_Builder>();
    index::Graph_Builder& builder = *reading.builder;
    builder.set_input_name(path);
    reading.parser = index::parse(options, file.stream, builder, &stop);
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
    reading.status = graph.assign(nodes, edges.size() - first, edge_at, gorvo::Repeats::drop, &stop);
    reading.outcome = {};
    if (reading.status.fault == gorvo::Static_Graph_Status::stopped)
        reading.outcome = {gorvo::Read_Outcome::stopped, {}, 0};
    else if (reading.status.fault != gorvo::Static_Graph_Status::none)
        reading.outcome = {gorvo::Read_Outcome::format, path + ": the graph of " + std::to_string(nodes) +
                                                            " nodes cannot be built from the edges read", 0};
}

// The fast path first: the library's reader of the indexed text format and
// the binary edge file.  When its numbers stop at text before the first
// edge (a comment, a header, a CSV's comma, a gzip or Matrix Market file),
// the converter reads the file again from its start.  The file is opened
// without blocking, so that a FIFO whose writer has not come yet waits in
// the reader, where the stop flag is seen, not in open().
void read_path(gorvo::Static_Graph& graph, const std::string& path, unsigned threads, Reading& reading,
               const std::atomic<bool>& stop)
{
    File file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        reading.outcome = {gorvo::Read_Outcome::input, {}, errno};
        return;
    }
    gorvo::Read_Options options;
    options.threads = threads;
    // Per node beyond the graph: the count's triangles, 8 bytes a node for
    // each thread and the result.
    options.node_bytes = 8 * std::uint64_t{threads} + 8;
    options.stop = &stop;
    reading.outcome = gorvo::read_static_graph(graph, file.fd, options);
    const auto kind = reading.outcome.kind;
    if (!reading.outcome.text_before_edges || kind == gorvo::Read_Outcome::stopped ||
        kind == gorvo::Read_Outcome::input)
        return;
    graph.clear();
    if (::lseek(file.fd, 0, SEEK_SET) != 0) {
        reading.not_rewound = true;
        return;
    }
    convert_file(file, path, graph, reading, stop);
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

}  // namespace

Read_Result read_file(const std::string& path, unsigned threads)
{
    Read_Result result;
    Reading reading;
    try {
        run_interruptibly([&](std::atomic<bool>& stop) { read_path(result.graph.graph, path, threads, reading, stop); },
                          true);
    } catch (const Conversion_Failure& failure) {
        result.graph.graph.clear();
        throw py::value_error(failure.message);
    }
    const gorvo::Read_Outcome& outcome = reading.outcome;
    if (outcome.kind == gorvo::Read_Outcome::input)
        raise_os_error(outcome.error_number, path);
    if (reading.not_rewound)
        throw py::value_error(path +
                              ": not in the indexed format (its numbers stop at text before the first edge), and "
                              "a stream cannot be read again as an edge list; read it from a regular file");
    if (!outcome) {
        // The text's messages may end in a blank ("EOF read error ").
        std::string message = gorvo::describe(outcome, path);
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        throw py::value_error(message);
    }
    if (reading.parser) {
        const index::Output_Plan plan = reading.parser->plan();
        result.labels = labels_of(*reading.builder, plan);
        for (const std::string& warning : reading.parser->warnings())
            result.warnings.append(index::in_input(path) + warning);
    }
    return result;
}

}  // namespace borvelin::python
