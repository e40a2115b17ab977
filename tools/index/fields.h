// Character classes and field splitting shared by the parsers.  Fields are
// separated by runs of blanks, tabs, commas and carriage returns.
#ifndef BORVELIN_INDEX_FIELDS_H
#define BORVELIN_INDEX_FIELDS_H

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace borvelin_index {

enum : std::uint8_t { other = 0, separator = 1, digit = 2 };

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', ',', '\r', '\v', '\f'})
        classes[c] = separator;
    for (unsigned char c = '0'; c <= '9'; ++c)
        classes[c] = digit;
    return classes;
}
inline constexpr std::array<std::uint8_t, 256> classes = make_classes();

inline std::uint8_t class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

// Splits a line into fields at runs of separators.
class Fields {
public:
    Fields(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool next(std::string_view& field)
    {
        while (p_ != end_ && class_of(*p_) == separator)
            ++p_;
        if (p_ == end_)
            return false;
        const char* start = p_;
        while (p_ != end_ && class_of(*p_) != separator)
            ++p_;
        field = {start, static_cast<std::size_t>(p_ - start)};
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

inline bool all_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return class_of(c) == digit; });
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// Reads a decimal number of at most `max`; false when the field is anything else.
inline bool read_number(std::string_view field, std::uint64_t max, std::uint64_t& value)
{
    if (field.empty() || !all_digits(field))
        return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && value <= max;
}

// Calls line(begin, end) for every line of the block, without its '\n' or
// the '\r' before it; the last line may lack its '\n'.
template <typename Line>
inline void for_each_line(const char* p, const char* end, Line&& line)
{
    while (p != end) {
        const void* newline = __builtin_memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* line_end = newline ? static_cast<const char*>(newline) : end;
        const char* text_end = line_end;
        if (text_end != p && text_end[-1] == '\r')
            --text_end;
        line(p, text_end);
        p = line_end == end ? end : line_end + 1;
    }
}

}  // namespace borvelin_index

#endif
