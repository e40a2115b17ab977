// The graph as it is being read: nodes by label, the edges in order of
// first appearance, and the counts of what was dropped.  Loops are dropped,
// and so is every repeat of an edge in either direction; an edge keeps the
// direction of its first appearance.  Memory is O(nodes + edges): the edges
// in order and an open-addressing set of them.
#ifndef BORVELIN_INDEX_GRAPH_BUILDER_H
#define BORVELIN_INDEX_GRAPH_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "hash_table.h"
#include "label_table.h"

namespace borvelin_index {

class Graph_Builder {
public:
    // The edge's key in the edge set: both directions give the same key,
    // and no key is 0, since a loop has none.
    static std::uint64_t edge_key(std::uint32_t s, std::uint32_t t)
    {
        return s < t ? (std::uint64_t{s} << 32 | t) : (std::uint64_t{t} << 32 | s);
    }

    void prefetch_edge(std::uint32_t s, std::uint32_t t) const { edge_set_.prefetch(edge_key(s, t)); }

    void edge(std::uint32_t s, std::uint32_t t)
    {
        if (s == t) {
            ++loops;
            return;
        }
        bool inserted = false;
        edge_set_.find_or_insert({edge_key(s, t)}, inserted);
        if (!inserted) {
            ++repeats;
            return;
        }
        if (edges_.size() == max_count)
            too_many_edges();
        edges_.push_back(std::uint64_t{s} << 32 | t);
    }

    // The input's name, for the messages when nodes or edges are too many.
    void set_input_name(const std::string& name)
    {
        input_name_ = name;
        labels.set_input_name(name);
    }

    std::size_t nodes() const { return labels.size(); }
    // Source in the high half, target in the low half.
    const std::vector<std::uint64_t>& edges() const { return edges_; }

    Label_Table labels;
    std::uint64_t loops = 0;
    std::uint64_t repeats = 0;

private:
    [[noreturn, gnu::cold, gnu::noinline]] void too_many_edges() const
    {
        throw Input_Error(input_name_, 0, "more than " + std::to_string(max_count) + " edges");
    }

    Hash_Table<Key_Slot> edge_set_;
    std::vector<std::uint64_t> edges_;
    std::string input_name_;
};

}  // namespace borvelin_index

#endif
