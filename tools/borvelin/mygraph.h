// The program's node and graph types, assembled from the library's pieces.
#ifndef BORVELIN_MYGRAPH_H
#define BORVELIN_MYGRAPH_H

#include <cstddef>
#include <cstdint>
#include <new>

#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/io.h>
#include <gorvo/large_pages.h>

#include "list_arena.h"
#include "node_pool.h"

namespace borvelin {

// A node is its own adjacency list and carries the per-node attributes of the
// triangle computation, plus its 0-based index in the input.
// Lists and forward arrays take their storage from the list arena
// (list_arena.h).
struct MyNode : public gorvo::Vector_Node<MyNode, List_Allocator<MyNode*>>,
                public gorvo::T_triangle_properties_NodeAttributes<MyNode, List_Allocator<MyNode*>> {
    std::uint32_t node_index;

    // Nodes come from a pool of equal slots (node_pool.h): one allocation
    // per node as before, but contiguous in creation order.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size) noexcept;
};

using MyNode_Pool = Node_Pool<sizeof(MyNode)>;

inline void* MyNode::operator new(std::size_t size)
{
    return size == sizeof(MyNode) ? MyNode_Pool::allocate() : ::operator new(size);
}

inline void MyNode::operator delete(void* node, std::size_t size) noexcept
{
    if (node == nullptr)
        return;
    if (size == sizeof(MyNode))
        MyNode_Pool::release(node);
    else
        ::operator delete(node);
}

// The node vector is read at random positions while edges are entered and
// checked: large-page storage spares those accesses most TLB misses.
struct MyGraph : public gorvo::Vector_Graph<MyNode, gorvo::Large_Page_Allocator<MyNode*>> {};

// Orders nodes by input index, to bring the node vector back to input order.
struct less_index {
    bool operator()(const MyNode* a, const MyNode* b) const { return a->node_index < b->node_index; }
};

struct Input : public gorvo::T_Indexed_IO<MyNode, MyGraph> {};

}  // namespace borvelin

#endif
