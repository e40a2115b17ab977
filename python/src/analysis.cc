#include "analysis.h"

#include <atomic>
#include <new>
#include <string>

#include "interrupt.h"

namespace borvelin::python {

void Graph::count(unsigned threads)
{
    if (counted)
        return;
    if (counting)
        throw py::value_error("the triangles are being counted in another thread");
    counting = true;
    try {
        // Ctrl-C is looked at on graphs whose count may take a noticeable
        // time (its cost grows with the squares of the lists of higher
        // neighbours); an interrupted count leaves nothing behind.  A
        // quick count runs on this thread: handing it over would cost more.
        std::uint64_t work = 0;
        for (Node p = 0; p < graph.size(); ++p)
            work += std::uint64_t{graph.higher(p).size()} * graph.higher(p).size();
        run_interruptibly([&](std::atomic<bool>& stop) {
            triangles.assign(graph.size(), 0);
            total = gorvo::count_triangles(graph, triangles, threads, &stop);
        }, work >= (std::uint64_t{1} << 26) || graph.edge_count() >= (1 << 22));
    } catch (const std::bad_alloc&) {
        counting = false;
        triangles = {};
        PyErr_SetString(PyExc_MemoryError, ("not enough memory to count the triangles of a graph of " +
                                            std::to_string(graph.size()) + " nodes").c_str());
        throw py::error_already_set();
    } catch (...) {
        counting = false;
        triangles = {};
        throw;
    }
    counting = false;
    counted = true;
}

void Graph::require_counted() const
{
    if (!counted)
        throw py::value_error("the triangles have not been counted yet");
}

Summary summary(const Graph& g)
{
    g.require_counted();
    gorvo::Clustering_Totals totals;
    for (Node v = 0; v < g.size(); ++v)
        totals.add(g.triangles[v], g.graph.degree(v));
    return {g.total, totals.triples, totals.average<double>()};
}

Transitivity_Terms transitivity_terms(const Graph& g)
{
    g.require_counted();
    gorvo::Clustering_Totals totals;
    for (Node v = 0; v < g.size(); ++v)
        totals.add(g.triangles[v], g.graph.degree(v));
    // Each d (d - 1) is twice the node's triples, each triangle has three
    // corners: the sums are exact.
    return {2 * totals.corners, 2 * totals.triples};
}

py::object networkx_clustering(const Graph& g, Node v)
{
    const std::uint64_t t = g.triangles[v];
    if (t == 0)
        return py::int_(0);
    return py::float_(gorvo::local_clustering<double>(t, g.graph.degree(v)));
}

Node checked_node(const Graph& g, std::uint64_t v)
{
    g.require_counted();
    if (v >= g.size())
        throw py::index_error("node number out of range");
    return static_cast<Node>(v);
}

}  // namespace borvelin::python
