// Graphs already in the indexed format (the node count, the edge count, then
// one pair of 0-based indices per edge, laid out in any way), read strictly:
// the counts and indices are plain decimal numbers, every index lies below
// the node count, exactly the announced number of pairs follows and nothing
// after them.  Nodes keep their indices; loops and repeats are dropped like
// in any other input.
#ifndef BORVELIN_INDEX_INDEXED_PARSER_H
#define BORVELIN_INDEX_INDEXED_PARSER_H

#include <cstdint>
#include <string_view>

#include "graph_builder.h"
#include "parser.h"

namespace borvelin_index {

class Indexed_Parser : public Parser {
public:
    explicit Indexed_Parser(Graph_Builder& builder) : builder_(builder) {}

    void lines(char* begin, char* end) override;
    void finish() override;

private:
    void number(std::string_view field);

    Graph_Builder& builder_;
    int counts_read_ = 0;
    std::uint64_t nodes_ = 0;
    std::uint64_t edges_ = 0;
    std::uint64_t pairs_ = 0;
    bool source_pending_ = false;
    std::uint32_t source_ = 0;
};

}  // namespace borvelin_index

#endif
