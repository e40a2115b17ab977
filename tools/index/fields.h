// Character classes, line splitting and field splitting shared by the
// parsers.
//
// Lines end at "\n", "\r\n" or a lone "\r" (old Mac files).  Fields are
// split in one of two ways:
//  - blank-separated (Fields): at runs of blanks, tabs, commas and carriage
//    returns, the rule of SNAP, KONECT and plain edge lists;
//  - delimited (Delimited_Fields): at every comma, tab or semicolon, with
//    RFC 4180 quoting, the rule of CSV and TSV files.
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

// Splits a line of delimited text at every `delimiter` (',', '\t' or ';'):
// "a,,b" has three fields, the middle one empty.  A field that starts with
// '"' (after blanks) is quoted: delimiters inside it belong to it, and '""'
// stands for one '"'; text after its closing quote is appended, as Python's
// csv module does.  Blanks (spaces, and tabs unless tabs delimit) around a
// field are trimmed, blanks inside quotes kept.  A quote inside an unquoted
// field is an ordinary character.
//
// Quoted fields are unescaped in place, so the line's bytes must be
// writable; fields are views into the line.
class Delimited_Fields {
public:
    Delimited_Fields(char* begin, char* end, char delimiter) : p_(begin), end_(end), delimiter_(delimiter) {}

    // False after the last field.  A line has at least one field, possibly
    // empty; a line ending in a delimiter has an empty last field.
    bool next(std::string_view& field)
    {
        if (done_)
            return false;
        while (p_ != end_ && is_blank(*p_))
            ++p_;
        char* const start = p_;
        char* kept = start;  // the end of the bytes that trimming must keep
        char* out = start;
        if (p_ != end_ && *p_ == '"') {
            ++p_;
            for (;;) {
                if (p_ == end_) {
                    unclosed_ = true;
                    break;
                }
                if (*p_ == '"') {
                    if (p_ + 1 != end_ && p_[1] == '"') {
                        *out++ = '"';
                        p_ += 2;
                        continue;
                    }
                    ++p_;
                    break;
                }
                *out++ = *p_++;
            }
            kept = out;
        }
        while (p_ != end_ && *p_ != delimiter_)
            *out++ = *p_++;
        while (out != kept && is_blank(out[-1]))
            --out;
        field = {start, static_cast<std::size_t>(out - start)};
        if (p_ == end_)
            done_ = true;
        else
            ++p_;
        return true;
    }

    // A quoted field ran to the end of the line: labels with line breaks
    // are not read.
    bool unclosed_quote() const { return unclosed_; }

private:
    bool is_blank(char c) const { return c == ' ' || (c == '\t' && delimiter_ != '\t'); }

    char* p_;
    char* end_;
    const char delimiter_;
    bool done_ = false;
    bool unclosed_ = false;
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

// Carriage returns in the block that are not followed by a '\n': lines
// ending in them alone.  A loop the compiler vectorises.
inline std::size_t lone_carriage_returns(const char* p, std::size_t size)
{
    std::size_t lone = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        lone += static_cast<std::size_t>((p[i] == '\r') & (p[i + 1] != '\n'));
    return lone + static_cast<std::size_t>(size != 0 && p[size - 1] == '\r');
}

// Calls line(begin, end) for every line of the block, without its line end.
// The last line may lack one.  Blocks whose lines all end in '\n' or
// "\r\n", the usual case, take the fast path of one memchr per line.
template <typename Char, typename Line>
inline void for_each_line(Char* p, Char* end, Line&& line)
{
    const std::size_t size = static_cast<std::size_t>(end - p);
    if (__builtin_memchr(p, '\r', size) == nullptr || lone_carriage_returns(p, size) == 0) {
        while (p != end) {
            auto* newline = static_cast<Char*>(__builtin_memchr(p, '\n', static_cast<std::size_t>(end - p)));
            Char* line_end = newline ? newline : end;
            Char* text_end = line_end;
            if (text_end != p && text_end[-1] == '\r')
                --text_end;
            line(p, text_end);
            p = line_end == end ? end : line_end + 1;
        }
        return;
    }
    while (p != end) {
        Char* line_end = p;
        while (line_end != end && *line_end != '\n' && *line_end != '\r')
            ++line_end;
        line(p, line_end);
        if (line_end == end)
            break;
        p = line_end + 1;
        if (*line_end == '\r' && p != end && *p == '\n')
            ++p;
    }
}

}  // namespace borvelin_index

#endif
