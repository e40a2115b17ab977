#include "relabel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "failure.h"
#include "fields.h"
#include "label_text.h"
#include "line_reader.h"
#include "output_file.h"
#include "writer.h"

namespace borvelin_index {

namespace {

// The labels of the map, escaped for the table, all in one string.
struct Label_Map {
    std::string text;
    std::vector<std::size_t> ends;  // label i is text[ends[i-1] .. ends[i])
    std::size_t width = 7;          // of the widest label, 7 at least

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
    std::size_t at = line.size();
    while (at != 0 && !is_blank(line[at - 1]))
        --at;
    index = line.substr(at);
    while (at != 0 && is_blank(line[at - 1]))
        --at;
    label = line.substr(0, at);
    return !label.empty();
}

Label_Map read_map(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Input_Error("cannot open " + path + ": " + std::strerror(errno));
    Label_Map map;
    Line_Reader reader(file, path);
    std::uint64_t line = 0;
    bool escaped = false;  // the map's own format, told by its first line
    std::string raw;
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
                if (tab == std::string_view::npos || !read_number(index, UINT64_MAX, value))
                    throw Input_Error(path + ": line " + std::to_string(line) + ": expected 'index<TAB>label'");
                label = text.substr(tab + 1);
            } else if (!split_old_line(text, label, index) || !read_number(index, UINT64_MAX, value)) {
                throw Input_Error(path + ": line " + std::to_string(line) + ": expected 'label index'");
            }
            if (value != map.ends.size())
                throw Input_Error(path + ": line " + std::to_string(line) + ": expected index " +
                     std::to_string(map.ends.size()) + ", found " + quoted(index) +
                     "; the map must be in index order, as borvelin-index -m writes it");
            const std::size_t start = map.text.size();
            if (escaped) {
                // Checked, then kept escaped, as the table shows it.
                raw.clear();
                if (!append_unescaped(raw, label))
                    throw Input_Error(path + ": line " + std::to_string(line) + ": a backslash in the label starts none of "
                                                                    "the escapes \\t \\n \\r \\\\");
                map.text.append(label);
            } else {
                append_escaped(map.text, label);
            }
            map.width = std::max(map.width, display_width(std::string_view(map.text).substr(start)));
            map.ends.push_back(map.text.size());
        });
    }
    if (reader.too_long())
        throw line_too_long(path, line + 1, reader.max_line());
    std::fclose(file);
    return map;
}

}  // namespace

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out,
             const std::string& output_path)
{
    const Label_Map map = read_map(map_path);
    const std::string name = table_name.empty() ? "the table" : table_name;
    std::string result;
    std::uint64_t rows = 0;
    Line_Reader reader(table, table_name);
    char* begin = nullptr;
    char* end = nullptr;
    while (reader.next(begin, end)) {
        for_each_line(begin, end, [&](const char* b, const char* e) {
            Fields fields(b, e);
            std::string_view index;
            std::uint64_t value = 0;
            if (!fields.next(index) || !read_number(index, UINT64_MAX, value))
                throw Input_Error(name + ": line " + std::to_string(rows + 1) + ": expected a node index first");
            if (value != rows || rows >= map.ends.size())
                throw Input_Error(name + ": line " + std::to_string(rows + 1) + ": node " + quoted(index) + " where the map has " +
                     (rows >= map.ends.size() ? "no further node" : "node " + std::to_string(rows)) +
                     "; the table and the map do not come from the same graph");
            const std::string_view label = map[rows];
            result.append(map.width - display_width(label), ' ');
            result.append(label);
            result.append(index.data() + index.size(), e);
            result.push_back('\n');
            ++rows;
        });
    }
    if (reader.too_long())
        throw line_too_long(table_name, rows + 1, reader.max_line());
    if (rows != map.ends.size())
        throw Input_Error(name + " has " + std::to_string(rows) + " rows and the map " + std::to_string(map.ends.size()) +
             " labels; they do not come from the same graph");
    std::unique_ptr<Output_File> output;
    if (!output_path.empty()) {
        output = std::make_unique<Output_File>(output_path);
        out = output->stream();
    }
    const std::string output_name = output ? output_path : "standard output";
    Writer writer(out);
    writer.text(result);
    if (!writer.finish() || (output && !output->commit())) {
        if (output)
            output->discard();
        throw Input_Error("cannot write the table to " + output_name);
    }
}

}  // namespace borvelin_index
