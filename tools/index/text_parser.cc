#include "text_parser.h"

#include <algorithm>

#include "failure.h"
#include "fields.h"
#include "first_line.h"

namespace borvelin_index {

void Text_Parser::lines(const char* begin, const char* end)
{
    for_each_line(begin, end, [this](const char* b, const char* e) { line(b, e); });
    flush();
}

void Text_Parser::line(const char* p, const char* end)
{
    ++lines_;
    while (p != end && class_of(*p) == separator)
        ++p;
    if (p == end)
        return;
    if (*p == '#' || *p == '%') {
        indexed_possible_ = false;
        return;
    }
    const char* const text = p;
    Fields fields(p, end);
    std::string_view s, t;
    const bool two = fields.next(s) && fields.next(t);
    if (first_line_ == 0 && mode_ == First_Line_Mode::header) {
        // A header named so may have any number of fields.
        first_data_line(text, end, s, t);
        return;
    }
    if (!two)
        fail_at(lines_, "expected two node labels, found one");
    if (first_line_ == 0) {
        first_data_line(text, end, s, t);
    } else {
        later_lines_ = true;
        if (indexed_possible_)
            check_indexed_shape(text, end, s, t);
        if (watched_ != 0 && !later_words_ && !(all_digits(s) && all_digits(t)))
            later_words_ = true;
    }
    batch_[batched_++] = {s, t};
    if (batched_ == batch_size)
        flush();
}

void Text_Parser::first_data_line(const char* begin, const char* end, std::string_view s, std::string_view t)
{
    first_line_ = lines_;
    first_text_.assign(begin, end);
    first_source_.assign(s);
    first_target_.assign(t);
    if (mode_ != First_Line_Mode::judge) {
        indexed_possible_ = false;
        return;
    }
    if (all_digits(s) && all_digits(t)) {
        // Maybe the count line of the indexed format: two numbers alone.
        Fields fields(begin, end);
        std::string_view rest;
        fields.next(rest);
        fields.next(rest);
        indexed_possible_ = indexed_possible_ && !fields.next(rest) &&
                            std::string_view(begin, end).find(',') == std::string_view::npos &&
                            read_number(s, max_count, announced_nodes_) &&
                            read_number(t, max_count, announced_edges_);
    } else {
        indexed_possible_ = false;
        // The nodes this line is about to create: 0, and 1 unless both
        // labels are the same.  The line's own use of them is not a sign.
        watched_ = s == t ? 1 : 2;
        watch_first_ = true;
    }
}

void Text_Parser::check_indexed_shape(const char* begin, const char* end, std::string_view s, std::string_view t)
{
    // Indices as the label table reads numbers: "01" is a label of its own,
    // not node 1, so a pair with one does not fit the format.
    Fields fields(begin, end);
    std::string_view rest;
    fields.next(rest);
    fields.next(rest);
    indexed_possible_ = ++pairs_ <= announced_edges_ && !fields.next(rest) &&
                        std::string_view(begin, end).find(',') == std::string_view::npos &&
                        Label_Table::number_value(s) < announced_nodes_ &&
                        Label_Table::number_value(t) < announced_nodes_;
}

void Text_Parser::flush()
{
    Label_Table& labels = builder_.labels;
    Batched* const batch = batch_.data();
    const std::size_t count = batched_;
    batched_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Batched& line = batch[i];
        line.source_value = Label_Table::number_value(line.source);
        line.target_value = Label_Table::number_value(line.target);
        labels.prefetch_number(line.source_value);
        labels.prefetch_number(line.target_value);
    }
    for (std::size_t i = 0; i < count; ++i) {
        Batched& line = batch[i];
        line.source_index = labels.node(line.source, line.source_value);
        line.target_index = labels.node(line.target, line.target_value);
        builder_.prefetch_edge(line.source_index, line.target_index);
    }
    for (std::size_t i = 0; i < count; ++i) {
        builder_.edge(batch[i].source_index, batch[i].target_index);
        // Node indices below watched_ belong to the first line, which is
        // the first one to use them.
        if (std::min(batch[i].source_index, batch[i].target_index) < watched_) {
            if (watch_first_)
                watch_first_ = false;
            else
                seen_again_ = true;
        }
    }
}

void Text_Parser::finish()
{
    flush();
    if (first_line_ == 0)
        return;
    const std::string line = "line " + std::to_string(first_line_) + " " + quoted(first_text_);
    switch (mode_) {
    case First_Line_Mode::header:
        note_ = line + " skipped as a column header (--header)";
        return;
    case First_Line_Mode::edge:
        note_ = line + " read as an edge (--no-header)";
        return;
    case First_Line_Mode::judge:
        break;
    }
    First_Line_Facts facts;
    facts.source = first_source_;
    facts.target = first_target_;
    facts.later_lines = later_lines_;
    facts.seen_again = seen_again_;
    facts.later_words = later_words_;
    facts.indexed_shape = indexed_possible_ && pairs_ == announced_edges_;
    switch (judge_first_line(facts)) {
    case First_Line::edge:
        note_ = line + " read as an edge";
        return;
    case First_Line::edge_unsure:
        note_ = line + " read as an edge";
        warning_ = line + ", the only data line, was taken for an edge; if it is a column header, give --header";
        return;
    case First_Line::counts:
        note_ = line + " read as the node and edge counts of a graph already in the indexed format;"
                       " its indices are kept (--no-header reads the line as an edge)";
        plan_.labels_are_indices = true;
        plan_.announced_nodes = announced_nodes_;
        break;
    case First_Line::header:
        note_ = line + " skipped as a column header (--no-header reads it as an edge)";
        plan_.skipped_nodes = watched_;
        break;
    case First_Line::header_unsure:
        note_ = line + " skipped as a column header";
        warning_ = line + " was taken for a column header, as neither label appears again;"
                          " if it is an edge, give --no-header";
        plan_.skipped_nodes = watched_;
        break;
    }
    // The first line's own edge is the first one built, or a loop.
    if (first_source_ == first_target_)
        plan_.uncount_first_loop = true;
    else
        plan_.skip_first_edge = true;
}

}  // namespace borvelin_index
