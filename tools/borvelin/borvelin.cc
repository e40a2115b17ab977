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
#include "report_frame.h"

#include "borvelin_version.h"
#include "input_buffer.h"
#include "mygraph.h"
#include "report.h"

using namespace borvelin;

namespace {

// Called by the input buffer where a read of standard input fails, with the
// system's reason: text that is not a number reads as 0, but a failing read
// (a directory, a device error, a connection reset) is no input at all.
[[noreturn]] void input_error(int error) { borvelin::input_error("standard input", error); }

}  // namespace

int main(int, char**)
{
    gorvo::require_standard_streams();

    // Allocation failures end the run with a message, not an exception.
    std::set_new_handler(borvelin::out_of_memory);

    MyGraph graph;
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    std::fstream randomStream;

    // A failed open leaves the stream failed; the first draw then reports it.
    randomStream.open("/dev/urandom", std::ios::in | std::ios::binary);
    gorvo::globalRandomStream = &randomStream;

    borvelin::write_banner("Borvelin ", "clustering coefficients, transitivity", BORVELIN_VERSION);

    Input_Buffer input_buffer(0, input_error);
    std::istream input(&input_buffer);
    constexpr auto cpu = borvelin::Stage_Clock::cpu;
    borvelin::timed_stage(cpu, "# reading graph ... ", "\n", [&] { Input::read(graph, input); });

    gorvo::T_check_graph<MyNode, MyGraph> check_graph;
    gorvo::T_shuffle_graph<MyNode, MyGraph> shuffle_graph;
    borvelin::timed_stage(
        cpu, "# checking ... ", "; graph seems OK\n",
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

    borvelin::timed_stage(cpu, "# computing ... ", "\n#\n", [&] { algo.run(graph); });

    write_summary(std::cerr, algo);
    borvelin::require_summary_written();

    less_index li;
    std::sort(graph.begin(), graph.end(), li);
    borvelin::require_table_written(write_table(std::cout, graph));
    return 0;
}
