#include "text_parser.h"

#include <algorithm>
#include <array>

#include "failure.h"
#include "fields.h"
#include "first_line.h"

namespace borvelin_index {

namespace {

std::string delimiter_name(char delimiter)
{
    return delimiter == ',' ? "comma" : delimiter == '\t' ? "tab" : "semicolon";
}

// "(3 such lines in all)" after the first of several, nothing after one.
std::string in_all(std::uint64_t count)
{
    return count > 1 ? " (" + std::to_string(count) + " such lines in all)" : "";
}

}  // namespace

void Text_Parser::lines(char* begin, char* end)
{
    for_each_line(begin, end, [this](char* b, char* e) { line(b, e); });
    flush();
}

void Text_Parser::line(char* p, char* end)
{
    ++counts_.lines;
    // The first character that is no blank or separator: blank lines and
    // comments are told by it.
    char* q = p;
    while (q != end && class_of(*q) == separator)
        ++q;
    if (q == end) {
        ++counts_.blank;
        return;
    }
    // The common case, a blank-separated edge after the first, inline; the
    // rest in unusual_line().
    if (first_line_ == 0 || delimiter_ != 0 || first_gap_ == 0 || *q == '#' || *q == '%') {
        unusual_line(p, q, end);
        return;
    }
    Fields fields(q, end);
    std::string_view s, t;
    if (!(fields.next(s) && fields.next(t)))
        one_field(q, end);
    if (mixed(s, t, end)) [[unlikely]] {
        mixed_line(q, end, s, t);
        return;
    }
    data_line(q, end, s, t);
}

inline bool Text_Parser::mixed(std::string_view s, std::string_view t, const char* end) const
{
    if (s[0] == '"' || t[0] == '"')
        return true;
    const char* p = t.data() + t.size();
    if (p == end)
        return false;
    const char delimiter = gap_delimiter_;
    bool delimiter_after = false;
    while (p != end && class_of(*p) == separator)
        delimiter_after |= *p++ == delimiter;
    if (p == end)
        return false;
    // "3,Alice Smith" after "1,2": blanks without the delimiter after the
    // second field.
    if (!delimiter_after && first_gap_ != ' ')
        return true;
    // "Alice Smith,Bob Jones": the delimiter further on, where none
    // separates the first two fields.
    const char* gap = s.data() + s.size();
    return (delimiter_after || __builtin_memchr(p, delimiter, static_cast<std::size_t>(end - p)) != nullptr) &&
           __builtin_memchr(gap, delimiter, static_cast<std::size_t>(t.data() - gap)) == nullptr;
}

void Text_Parser::mixed_line(char* p, char* end, std::string_view s, std::string_view t)
{
    if (first_gap_ != ',') {
        // Without commas between the first line's labels, the line's
        // reading cannot be told: read as the others, with a warning.
        if (split_lines_++ == 0)
            split_line_ = "line " + std::to_string(counts_.lines) + " " + quoted({p, static_cast<std::size_t>(end - p)});
        data_line(p, end, s, t);
        return;
    }
    // Kept before the line is unquoted in place.
    if (csv_lines_++ == 0)
        csv_line_ = "line " + std::to_string(counts_.lines) + " " + quoted({p, static_cast<std::size_t>(end - p)});
    Delimited_Fields fields(p, end, ',');
    std::string_view rest;
    fields.next(s);
    const bool two = fields.next(t);
    while (fields.next(rest)) {
    }
    if (fields.unclosed_quote())
        throw_at_line(counts_.lines, "a quoted field is not closed by the end of the line; labels with line breaks are "
                                 "not read");
    if (!two)
        throw_at_line(counts_.lines, "expected two node labels, found one; the line was split at commas only, by the CSV "
                                 "rules, as it holds a quoted field or a label with blanks");
    if (s.empty() || t.empty()) {
        empty_label(s, t);
        return;
    }
    data_line(p, end, s, t);
}

void Text_Parser::empty_label(std::string_view s, std::string_view t)
{
    // Reading the next field instead would shift the columns; a node
    // without a name is no more likely meant.
    if (counts_.empty_label++ == 0)
        empty_label_ = "line " + std::to_string(counts_.lines) + " was skipped: its " +
                       (s.empty() ? "source field is empty, its target " + quoted(t)
                                  : "target field is empty, its source " + quoted(s));
}

void Text_Parser::unusual_line(char* p, char* q, char* end)
{
    if (first_line_ == 0) {
        if (*q == '#' || *q == '%') {
            ++counts_.comment;
            indexed_possible_ = false;
            return;
        }
        if (!delimiter_chosen_)
            choose_delimiter(q, end);
        // Kept before a delimited line is unquoted in place.
        first_text_.assign(q, end);
    }
    // A delimited line is split from its start, where a delimiter is an
    // empty field.
    if (delimiter_ != 0)
        delimited_line(p, end, *q);
    else
        blank_separated_line(q, end);
}

void Text_Parser::choose_delimiter(const char* begin, const char* end)
{
    // The delimiter a header would use: the commonest of comma, tab and
    // semicolon outside quotes, the first of them on a tie.
    delimiter_chosen_ = true;
    std::array<std::size_t, 3> counts{};
    constexpr std::array<char, 3> candidates = {',', '\t', ';'};
    bool quoted = false;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted)
            for (std::size_t i = 0; i < candidates.size(); ++i)
                counts[i] += *p == candidates[i];
    }
    const std::size_t best = static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    if (counts[best] == 0)
        return;
    // A header names its columns in words: a line of numbers ("10,20,0.5")
    // keeps the blank-separated reading of SNAP-style files.
    std::string copy(begin, end);
    Delimited_Fields fields(copy.data(), copy.data() + copy.size(), candidates[best]);
    std::string_view s, t;
    fields.next(s);
    if (!fields.next(t) || (all_digits(s) && all_digits(t)))
        return;
    delimiter_ = candidates[best];
}

void Text_Parser::blank_separated_line(char* p, char* end)
{
    if (first_line_ != 0 && (*p == '#' || *p == '%')) {
        comment_after_data({p, static_cast<std::size_t>(end - p)});
        return;
    }
    Fields fields(p, end);
    std::string_view s, t;
    const bool two = fields.next(s) && fields.next(t);
    if (first_line_ == 0 && mode_ == First_Line_Mode::header) {
        // A header named so may have any number of fields.
        first_data_line(p, end, s, t);
        ++counts_.header;
        return;
    }
    if (!two)
        one_field(p, end);
    if (first_gap_ == 0) {
        // The first edge line's separator between its labels: a comma, a
        // tab or blanks, which later lines are expected to follow.
        const std::string_view gap(s.data() + s.size(), static_cast<std::size_t>(t.data() - s.data() - s.size()));
        first_gap_ = gap.find(',') != gap.npos ? ',' : gap.find('\t') != gap.npos ? '\t' : ' ';
        gap_delimiter_ = first_gap_ == '\t' ? '\t' : ',';
    }
    if (mixed(s, t, end)) {
        mixed_line(p, end, s, t);
        return;
    }
    data_line(p, end, s, t);
}

void Text_Parser::one_field(const char* p, const char* end) const
{
    std::string message = "expected two node labels, found one";
    if (std::find(p, end, ';') != end)
        message += " (" + quoted({p, static_cast<std::size_t>(end - p)}) +
                   "); semicolons separate fields only under a header line such as 'source;target'";
    throw_at_line(counts_.lines, message);
}

void Text_Parser::delimited_line(char* p, char* end, char first)
{
    Delimited_Fields fields(p, end, delimiter_);
    std::string_view s, t, rest;
    fields.next(s);
    const bool two = fields.next(t);
    bool any = !s.empty() || !t.empty();
    while (fields.next(rest))
        any = any || !rest.empty();
    if (fields.unclosed_quote())
        throw_at_line(counts_.lines, "a quoted field is not closed by the end of the line; labels with line breaks are "
                                 "not read");
    if (!any) {
        // ",,," is the empty row of a spreadsheet.
        ++counts_.blank;
        return;
    }
    if (first_line_ == 0 && mode_ == First_Line_Mode::header) {
        first_data_line(p, end, s, t);
        ++counts_.header;
        return;
    }
    if (!two) {
        if (first_line_ != 0 && (first == '#' || first == '%')) {
            comment_after_data(s);
            return;
        }
        throw_at_line(counts_.lines, "expected two node labels, found one; fields are separated by " +
                                     delimiter_name(delimiter_) + "s, as on line " +
                                     std::to_string(first_line_ != 0 ? first_line_ : counts_.lines));
    }
    if (s.empty() || t.empty()) {
        empty_label(s, t);
        return;
    }
    data_line(p, end, s, t);
}

void Text_Parser::comment_after_data(std::string_view text)
{
    // A file in the indexed format has no comment after its counts.
    indexed_possible_ = false;
    if (comments_after_data_++ == 0)
        comment_after_data_ = "line " + std::to_string(counts_.lines) + " " + quoted(text);
    ++counts_.comment;
}

inline void Text_Parser::data_line(const char* p, const char* end, std::string_view s, std::string_view t)
{
    if (first_line_ == 0) {
        first_data_line(p, end, s, t);
    } else {
        later_lines_ = true;
        if (indexed_possible_)
            check_indexed_shape(p, end, s, t);
        if (watched_ != 0 && !later_words_ && !(all_digits(s) && all_digits(t)))
            later_words_ = true;
    }
    if (judge_only_)
        return;
    batch_[batched_++] = {s, t};
    if (batched_ == batch_size)
        flush();
}

void Text_Parser::first_data_line(const char* begin, const char* end, std::string_view s, std::string_view t)
{
    first_line_ = counts_.lines;
    first_source_.assign(s);
    first_target_.assign(t);
    if (mode_ != First_Line_Mode::judge) {
        indexed_possible_ = false;
        return;
    }
    if (delimiter_ == 0 && all_digits(s) && all_digits(t)) {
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
    if (counts_.empty_label != 0)
        warnings_.push_back(empty_label_ + in_all(counts_.empty_label));
    if (comments_after_data_ != 0)
        warnings_.push_back(comment_after_data_ + " was skipped as a comment, though edges came before it" +
                            in_all(comments_after_data_) +
                            (delimiter_ != 0 ? "; it has one field"
                                             : "; a label may start with '#' or '%' under a header line whose fields "
                                               "are separated by commas, tabs or semicolons"));
    if (csv_lines_ != 0)
        warnings_.push_back(csv_line_ + " holds a quoted field or a label with blanks: read by the CSV rules, split at "
                                        "commas only" + in_all(csv_lines_) +
                            "; a header line such as 'source,target' reads every line so");
    if (split_lines_ != 0)
        warnings_.push_back(split_line_ + " holds a quoted field, or blanks and " +
                            (gap_delimiter_ == ',' ? "commas" : "tabs") +
                            " between labels, and was split at every blank, tab and comma as the first edge line "
                            "was" + in_all(split_lines_) +
                            "; if a label holds blanks or quotes, give the file a header line such as "
                            "'source,target'");
    if (first_line_ == 0)
        return;
    const std::string line = "line " + std::to_string(first_line_) + " " + quoted(first_text_);
    if (delimiter_ != 0)
        notes_.push_back("fields split at every " + delimiter_name(delimiter_) + ", as on " + line +
                         " (CSV quoting; blanks around a field trimmed)");
    switch (mode_) {
    case First_Line_Mode::header:
        notes_.push_back(line + " skipped as a column header (--header)");
        return;
    case First_Line_Mode::edge:
        notes_.push_back(line + " read as an edge (--no-header)");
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
        notes_.push_back(line + " read as an edge");
        return;
    case First_Line::edge_unsure:
        notes_.push_back(line + " read as an edge");
        warnings_.push_back(line + ", the only data line, was taken for an edge; if it is a column header, give --header");
        return;
    case First_Line::counts:
        warnings_.push_back(line + " was read as the node and edge counts of a graph already in the indexed format,"
                                   " whose indices are kept; if it is an edge, give --no-header");
        plan_.labels_are_indices = true;
        plan_.announced_nodes = announced_nodes_;
        break;
    case First_Line::header:
        notes_.push_back(line + " skipped as a column header (--no-header reads it as an edge)");
        plan_.skipped_nodes = watched_;
        break;
    case First_Line::header_unsure:
        notes_.push_back(line + " skipped as a column header");
        warnings_.push_back(line + " was taken for a column header, as neither label appears again;"
                                   " if it is an edge, give --no-header");
        plan_.skipped_nodes = watched_;
        break;
    }
    ++counts_.header;
    // The first line's own edge is the first one built, or a loop.
    if (first_source_ == first_target_)
        plan_.uncount_first_loop = true;
    else
        plan_.skip_first_edge = true;
}

}  // namespace borvelin_index
