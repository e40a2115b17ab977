// Puts the original labels back on borvelin's table: reads the converter's
// label map (label_text.h: the index, a tab and the escaped label per node,
// in index order, under its first line; or the older "label index" lines,
// told apart by that first line) and a table (one row per node, in index
// order, the index first), and writes the table with each row's index
// replaced by its label, escaped as in the map and right-aligned in a
// column as wide as the widest label on a terminal (7 at least, the
// index's), the other columns unchanged.
//
// A map and a table of different graphs are refused: every table row must
// carry the index of its position, and the table must have one row per
// label.  Output is written once both are read, so an error leaves it
// empty; to `output_path` when one is given, through a temporary file
// (output_file.h), else to `out`.
#ifndef BORVELIN_INDEX_RELABEL_H
#define BORVELIN_INDEX_RELABEL_H

#include <cstdio>
#include <string>

namespace borvelin_index {

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out,
             const std::string& output_path = {});

}  // namespace borvelin_index

#endif
