// The common shape of the input parsers: blocks of complete lines in, edges
// into a Graph_Builder out, and at the end the note on what was made of the
// input's first line and how to write the result.
#ifndef BORVELIN_INDEX_PARSER_H
#define BORVELIN_INDEX_PARSER_H

#include <cstdint>
#include <string>

namespace borvelin_index {

// How the graph built is written: by default every node and edge as built.
struct Output_Plan {
    // Nodes created by a line found to be a column header: the first ones,
    // left out, with every later index lowered by their number.
    std::uint32_t skipped_nodes = 0;
    // The first edge built came from that header line: left out.  When the
    // header's two labels were the same, it was counted as a loop instead.
    bool skip_first_edge = false;
    bool uncount_first_loop = false;
    // The input was already in the indexed format, read as a text edge list:
    // nodes are written under their labels (the original indices), the node
    // count is the announced one.
    bool labels_are_indices = false;
    std::uint64_t announced_nodes = 0;
};

class Parser {
public:
    virtual ~Parser() = default;

    // A block of complete lines; the input's last line may lack its '\n'.
    // The parser keeps no pointer into the block after returning.
    virtual void lines(const char* begin, const char* end) = 0;

    // After the last block: checks what only the end can tell.
    virtual void finish() = 0;

    virtual Output_Plan plan() const { return {}; }

    // What was made of the first line, for standard error ("line 4 'a b'
    // read as an edge"); empty when there is nothing to say.
    const std::string& first_line_note() const { return note_; }
    // Set when that was a guess the user should check.
    const std::string& warning() const { return warning_; }

    std::uint64_t line_count() const { return lines_; }

protected:
    std::uint64_t lines_ = 0;
    std::string note_;
    std::string warning_;
};

}  // namespace borvelin_index

#endif
