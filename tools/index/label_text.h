// Labels as text in the converter's label map and the relabelled table:
// escaped so that any label fits on one line and in one tab-separated
// field, quoted in the aligned table where blanks at its ends would be
// lost, and measured by the columns a terminal gives them.
//
// The escapes are the four that a line or a field cannot hold: tab as
// "\t", line feed as "\n", carriage return as "\r", and the backslash
// itself as "\\".  Every other byte stands for itself, blanks, quotes and
// UTF-8 included, so a label without those four reads as it is.
#ifndef BORVELIN_INDEX_LABEL_TEXT_H
#define BORVELIN_INDEX_LABEL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "failure.h"

namespace borvelin_index {

// The first line of a label map, which tells it from the older maps of
// "label index" lines (whose first line ends in its index, 0).
constexpr std::string_view map_magic = "# borvelin-index label map: index<TAB>label, label escaped (\\t \\n \\r \\\\)";

// True when the label holds a byte that must be escaped.
inline bool needs_escape(std::string_view label)
{
    for (char c : label)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\\')
            return true;
    return false;
}

// Appends the label, escaped, to `out`.
void append_escaped(std::string& out, std::string_view label);

// Appends the label that `text` escapes to `out`.  False, with `out` partly
// written, when `text` holds a backslash that starts none of the four
// escapes.
bool append_unescaped(std::string& out, std::string_view text);

// The longest line of a label map the converter writes: a label comes
// from one input line, so it has at most max_line_bytes bytes, each escaped
// into two at most, after the index (20 digits at most) and a tab.  The
// map's reader takes lines this long, so that every map written reads back.
constexpr std::size_t max_map_line_bytes = 2 * max_line_bytes + 32;

// Appends the label as the aligned table shows it, one blank-separated
// field that keeps every character: escaped as in the map, and between
// double quotes, each quote inside doubled, when it is empty, starts or
// ends with a blank (space, vertical tab, form feed), or starts with a
// double quote.  A label without those reads as it is.
void append_table_label(std::string& out, std::string_view label);

// The columns a terminal gives the text, read as UTF-8: two for East Asian
// wide and fullwidth characters and most emoji, none for combining marks
// and zero-width characters, one for every other character and for every
// byte that is not valid UTF-8.
std::size_t display_width(std::string_view text);

}  // namespace borvelin_index

#endif
