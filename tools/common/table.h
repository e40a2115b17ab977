// The numbers of the programs' reports as they write them: general notation
// as an ostream's default floating format writes it (with "nan" for every
// NaN), decimal integers, and the per-node table's line: index, degree,
// triangles and local clustering coefficient, each right-aligned in a field
// of at least 7 characters.  Shared by the programs that write the table, so
// that their output agrees byte for byte.
#ifndef BORVELIN_COMMON_TABLE_H
#define BORVELIN_COMMON_TABLE_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <gorvo/clustering.h>

namespace borvelin {

// Room for any number written here: general notation of a double with at
// most 6 significant digits, or a 64-bit integer.
struct Number_Text {
    char text[32];
    std::size_t length = 0;
    std::string_view view() const { return {text, length}; }
};

// General notation with `precision` significant digits, as an ostream in its
// default floating format writes it, except that every NaN reads "nan"
// whatever its sign bit (0.0f / 0.0f has the sign bit set on x86).
inline Number_Text general(double value, int precision)
{
    Number_Text out;
    if (std::isnan(value)) {
        std::memcpy(out.text, "nan", 3);
        out.length = 3;
        return out;
    }
    const auto result = std::to_chars(out.text, out.text + sizeof out.text, value,
                                      std::chars_format::general, precision);
    out.length = static_cast<std::size_t>(result.ptr - out.text);
    return out;
}

template <typename Integer>
inline Number_Text decimal(Integer value)
{
    Number_Text out;
    const auto result = std::to_chars(out.text, out.text + sizeof out.text, value);
    out.length = static_cast<std::size_t>(result.ptr - out.text);
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Number_Text& number)
{
    return os.write(number.text, static_cast<std::streamsize>(number.length));
}

// Appends `number` right-aligned in a field of at least 7 characters.
inline char* put_field(char* p, const Number_Text& number)
{
    constexpr std::size_t width = 7;
    if (number.length < width) {
        std::memset(p, ' ', width - number.length);
        p += width - number.length;
    }
    std::memcpy(p, number.text, number.length);
    return p + number.length;
}

// The longest table line: four fields, three blanks and the line end.
inline constexpr std::size_t table_line_room = 4 * sizeof(Number_Text::text) + 4;

// Writes one table line at `line` (table_line_room bytes) and returns its
// length.  The coefficient is the single-precision local coefficient of
// clustering.h: nan below degree 2.
inline std::size_t format_table_line(char* line, std::uint32_t index, std::uint32_t deg, std::uint64_t triangles)
{
    const float cc = gorvo::local_clustering<float>(triangles, deg);
    char* p = put_field(line, decimal(index));
    *p++ = ' ';
    p = put_field(p, decimal(deg));
    *p++ = ' ';
    p = put_field(p, decimal(triangles));
    *p++ = ' ';
    p = put_field(p, general(cc, 3));
    *p++ = '\n';
    return static_cast<std::size_t>(p - line);
}

// ---- The machine formats of the table: TSV and CSV ----------------------
// A header line, then one row per node, the fields joined by the format's
// separator (a tab or a comma) and ended by "\n": the node (its index, or
// its label in a relabelled table), degree, triangles and the coefficient,
// the numbers as the plain table writes them (the coefficient with 3
// significant digits, "nan" below degree 2), without padding.
//
// A field is quoted as RFC 4180 says, in both formats: between double
// quotes when it holds the separator, a double quote, a carriage return or
// a line feed, each quote inside doubled; every other field, blanks at
// either end included, stands as it is.  Python's csv module reads both
// back (delimiter '\t' for TSV, newline='' on the file), and so do
// spreadsheets.  Only labels can need quotes: numbers never do.

enum class Table_Format { plain, tsv, csv };

// The format named on a command line ("tsv", "csv"); false for any other
// name.
inline bool table_format_named(std::string_view name, Table_Format& format)
{
    if (name == "tsv")
        format = Table_Format::tsv;
    else if (name == "csv")
        format = Table_Format::csv;
    else
        return false;
    return true;
}

inline char table_separator(Table_Format format) { return format == Table_Format::csv ? ',' : '\t'; }

// The header line of a machine format; the first column is "label" in a
// relabelled table, "node" otherwise.  Empty for the plain table.
inline std::string table_header(Table_Format format, bool labelled)
{
    if (format == Table_Format::plain)
        return {};
    const char s = table_separator(format);
    return std::string(labelled ? "label" : "node") + s + "degree" + s + "triangles" + s + "clustering\n";
}

// Appends `field` to `out`, quoted when the separator needs it.
inline void append_table_field(std::string& out, std::string_view field, Table_Format format)
{
    const std::string_view special = format == Table_Format::csv ? ",\"\r\n" : "\t\"\r\n";
    if (field.find_first_of(special) == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Writes one row of `format` at `line` (table_line_room bytes: a row is no
// longer than the plain line) and returns its length; the plain table's
// line for Table_Format::plain.
inline std::size_t format_table_row(char* line, Table_Format format, std::uint32_t index, std::uint32_t deg,
                                    std::uint64_t triangles)
{
    if (format == Table_Format::plain)
        return format_table_line(line, index, deg, triangles);
    const char s = table_separator(format);
    const float cc = gorvo::local_clustering<float>(triangles, deg);
    char* p = line;
    for (const Number_Text& field : {decimal(index), decimal(deg), decimal(triangles), general(cc, 3)}) {
        std::memcpy(p, field.text, field.length);
        p += field.length;
        *p++ = s;
    }
    p[-1] = '\n';
    return static_cast<std::size_t>(p - line);
}
// ---- end of the machine formats ------------------------------------------

}  // namespace borvelin

#endif
