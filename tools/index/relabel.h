// Puts the original labels back on borvelin's table: reads the converter's
// label map (label_text.h: the index, a tab and the escaped label per node,
// in index order, under its first line; or the older "label index" lines,
// told apart by that first line) and a table (one row per node, in index
// order, the index first), and writes the table with each row's index
// replaced by its label, the other columns unchanged.
//
// In the aligned table (Table_Format::plain) a label is written as
// append_table_label() shows it (escaped, quoted where blanks would be
// lost) and right-aligned in a column as wide as the widest label on a
// terminal, 7 at least and widest_label_column at most: a longer label
// takes the room it needs on its own line only.  In TSV and CSV
// (tools/common/table.h) the label is written as it is, quoted as those formats
// quote, under a header line.
//
// A map and a table of different graphs are refused: every table row must
// carry the index of its position, and the table must have one row per
// label.  The table is written row by row as it is read, never held whole:
// to `output_path` when one is given, through a temporary file
// (output_file.h), else through an unnamed temporary file that is copied
// to `out` once the table is complete, so that an error leaves no output.
// With `progress`, the reading of the map and of the table show their
// progress on a terminal (input_progress.h).
#ifndef BORVELIN_INDEX_RELABEL_H
#define BORVELIN_INDEX_RELABEL_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "table.h"

namespace borvelin_index {

constexpr std::size_t widest_label_column = 40;

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out,
             const std::string& output_path = {}, borvelin::Table_Format format = borvelin::Table_Format::plain,
             bool progress = false);

}  // namespace borvelin_index

#endif
