// Reads a graph in the indexed format, shuffles it with bytes from a fixed
// string (the library's compiled random source) and prints its triangle
// count: enough to need both the installed headers and the installed library.
#include <cstdint>
#include <iostream>
#include <sstream>

#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/io.h>
#include <gorvo/random.h>

struct Node : public gorvo::Vector_Node<Node>, public gorvo::T_triangle_properties_NodeAttributes<Node> {};
struct Graph : public gorvo::Vector_Graph<Node> {};

int main()
{
    std::stringstream bytes(std::string(4096, '\x5a'));
    gorvo::globalRandomStream = &bytes;

    Graph graph;
    gorvo::T_Indexed_IO<Node, Graph>::read(graph, std::cin);
    gorvo::T_check_graph<Node, Graph>{}(graph);
    gorvo::T_shuffle_graph<Node, Graph>{}(graph);
    gorvo::T_triangle_properties<Node, Graph> properties;
    properties.run(graph);
    std::cout << properties.triangles() << '\n';
    return 0;
}
