/*
 * Gives the verdict on the first data line once the facts about the rest of the input are in. The
 * tests in judge_first_line exclude one another by order alone: the first that applies decides, so
 * moving one changes verdicts. No state is kept between calls.
 */
#include "first_line.h"

#include <array>
#include <string>

#include "fields.h"

namespace borvelin_index {

bool looks_like_column_name(std::string_view label)
{
    std::string letters;
    for (char c : label) {
        if (c >= 'A' && c <= 'Z')
            letters.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (c >= 'a' && c <= 'z')
            letters.push_back(c);
        else if (!(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.' && c != '"' && c != '\'')
            return false;
    }
    // Words of column names, matched greedily from the front, so that
    // "fromnodeid" is from + node + id.
    static constexpr std::array<std::string_view, 24> words = {
        "source", "target", "src", "dst", "dest", "destination", "from", "to", "node",
        "vertex", "id", "u", "v", "head", "tail", "start", "end",
        // Co-authorship, actor and item networks, and spreadsheets' own.
        "author", "actor", "person", "item", "name", "label", "column"};
    std::string_view rest = letters;
    // Digits and punctuation were skipped above, so a label such as "12" leaves no letters and
    // names no column.
    if (rest.empty())
        return false;
    while (!rest.empty()) {
        std::size_t longest = 0;
        for (std::string_view word : words)
            if (rest.starts_with(word) && word.size() > longest)
                longest = word.size();
        // There is no backtracking: "destination" must match whole, since taking "dest" first
        // would leave "ination", which no word starts.
        if (longest == 0)
            return false;
        rest.remove_prefix(longest);
    }
    return true;
}

First_Line judge_first_line(const First_Line_Facts& facts)
{
    if (all_digits(facts.source) && all_digits(facts.target))
        return facts.indexed_shape ? First_Line::counts : First_Line::edge;
    // Comes before the name test, so that a node really labelled "source" stays a node when it
    // turns up again.
    if (facts.seen_again)
        return First_Line::edge;
    if (looks_like_column_name(facts.source) && looks_like_column_name(facts.target))
        return First_Line::header;
    if (!facts.later_lines)
        return First_Line::edge_unsure;
    return facts.later_words ? First_Line::header_unsure : First_Line::header;
}

}  // namespace borvelin_index
