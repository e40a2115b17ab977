#include "analysis.h"

namespace borvelin::python {

void Graph::count(unsigned threads)
{
    if (counted)
        return;
    if (counting)
        throw py::value_error("the triangles are being counted in another thread");
    counting = true;
    try {
        py::gil_scoped_release unlocked;
        triangles.assign(graph.size(), 0);
        total = gorvo::count_triangles(graph, triangles, threads);
    } catch (...) {
        counting = false;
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
