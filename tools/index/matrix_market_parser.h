// Matrix Market coordinate files ("%%MatrixMarket matrix coordinate <field>
// <symmetry>" on line 1): any field, any symmetry; the matrix must be
// square; entry (i, j) is the undirected edge between nodes i-1 and j-1, so
// rows without entries stay as isolated nodes.
#ifndef BORVELIN_INDEX_MATRIX_MARKET_PARSER_H
#define BORVELIN_INDEX_MATRIX_MARKET_PARSER_H

#include <cstdint>

#include "graph_builder.h"
#include "parser.h"

namespace borvelin_index {

class Matrix_Market_Parser : public Parser {
public:
    explicit Matrix_Market_Parser(Graph_Builder& builder) : builder_(builder) {}

    void lines(char* begin, char* end) override;
    void finish() override;

private:
    void line(const char* begin, const char* end);
    void banner(const char* begin, const char* end);
    void size_line(const char* begin, const char* end);

    Graph_Builder& builder_;
    bool size_seen_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t announced_entries_ = 0;
    std::uint64_t entries_ = 0;
};

}  // namespace borvelin_index

#endif
