#include "analysis.h"

#include <atomic>
#include <new>
#include <string>

#include "interrupt.h"

namespace borvelin::python {

void Node_Triangles::count(const gorvo::Static_Graph& graph, unsigned threads)
{
    if (counted_)
        return;
    if (counting_)
        throw py::value_error("the triangles are being counted in another thread");
    counting_ = true;
    try {
        // Ctrl-C is looked at on graphs whose count may take a noticeable
        // time (its cost grows with the squares of the lists of higher
        // neighbours); an interrupted count leaves nothing behind.  A
        // quick count runs on this thread: handing it over would cost more.
        std::uint64_t work = 0;
        for (Node p = 0; p < graph.size(); ++p)
            work += std::uint64_t{graph.higher(p).size()} * graph.higher(p).size();
        run_interruptibly([&](std::atomic<bool>& stop) {
            per_node_.assign(graph.size(), 0);
            total_ = gorvo::count_triangles(graph, per_node_, threads, &stop);
        }, work >= (std::uint64_t{1} << 26) || graph.edge_count() >= (1 << 22));
    } catch (const std::bad_alloc&) {
        counting_ = false;
        per_node_ = {};
        PyErr_SetString(PyExc_MemoryError, ("not enough memory to count the triangles of a graph of " +
                                            std::to_string(graph.size()) + " nodes").c_str());
        throw py::error_already_set();
    } catch (...) {
        counting_ = false;
        per_node_ = {};
        throw;
    }
    counting_ = false;
    counted_ = true;
}

void Node_Triangles::require_counted() const
{
    if (!counted_)
        throw py::value_error("the triangles have not been counted yet");
}

Summary summary(const gorvo::Static_Graph& g, const Node_Triangles& t)
{
    t.require_counted();
    gorvo::Clustering_Totals totals;
    for (Node v = 0; v < g.size(); ++v)
        totals.add(t.at(v), g.degree(v));
    return {t.total(), totals.triples, totals.average<double>()};
}

Transitivity_Terms transitivity_terms(const gorvo::Static_Graph& g, const Node_Triangles& t)
{
    t.require_counted();
    gorvo::Clustering_Totals totals;
    for (Node v = 0; v < g.size(); ++v)
        totals.add(t.at(v), g.degree(v));
    // Each d (d - 1) is twice the node's triples, each triangle has three
    // corners: the sums are exact.
    return {2 * totals.corners, 2 * totals.triples};
}

py::object networkx_clustering(const gorvo::Static_Graph& g, const Node_Triangles& t, Node v)
{
    const std::uint64_t triangles = t.at(v);
    if (triangles == 0)
        return py::int_(0);
    return py::float_(gorvo::local_clustering<double>(triangles, g.degree(v)));
}

}  // namespace borvelin::python
