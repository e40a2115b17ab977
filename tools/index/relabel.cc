/*
 * Joins a label map with a table by position, writing each row with its label in place of its
 * index. read_map() loads the whole map first, because the rows need random access to the labels
 * and the aligned format needs the widest one before the first row. relabel() then streams the
 * table, checks each row's index against its position and lets append_row() format it. The rows go
 * to an Output_File or to a spool file, and reach their destination only after the row count has
 * matched the map and the writer has finished.
 */
#include "relabel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "failure.h"
#include "fields.h"
#include "input_progress.h"
#include "label_text.h"
#include "line_reader.h"
#include "output_file.h"
#include "writer.h"

namespace borvelin_index {

namespace {

// The labels of the map as they are (unescaped), all in one string.
struct Label_Map {
    std::string text;
    std::vector<std::size_t> ends;  // label i is text[ends[i-1] .. ends[i])
    std::size_t width = 7;          // of the widest label in the aligned table, 7 at least

    // Label 0 has no end before it, so it starts at 0. With ends {3, 5}, label 1 is text[3..5).
    // The view points into `text`, so it is valid only while the map is neither changed nor
    // destroyed.
    std::string_view operator[](std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(begin, ends[i] - begin);
    }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// An older map's line, "label index": the index is the last field, the
// label all before the blanks in front of it, blanks inside kept.
bool split_old_line(std::string_view line, std::string_view& label, std::string_view& index)
{
    while (!line.empty() && is_blank(line.back()))
        line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front()))
        line.remove_prefix(1);
    // Walks back from the end, over the index and then over the blanks before it. "Ann Lee  12"
    // gives the index "12" and the label "Ann Lee".
    std::size_t at = line.size();
    while (at != 0 && !is_blank(line[at - 1]))
        --at;
    index = line.substr(at);
    while (at != 0 && is_blank(line[at - 1]))
        --at;
    label = line.substr(0, at);
    // A line with a single field has it taken as the index, which leaves the label empty and the
    // line refused; so is a blank line.
    return !label.empty();
}

Label_Map read_map(const std::string& path, bool progress)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Input_Error("cannot open " + path + ": " + std::strerror(errno));
    Label_Map map;
    Input_Progress reading(progress, file, "reading the map", path);
    Line_Reader reader(file, path, std::size_t{4} << 20, max_map_line_bytes, reading.counter());
    std::uint64_t line = 0;
    bool escaped = false;  // the map's own format, told by its first line
    std::string shown;
    char* begin = nullptr;
    char* end = nullptr;
    while (reader.next(begin, end)) {
        for_each_line(begin, end, [&](const char* b, const char* e) {
            const std::string_view text(b, static_cast<std::size_t>(e - b));
            if (++line == 1 && text == map_magic) {
                escaped = true;
                return;
            }
            std::string_view label, index;
            std::uint64_t value = 0;
            if (escaped) {
                const std::size_t tab = text.find('\t');
                index = text.substr(0, tab);
                // A missing tab has to be caught before the label is cut: npos + 1 wraps to 0, and
                // the whole line would pass for the label.
                if (tab == std::string_view::npos || !read_number(index, UINT64_MAX, value))
                    throw Input_Error(path + ": line " + std::to_string(line) + ": expected 'index<TAB>label'");
                label = text.substr(tab + 1);
            } else if (!split_old_line(text, label, index) || !read_number(index, UINT64_MAX, value)) {
                throw Input_Error(path + ": line " + std::to_string(line) + ": expected 'label index'");
            }
            // The number of labels stored so far is the only index accepted, so gaps, duplicates
            // and a wrong order all stop here, and a label's position in `ends` is its index.
            if (value != map.ends.size())
                throw Input_Error(path + ": line " + std::to_string(line) + ": expected index " +
                     std::to_string(map.ends.size()) + ", found " + quoted(index) +
                     "; the map must be in index order, as borvelin-index -m writes it");
            // Marks where this label begins in the joined text, as its end is recorded only after
            // its width has been measured.
            const std::size_t start = map.text.size();
            if (!escaped)
                map.text.append(label);
            else if (!append_unescaped(map.text, label))
                throw Input_Error(path + ": line " + std::to_string(line) + ": a backslash in the label starts none of "
                                                                "the escapes \\t \\n \\r \\\\");
            // The width is that of the label as the aligned table shows it, not of its raw bytes.
            // A widest label of 12 columns gives 12, one of 55 is capped at 40, and one of 3
            // leaves the minimum of 7.
            shown.clear();
            append_table_label(shown, std::string_view(map.text).substr(start));
            map.width = std::max(map.width, std::min(display_width(shown), widest_label_column));
            map.ends.push_back(map.text.size());
        });
    }
    // `line` counts the lines already handled, so the one that did not fit is the next.
    if (reader.too_long())
        throw line_too_long(path, line + 1, reader.max_line());
    std::fclose(file);
    return map;
}

// Appends one row of the relabelled table: `label` in place of the index,
// then `rest`, the row's text after its index.  False when `rest` is not
// the three numbers that a machine format splits into fields.
bool append_row(std::string& row, const Label_Map& map, std::string_view label, std::string_view rest,
                borvelin::Table_Format format)
{
    if (format == borvelin::Table_Format::plain) {
        // The row may already hold text, so the label's start is kept, both to measure the label
        // alone and to put the padding in front of it.
        const std::size_t at = row.size();
        append_table_label(row, label);
        const std::size_t width = display_width(std::string_view(row).substr(at));
        // The test also keeps the subtraction from wrapping below zero for a label wider than the
        // column. A label shown 2 columns wide in a column of 7 gets 5 spaces.
        if (width < map.width)
            row.insert(at, map.width - width, ' ');
        // `rest` still begins with the blanks that followed the index, so the table's own spacing
        // separates the columns.
        row.append(rest);
        row.push_back('\n');
        return true;
    }
    borvelin::append_table_field(row, label, format);
    // The machine formats drop the original spacing: the rest is split into fields, and each is
    // written behind one separator.
    Fields fields(rest.data(), rest.data() + rest.size());
    std::string_view field;
    int count = 0;
    while (fields.next(field)) {
        row.push_back(borvelin::table_separator(format));
        row.append(field);
        ++count;
    }
    row.push_back('\n');
    return count == 3;
}

// Copies all of `from`, from its start, to `to`.  False when a read or a
// write failed.
bool copy_file(std::FILE* from, std::FILE* to)
{
    // A stream that was written to must be flushed or repositioned before it is read, and the copy
    // has to start from the first byte.
    if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), from)) != 0;)
        if (std::fwrite(buffer.data(), 1, got, to) != got)
            return false;
    // fread() returns 0 at the end and on an error alike, so ferror() tells them apart. The flush
    // brings out write errors still hidden in the buffer of `to`.
    return !std::ferror(from) && std::fflush(to) == 0;
}

}  // namespace

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out,
             const std::string& output_path, borvelin::Table_Format format, bool progress)
{
    // Read before any output is opened, so a faulty map is reported without a temporary file
    // having been created.
    const Label_Map map = read_map(map_path, progress);
    const std::string name = table_name.empty() ? "the table" : table_name;

    // Where the rows go until the table is complete.
    std::unique_ptr<Output_File> output;
    std::FILE* spool = nullptr;
    std::string spool_directory;
    std::string output_name = "standard output";
    if (!output_path.empty()) {
        output = std::make_unique<Output_File>(output_path);
        output_name = output_path;
    } else {
        const char* tmpdir = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        spool_directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
        const int fd = open_unnamed(spool_directory);
        // The spool is opened with "w+" because copy_file() reads it back. fdopen() is reached
        // only with a valid descriptor.
        if (fd < 0 || (spool = ::fdopen(fd, "w+")) == nullptr)
            throw Input_Error("cannot create a temporary file in " + spool_directory + ": " + std::strerror(errno));
    }
    auto failed_write = [&] {
        throw Input_Error(spool != nullptr ? "cannot write the table to a temporary file in " + spool_directory
                              : "cannot write the table to " + output_name);
    };

    // Exactly one of `output` and `spool` is set from here on, and later steps use that to tell
    // the two ways apart.
    Writer writer(output ? output->stream() : spool);
    writer.text(borvelin::table_header(format, true));
    std::uint64_t rows = 0;
    std::string row;
    Input_Progress relabelling(progress, table, "relabelling", table_name);
    Line_Reader reader(table, table_name, std::size_t{4} << 20, max_line_bytes, relabelling.counter());
    char* begin = nullptr;
    char* end = nullptr;
    while (reader.next(begin, end)) {
        for_each_line(begin, end, [&](const char* b, const char* e) {
            Fields fields(b, e);
            std::string_view index;
            std::uint64_t value = 0;
            if (!fields.next(index) || !read_number(index, UINT64_MAX, value))
                throw Input_Error(name + ": line " + std::to_string(rows + 1) + ": expected a node index first");
            // Besides a mismatch, this stops a table longer than the map before map[rows] could
            // read past the last label.
            if (value != rows || rows >= map.ends.size())
                throw Input_Error(name + ": line " + std::to_string(rows + 1) + ": node " + quoted(index) + " where the map has " +
                     (rows >= map.ends.size() ? "no further node" : "node " + std::to_string(rows)) +
                     "; the table and the map do not come from the same graph");
            row.clear();
            // `index` is a view into the line, so its end is where the row's remaining text
            // starts.
            const char* rest = index.data() + index.size();
            if (!append_row(row, map, map[rows], {rest, static_cast<std::size_t>(e - rest)}, format))
                throw Input_Error(name + ": line " + std::to_string(rows + 1) +
                     ": expected 'index degree triangles coefficient'");
            writer.text(row);
            ++rows;
        });
    }
    relabelling.end();
    if (reader.too_long())
        throw line_too_long(table_name, rows + 1, reader.max_line());
    // Extra rows have thrown above, so this catches a table that ends early, before anything is
    // put in place.
    if (rows != map.ends.size())
        throw Input_Error(name + " has " + std::to_string(rows) + " rows and the map " + std::to_string(map.ends.size()) +
             " labels; they do not come from the same graph");
    // Has to come before the commit, which closes the stream the writer uses, and before the spool
    // is copied.
    if (!writer.finish())
        failed_write();
    if (output && !output->commit())
        failed_write();
    if (spool != nullptr) {
        if (!copy_file(spool, out))
            throw Input_Error("cannot write the table to standard output");
        std::fclose(spool);
    }
}

}  // namespace borvelin_index
