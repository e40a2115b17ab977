#include "relabel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "failure.h"
#include "fields.h"
#include "line_reader.h"
#include "writer.h"

namespace borvelin_index {

namespace {

// The labels of the map, all in one string.
struct Label_Map {
    std::string text;
    std::vector<std::size_t> ends;  // label i is text[ends[i-1] .. ends[i])

    std::string_view operator[](std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(begin, ends[i] - begin);
    }
};

Label_Map read_map(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail("cannot open " + path + ": " + std::strerror(errno));
    Label_Map map;
    Line_Reader reader(file, path);
    std::uint64_t line = 0;
    char* begin = nullptr;
    char* end = nullptr;
    while (reader.next(begin, end)) {
        for_each_line(begin, end, [&](const char* b, const char* e) {
            ++line;
            Fields fields(b, e);
            std::string_view label, index, extra;
            std::uint64_t value = 0;
            if (!fields.next(label) || !fields.next(index) || fields.next(extra) ||
                !read_number(index, UINT64_MAX, value))
                fail(path + ": line " + std::to_string(line) + ": expected 'label index'");
            if (value != map.ends.size())
                fail(path + ": line " + std::to_string(line) + ": expected index " +
                     std::to_string(map.ends.size()) + ", found " + quoted(index) +
                     "; the map must be in index order, as borvelin-index -m writes it");
            map.text.append(label);
            map.ends.push_back(map.text.size());
        });
    }
    if (reader.too_long())
        fail_line_too_long(path, line + 1, reader.max_line());
    std::fclose(file);
    return map;
}

}  // namespace

void relabel(const std::string& map_path, std::FILE* table, const std::string& table_name, std::FILE* out)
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
                fail(name + ": line " + std::to_string(rows + 1) + ": expected a node index first");
            if (value != rows || rows >= map.ends.size())
                fail(name + ": line " + std::to_string(rows + 1) + ": node " + quoted(index) + " where the map has " +
                     (rows >= map.ends.size() ? "no further node" : "node " + std::to_string(rows)) +
                     "; the table and the map do not come from the same graph");
            const std::string_view label = map[rows];
            if (label.size() < 7)
                result.append(7 - label.size(), ' ');
            result.append(label);
            result.append(index.data() + index.size(), e);
            result.push_back('\n');
            ++rows;
        });
    }
    if (reader.too_long())
        fail_line_too_long(table_name, rows + 1, reader.max_line());
    if (rows != map.ends.size())
        fail(name + " has " + std::to_string(rows) + " rows and the map " + std::to_string(map.ends.size()) +
             " labels; they do not come from the same graph");
    Writer writer(out);
    writer.text(result);
    if (!writer.finish())
        fail("cannot write the table to standard output");
}

}  // namespace borvelin_index
