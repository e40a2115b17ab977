// What the first data line of a text edge list is: an edge, a column header,
// or the count line of a file already in the indexed format.
//
// The rule needs the whole input, so the line is read as an edge at first
// and the verdict is given at the end, from these facts:
//  - two plain numbers start a graph in the indexed format when exactly the
//    announced number of pairs follows, two numbers per line, all below the
//    announced node count, and nothing else (no comment, no third column);
//    otherwise they are an edge;
//  - a line with a label that is not a number is an edge when either label
//    appears again further down (a header names no node), and a header when
//    neither does and every later label is a number ("FromNodeId ToNodeId"
//    over SNAP's ids);
//  - a line whose labels never appear again is a header when both look
//    like column names ("source", "to", "node1", "FromNodeId");
//  - otherwise, over labels that are words themselves, presumably a
//    header, with a warning, since it may as well be an edge between two
//    nodes seen nowhere else; and alone in the file, presumably an edge,
//    with a warning.
#ifndef BORVELIN_INDEX_FIRST_LINE_H
#define BORVELIN_INDEX_FIRST_LINE_H

#include <string_view>

namespace borvelin_index {

enum class First_Line { edge, edge_unsure, header, header_unsure, counts };

struct First_Line_Facts {
    std::string_view source, target;  // the line's first two fields
    bool later_lines = false;         // a data line follows
    bool seen_again = false;          // either label appears on a later line
    bool later_words = false;         // a later label is not made of digits only
    bool indexed_shape = false;       // what follows is what the counts announce
};

First_Line judge_first_line(const First_Line_Facts& facts);

// True for the usual names of an edge list's columns: source, target, from,
// to, src, dst, node, vertex, id, u, v, author, name and their combinations, in any case
// and with digits, quotes, '_', '-' or '.' around them ("node_1", "ToNodeId").
bool looks_like_column_name(std::string_view label);

}  // namespace borvelin_index

#endif
