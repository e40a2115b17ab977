// The common shape of the input parsers: blocks of complete lines in, edges
// into a Graph_Builder out, and at the end the note on what was made of the
// input's first line and how to write the result.
#ifndef BORVELIN_INDEX_PARSER_H
#define BORVELIN_INDEX_PARSER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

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

    // A block of complete lines; the input's last line may lack its line
    // end.  The parser may write into the block, and keeps no pointer into
    // it after returning.
    virtual void lines(char* begin, char* end) = 0;

    // After the last block: checks what only the end can tell.
    virtual void finish() = 0;

    virtual Output_Plan plan() const { return {}; }

    // What was made of the first line, for standard error ("line 4 'a b'
    // read as an edge"), and other notes on the reading; written unless
    // the user asks for quiet.
    const std::vector<std::string>& notes() const { return notes_; }
    // What the user must hear even when quiet: the graph written may not be
    // the one the file meant.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // The input's name in messages, empty for standard input.
    void set_input_name(std::string name) { name_ = std::move(name); }

    // The lines read, and those of them that gave no edge, by kind.
    struct Line_Counts {
        std::uint64_t lines = 0;
        std::uint64_t header = 0;   // a column header, a Matrix Market banner or size line, indexed counts
        std::uint64_t comment = 0;
        std::uint64_t blank = 0;
        std::uint64_t empty_label = 0;  // a delimited line with an empty label field
    };
    const Line_Counts& line_counts() const { return counts_; }
    std::uint64_t line_count() const { return counts_.lines; }

protected:
    [[noreturn]] void throw_at_line(std::uint64_t line, const std::string& message) const
    {
        throw Input_Error(name_, line, message);
    }
    [[noreturn]] void throw_for_input(const std::string& message) const { throw Input_Error(name_, 0, message); }

    Line_Counts counts_;
    std::vector<std::string> notes_;
    std::vector<std::string> warnings_;
    std::string name_;
};

}  // namespace borvelin_index

#endif
