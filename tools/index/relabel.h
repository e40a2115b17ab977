// Puts the original labels back on borvelin's table: reads the converter's
// label map ("label index" per node, in index order) and a table (one row
// per node, in index order, the index first), and writes the table with
// each row's index replaced by its label, right-aligned in the index's
// 7-character field, the other columns unchanged.
//
// A map and a table of different graphs are refused: every table row must
// carry the index of its position, and the table must have one row per
// label.  Output is written once both are read, so an error leaves it empty.
#ifndef BORVELIN_INDEX_RELABEL_H
#define BORVELIN_INDEX_RELABEL_H

#include <cstdio>
#include <string>

namespace borvelin_index {

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out);

}  // namespace borvelin_index

#endif
