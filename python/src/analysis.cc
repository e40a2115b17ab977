#include "analysis.h"

#include <limits>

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

double Graph::clustering_at(Node v) const
{
    const std::uint64_t triples = triples_at(v);
    return triples == 0 ? std::numeric_limits<double>::quiet_NaN()
                        : static_cast<double>(triangles[v]) / static_cast<double>(triples);
}

Summary summary(const Graph& g)
{
    g.require_counted();
    std::uint64_t triples = 0, averaged = 0;
    long double sum = 0;
    for (Node v = 0; v < g.size(); ++v) {
        const std::uint64_t t = g.triples_at(v);
        triples += t;
        if (t > 0) {
            sum += g.clustering_at(v);
            ++averaged;
        }
    }
    const double average = averaged == 0 ? std::numeric_limits<double>::quiet_NaN()
                                         : static_cast<double>(sum / static_cast<long double>(averaged));
    return {g.total, triples, average};
}

Transitivity_Terms transitivity_terms(const Graph& g)
{
    g.require_counted();
    std::uint64_t pairs = 0;
    for (Node v = 0; v < g.size(); ++v) {
        const std::uint64_t d = g.graph.degree(v);
        pairs += d * (d - (d > 0));
    }
    return {6 * g.total, pairs};
}

py::object networkx_clustering(const Graph& g, Node v)
{
    const std::uint64_t t = g.triangles[v];
    if (t == 0)
        return py::int_(0);
    const std::uint64_t d = g.graph.degree(v);
    return py::float_(static_cast<double>(2 * t) / static_cast<double>(d * (d - 1)));
}

Node checked_node(const Graph& g, std::uint64_t v)
{
    g.require_counted();
    if (v >= g.size())
        throw py::index_error("node number out of range");
    return static_cast<Node>(v);
}

}  // namespace borvelin::python
