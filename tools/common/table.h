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

}  // namespace borvelin

#endif
