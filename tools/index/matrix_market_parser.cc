#include "matrix_market_parser.h"

#include <string>
#include <string_view>

#include "failure.h"
#include "fields.h"

namespace borvelin_index {

void Matrix_Market_Parser::lines(char* begin, char* end)
{
    for_each_line(begin, end, [this](const char* b, const char* e) { line(b, e); });
}

void Matrix_Market_Parser::line(const char* p, const char* end)
{
    // The count runs on across blocks, so only the input's first line is taken for the banner. A
    // blank first line goes there too, and throws for lack of fields.
    if (++counts_.lines == 1) {
        ++counts_.header;
        banner(p, end);
        return;
    }
    while (p != end && class_of(*p) == separator)
        ++p;
    if (p == end) {
        ++counts_.blank;
        return;
    }
    if (*p == '%') {
        ++counts_.comment;
        return;
    }
    if (!size_seen_) {
        ++counts_.header;
        size_line(p, end);
        return;
    }
    Fields fields(p, end);
    std::string_view a, b;
    std::uint64_t i = 0, j = 0;
    if (!fields.next(a) || !fields.next(b))
        throw_at_line(counts_.lines, "expected an entry 'row column [value]'");
    // Zero is refused apart from the upper limit, since i - 1 below would wrap around. With size_
    // 3, rows 1 to 3 become nodes 0 to 2; with size_ 0 no entry passes.
    if (!read_number(a, size_, i) || i == 0)
        throw_at_line(counts_.lines, "row " + quoted(a) + " is not a number from 1 to " + std::to_string(size_));
    if (!read_number(b, size_, j) || j == 0)
        throw_at_line(counts_.lines, "column " + quoted(b) + " is not a number from 1 to " + std::to_string(size_));
    // Counted before the edge is built, so an entry beyond the announced number never reaches the
    // builder.
    if (++entries_ > announced_entries_)
        throw_at_line(counts_.lines, "more entries than the " + std::to_string(announced_entries_) + " announced");
    builder_.edge(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
}

void Matrix_Market_Parser::banner(const char* begin, const char* end)
{
    Fields fields(begin, end);
    std::string_view banner, object, format, field, symmetry;
    fields.next(banner);
    if (!fields.next(object) || !fields.next(format) || !fields.next(field) || !fields.next(symmetry))
        throw_at_line(1, "expected '%%MatrixMarket matrix coordinate <field> <symmetry>'");
    if (!equal_ignoring_case(object, "matrix"))
        throw_at_line(1, "unsupported Matrix Market object " + quoted(object));
    if (!equal_ignoring_case(format, "coordinate"))
        throw_at_line(1, "unsupported Matrix Market format " + quoted(format) + ", expected 'coordinate'");
    bool known_field = false;
    for (std::string_view name : {"real", "double", "complex", "integer", "pattern"})
        known_field = known_field || equal_ignoring_case(field, name);
    if (!known_field)
        throw_at_line(1, "unknown Matrix Market field " + quoted(field));
    // The symmetry only has to be a known name. It is not stored, so entries are read the same way
    // under each of them.
    bool known_symmetry = false;
    for (std::string_view name : {"general", "symmetric", "skew-symmetric", "hermitian"})
        known_symmetry = known_symmetry || equal_ignoring_case(symmetry, name);
    if (!known_symmetry)
        throw_at_line(1, "unknown Matrix Market symmetry " + quoted(symmetry));
    notes_.push_back("line 1 read as a Matrix Market header");
}

void Matrix_Market_Parser::size_line(const char* begin, const char* end)
{
    Fields fields(begin, end);
    std::string_view a, b, c;
    std::uint64_t rows = 0, columns = 0;
    // The tests run left to right, so each field is fetched before it is read as a number.
    if (!fields.next(a) || !fields.next(b) || !fields.next(c) || !read_number(a, UINT64_MAX, rows) ||
        !read_number(b, UINT64_MAX, columns) || !read_number(c, UINT64_MAX, announced_entries_))
        throw_at_line(counts_.lines, "expected the size line 'rows columns entries'");
    if (rows != columns)
        throw_at_line(counts_.lines, "the matrix is not square (" + std::to_string(rows) + " rows, " + std::to_string(columns) +
                            " columns)");
    if (rows > max_count)
        throw_at_line(counts_.lines, "more than " + std::to_string(max_count) + " nodes");
    size_seen_ = true;
    size_ = rows;
    // Entries pass bare indices to edge(), not labels, so the nodes are set up here, before the
    // first entry.
    builder_.labels.numbered_nodes(rows, 1);
}

void Matrix_Market_Parser::finish()
{
    if (!size_seen_)
        throw_for_input("input ends before the Matrix Market size line");
    // Only too few entries can show up here, as line() has already thrown on one too many.
    if (entries_ != announced_entries_)
        throw_for_input("input ends after " + std::to_string(entries_) + " of the " + std::to_string(announced_entries_) +
             " announced entries");
}

}  // namespace borvelin_index
