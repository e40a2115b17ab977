// borvelin: reads an undirected graph in the indexed edge-list format on
// standard input and reports its triangles, connected triples, transitivity
// and clustering coefficients.  Banner, progress, CPU times, the summary and
// every error go to standard error; the per-node table goes to standard
// output.  Exit status 0 after the full report, 1 after any detected error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include <gorvo/fail.h>
#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/random.h>
#include <gorvo/stopwatch.h>

#include "borvelin_version.h"
#include "input_buffer.h"
#include "mygraph.h"
#include "report.h"

using namespace borvelin;

namespace {

// A timed stage: the progress text is visible while the stage runs, and only
// the stage's own work lies between start() and stop().  `prepare` runs after
// the progress text and outside the timed interval.
template <typename Prepare, typename Work>
void timed_stage(gorvo::Stopwatch& stopwatch, const char* progress, const char* closing,
                 Prepare&& prepare, Work&& work)
{
    std::cerr << progress << std::flush;
    prepare();
    stopwatch.start();
    work();
    stopwatch.stop();
    std::cerr << general(stopwatch.seconds(), 6) << closing;
}

template <typename Work>
void timed_stage(gorvo::Stopwatch& stopwatch, const char* progress, const char* closing, Work&& work)
{
    timed_stage(stopwatch, progress, closing, [] {}, work);
}

// Text that is not a number reads as 0, but a failing read of the input
// itself (a directory, a device error, a connection reset) is no input at
// all: it must not pass for an empty graph or for a premature end.  Called
// by the input buffer where the read fails, with the system's reason.
[[noreturn]] void input_error(int error)
{
    std::cerr << '\n' << std::flush;
    gorvo::fail(std::string("ERROR reading standard input: ") + std::strerror(error != 0 ? error : EIO));
}

void out_of_memory()
{
    std::cerr << '\n' << std::flush;
    gorvo::fail("ERROR out of memory");
}

}  // namespace

int main(int, char**)
{
    gorvo::require_standard_streams();

    // Allocation failures end the run with a message, not an exception.
    std::set_new_handler(out_of_memory);

    MyGraph graph;
    gorvo::Stopwatch stopwatch;
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    std::fstream randomStream;

    // A failed open leaves the stream failed; the first draw then reports it.
    randomStream.open("/dev/urandom", std::ios::in | std::ios::binary);
    gorvo::globalRandomStream = &randomStream;

    std::cerr << "#\n"
              << "# Borvelin \n"
              << "# (clustering coefficients, transitivity)\n#\n"
              << "# lib gorvo version " << BORVELIN_VERSION << "\n#\n";

    Input_Buffer input_buffer(0, input_error);
    std::istream input(&input_buffer);
    timed_stage(stopwatch, "# reading graph ... ", " seconds CPU time\n", [&] { Input::read(graph, input); });

    gorvo::T_check_graph<MyNode, MyGraph> check_graph;
    gorvo::T_shuffle_graph<MyNode, MyGraph> shuffle_graph;
    timed_stage(
        stopwatch, "# checking ... ", " seconds CPU time; graph seems OK\n",
        [&] {
            // Numbered before the check sorts the nodes by address, so the
            // report can restore input order whatever happens to the vector.
            for (std::uint32_t i = 0; i < graph.size(); ++i)
                graph[i]->node_index = i;
        },
        [&] {
            check_graph(graph);
            shuffle_graph(graph);
        });

    timed_stage(stopwatch, "# computing ... ", " seconds CPU time\n#\n", [&] { algo.run(graph); });

    // A report that did not reach its reader is a failed run: without the
    // summary the table is not written either.
    write_summary(std::cerr, algo);
    if (!std::cerr.flush())
        gorvo::fail("ERROR writing the summary to standard error failed");

    less_index li;
    std::sort(graph.begin(), graph.end(), li);
    if (!write_table(std::cout, graph))
        gorvo::fail("ERROR writing the table to standard output failed");
    return 0;
}
