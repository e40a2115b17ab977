// Text edge lists: one edge per line, its first two fields the end points'
// labels; further fields (weights, timestamps) are ignored.  Labels are
// arbitrary ("7", "007" and "x7" are three nodes).
//
// Fields are split one of two ways, chosen on the first line that is not a
// comment (fields.h):
//  - delimited (CSV, TSV): when that line is split by commas, tabs or
//    semicolons (the commonest of them) into fields of which one of the
//    first two is not a number, as a header's column names are.  Every
//    line is then split at that delimiter, with CSV quoting, and blanks
//    belong to the labels.  A line with an empty label field is skipped
//    with a warning; a line with one field is an error, unless it starts
//    with '#' or '%', when it is a comment, warned about after the first
//    edge; "#ml,ai" is an edge.
//  - blank-separated otherwise (SNAP, KONECT, plain lists): at runs of
//    blanks, tabs and commas.  Lines whose first non-blank character is
//    '#' or '%' are comments, warned about after the first edge.  No label
//    is split silently: a line with a field that starts with a quote, or
//    whose separators differ from the first data line's where a label
//    with blanks would make them so ("Alice Smith,Bob Jones" or
//    "3,Alice Smith" after "1,2"), is read by the CSV rules when the first
//    data line's labels were separated by a comma, and otherwise as the
//    other lines; a warning names it either way.
//
// The first data line is judged at the end (first_line.h) unless the
// caller forces its reading.  Lines go to the builder in batches of 64:
// every label's table slot is prefetched before any is probed, so that the
// cache misses of large tables overlap.
#ifndef BORVELIN_INDEX_TEXT_PARSER_H
#define BORVELIN_INDEX_TEXT_PARSER_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "graph_builder.h"
#include "parser.h"

namespace borvelin_index {

// The first data line's reading: judged from the whole input, or forced.
enum class First_Line_Mode { judge, header, edge };

class Text_Parser : public Parser {
public:
    Text_Parser(Graph_Builder& builder, First_Line_Mode mode) : builder_(builder), mode_(mode) {}

    void lines(char* begin, char* end) override;
    void finish() override;
    Output_Plan plan() const override { return plan_; }

    // Builds nothing, only judges the first line: plan() then tells
    // whether the input is a graph in the indexed format.
    void judge_only() { judge_only_ = true; }
    // The lines so far rule the indexed format out.
    bool not_indexed() const { return !indexed_possible_; }

private:
    void line(char* begin, char* end);
    // `text` is the line's first character that is no blank or separator.
    [[gnu::noinline]] void unusual_line(char* begin, char* text, char* end);
    [[noreturn, gnu::cold]] void one_field(const char* begin, const char* end) const;
    void choose_delimiter(const char* begin, const char* end);
    void blank_separated_line(char* begin, char* end);
    // `first` is the line's first character that is no blank.
    void delimited_line(char* begin, char* end, char first);
    void comment_after_data(std::string_view text);
    // A blank-separated line that may hold a quoted label or one with
    // blanks: a field starting with '"'; a comma (a tab when the first
    // line's labels were separated by one) after the second field where
    // none separates the first two ("Alice Smith,Bob Jones"); or, when the
    // first line's labels were separated by a comma or a tab, a further
    // field after the second one without it ("3,Alice Smith").
    bool mixed(std::string_view s, std::string_view t, const char* end) const;
    void mixed_line(char* begin, char* end, std::string_view s, std::string_view t);
    void empty_label(std::string_view s, std::string_view t);
    [[gnu::always_inline]] void data_line(const char* begin, const char* end, std::string_view s, std::string_view t);
    void first_data_line(const char* begin, const char* end, std::string_view s, std::string_view t);
    void check_indexed_shape(const char* begin, const char* end, std::string_view s, std::string_view t);
    void flush();

    // A text line's labels, then their values and node indices.
    struct Batched {
        std::string_view source, target;
        std::uint64_t source_value = 0, target_value = 0;
        std::uint32_t source_index = 0, target_index = 0;
    };
    static constexpr std::size_t batch_size = 64;

    Graph_Builder& builder_;
    const First_Line_Mode mode_;
    bool judge_only_ = false;
    std::array<Batched, batch_size> batch_;
    std::size_t batched_ = 0;

    // 0 for blank-separated fields, else the delimiter, once chosen.
    char delimiter_ = 0;
    bool delimiter_chosen_ = false;

    // The first edge line's separator between its labels, when fields are
    // blank-separated: ',', '\t' or ' ' (0 before that line); and the one
    // that mixed() looks for.
    char first_gap_ = 0;
    char gap_delimiter_ = ',';
    // Lines that mixed() found: read by the CSV rules when the first line's
    // labels were separated by a comma, else as the others; the first, for
    // the warning, and the count.
    std::uint64_t csv_lines_ = 0;
    std::string csv_line_;
    std::uint64_t split_lines_ = 0;
    std::string split_line_;

    // What is skipped after the first edge: the first such line, for the
    // warning, and the count.
    std::uint64_t comments_after_data_ = 0;
    std::string comment_after_data_;
    std::string empty_label_;

    // The first data line: its number, text and labels.
    std::uint64_t first_line_ = 0;
    std::string first_text_;
    std::string first_source_, first_target_;
    // Labels with a node index below this were created by the first line,
    // when it may be a header: a later line that uses one makes it an edge.
    std::uint32_t watched_ = 0;
    bool watch_first_ = false;
    bool later_lines_ = false;
    bool seen_again_ = false;
    bool later_words_ = false;

    // While the input may be in the indexed format: the announced counts
    // and the pairs seen.
    bool indexed_possible_ = true;
    std::uint64_t announced_nodes_ = 0;
    std::uint64_t announced_edges_ = 0;
    std::uint64_t pairs_ = 0;

    Output_Plan plan_;
};

}  // namespace borvelin_index

#endif
