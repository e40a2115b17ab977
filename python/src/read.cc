#include "read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gorvo/static_graph.h>
#include <gorvo/static_graph_io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "interrupt.h"

namespace borvelin::python {

namespace {

// The library's reading of the file at `path`, from its start.  The file is
// opened without blocking, so that a FIFO whose writer has not come yet
// waits in the reader, where the stop flag is seen, not in open().
gorvo::Read_Outcome read_path(gorvo::Static_Graph& graph, const std::string& path, unsigned threads,
                              const std::atomic<bool>& stop)
{
    struct File {
        int fd;
        ~File()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return {gorvo::Read_Outcome::input, {}, errno};
    gorvo::Read_Options options;
    options.threads = threads;
    // Per node beyond the graph: the count's triangles, 8 bytes a node for
    // each thread and the result.
    options.node_bytes = 8 * std::uint64_t{threads} + 8;
    options.stop = &stop;
    return gorvo::read_static_graph(graph, file.fd, options);
}

}  // namespace

Graph read_file(const std::string& path, unsigned threads)
{
    Graph g;
    gorvo::Read_Outcome outcome;
    run_interruptibly([&](std::atomic<bool>& stop) { outcome = read_path(g.graph, path, threads, stop); }, true);
    if (outcome.kind == gorvo::Read_Outcome::input) {
        errno = outcome.error_number != 0 ? outcome.error_number : EIO;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    if (!outcome) {
        // The text's messages may end in a blank ("EOF read error ").
        std::string message = gorvo::describe(outcome, path);
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        throw py::value_error(message);
    }
    return g;
}

}  // namespace borvelin::python
