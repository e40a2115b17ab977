// Interface of an algorithm that lists the triangles (K3) of an undirected
// graph and reports each one through an overridable event.
#ifndef GORVO_K3ALGORITHM_H
#define GORVO_K3ALGORITHM_H

#include <cstdint>

namespace gorvo {

template <typename Node, typename Graph>
class T_K3_Algorithm {
public:
    // Lists every triangle of the graph once, calling triangle_event for each.
    virtual void run(Graph& graph) = 0;
    // Triangles found by the last run.
    virtual std::int64_t triangles() = 0;
    // Called once per triangle with its three distinct corners.  It must not
    // change the graph or the algorithm's working arrays.
    virtual void triangle_event(Node* a, Node* b, Node* c) = 0;
    // Intersection work of the last run, in elementary steps.
    virtual std::int64_t triangle_ops() = 0;
};

}  // namespace gorvo

#endif
