// list_triangles: prints every triangle of a graph given in the indexed
// format on standard input, one line "a b c" per triangle (node indices,
// a < b < c), and the number of triangles on standard error.
//
// It shows gorvo's extension point: a node type assembled from the library's
// pieces, and an algorithm derived from the forward listing that overrides
// triangle_event, which the listing calls once per triangle.
#include <algorithm>
#include <cstdint>
#include <iostream>

#include <gorvo/graphbase.h>
#include <gorvo/io.h>
#include <gorvo/k3_ei_forward.h>

// A node is its own adjacency list, carries the forward algorithm's working
// attributes, and remembers its input index for printing.
struct Listing_Node : public gorvo::Vector_Node<Listing_Node>,
                      public gorvo::T_K3_Forward_NodeAttributes<Listing_Node> {
    std::uint32_t index;
};

struct Listing_Graph : public gorvo::Vector_Graph<Listing_Node> {};

class Triangle_Printer : public gorvo::T_K3_Forward_Algorithm<Listing_Node, Listing_Graph> {
public:
    void triangle_event(Listing_Node* a, Listing_Node* b, Listing_Node* c) override
    {
        std::uint32_t corners[3] = {a->index, b->index, c->index};
        std::sort(corners, corners + 3);
        std::cout << corners[0] << ' ' << corners[1] << ' ' << corners[2] << '\n';
    }
};

int main()
{
    Listing_Graph graph;
    gorvo::T_Indexed_IO<Listing_Node, Listing_Graph>::read(graph, std::cin);
    for (std::uint32_t i = 0; i < graph.size(); ++i)
        graph[i]->index = i;

    // The listing needs a simple graph; the check ends the process with a
    // message otherwise.  It sorts the nodes by address, so put them back in
    // input order to make the listing's order reproducible.
    gorvo::T_check_graph<Listing_Node, Listing_Graph>{}(graph);
    std::sort(graph.begin(), graph.end(),
              [](const Listing_Node* x, const Listing_Node* y) { return x->index < y->index; });

    Triangle_Printer printer;
    printer.run(graph);
    std::cout.flush();
    std::cerr << "# " << printer.triangles() << " triangles\n";
    return std::cout ? 0 : 1;
}
