// A plain node and graph for the library's tests: the library's node with
// the triangle attributes and an index to name it by, allocated by the
// ordinary new.  The program's own node, with its pool, is tested with the
// program.
#ifndef BORVELIN_TESTS_SUPPORT_TEST_GRAPH_H
#define BORVELIN_TESTS_SUPPORT_TEST_GRAPH_H

#include <cstdint>

#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/io.h>

struct Test_Node : public gorvo::Vector_Node<Test_Node>,
                   public gorvo::T_triangle_properties_NodeAttributes<Test_Node> {
    std::uint32_t node_index = 0;
};

struct Test_Graph : public gorvo::Vector_Graph<Test_Node> {};

using Test_Reader = gorvo::T_Indexed_IO<Test_Node, Test_Graph>;

#endif
