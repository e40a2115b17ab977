// Number formatting and the report of a run: the summary on standard error
// and the per-node table on standard output.
#ifndef BORVELIN_REPORT_H
#define BORVELIN_REPORT_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include <gorvo/clustering.h>

#include "mygraph.h"

namespace borvelin {

// Room for any number this program writes: general notation of a double
// with at most 6 significant digits, or a 64-bit integer.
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

template <typename Algorithm>
void write_summary(std::ostream& err, Algorithm& algo)
{
    err << "# triangles " << decimal(algo.triangles()) << "\n"
        << "# triples " << decimal(algo.triples()) << "\n"
        << "# transitivity " << general(algo.transitivity_unrounded(), 6) << "\n"
        << "# clustering coefficient " << general(algo.clustering_coefficient(), 6) << "\n"
        << "#\n";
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

// One line of the table: index, degree, triangles and local clustering
// coefficient (single precision, 3 significant digits; nan below degree 2).
inline std::size_t format_table_line(char* line, const MyNode& node)
{
    const auto deg = static_cast<std::uint32_t>(node.size());
    const float cc = gorvo::local_clustering<float>(node.triangles, deg);
    char* p = put_field(line, decimal(node.node_index));
    *p++ = ' ';
    p = put_field(p, decimal(deg));
    *p++ = ' ';
    p = put_field(p, decimal(node.triangles));
    *p++ = ' ';
    p = put_field(p, general(cc, 3));
    *p++ = '\n';
    return static_cast<std::size_t>(p - line);
}

// Writes the table in the graph's current order, flushing after every line
// so that a reader of the pipe sees each node as soon as it is written.
// Returns false as soon as the stream reports a failed write.
inline bool write_table(std::ostream& out, const MyGraph& graph)
{
    char line[4 * sizeof(Number_Text::text) + 8];
    for (std::uint32_t i = 0; i < graph.size(); ++i) {
        const std::size_t length = format_table_line(line, *graph[i]);
        out.write(line, static_cast<std::streamsize>(length));
        out.flush();
        if (!out)
            return false;
    }
    return true;
}

}  // namespace borvelin

#endif
