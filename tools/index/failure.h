// The converter's error exits: its name, then the message; with a line
// number where one line of the input is at fault.
#ifndef BORVELIN_INDEX_FAILURE_H
#define BORVELIN_INDEX_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <gorvo/fail.h>

namespace borvelin_index {

constexpr std::string_view program = "borvelin-index";

// borvelin reads its counts as signed 32-bit numbers.
constexpr std::uint64_t max_count = 2147483647;

[[noreturn]] inline void fail(std::string_view message)
{
    gorvo::fail(std::string(program) + ": " + std::string(message));
}

// "NAME: " for a named input file, nothing for standard input: what every
// message about the input starts with.
inline std::string in_input(const std::string& name) { return name.empty() ? std::string() : name + ": "; }

// An error on line `line` of the input `name` (empty: standard input).
[[noreturn]] inline void fail_at(const std::string& name, std::uint64_t line, std::string_view message)
{
    fail(in_input(name) + "line " + std::to_string(line) + ": " + std::string(message));
}

// Lines longer than this are refused: the reader holds a line whole, and a
// line this long is no edge list (a binary file, or one without line ends).
constexpr std::size_t max_line_bytes = std::size_t{16} << 20;

[[noreturn]] inline void fail_line_too_long(const std::string& name, std::uint64_t line, std::size_t limit)
{
    fail_at(name, line, "longer than " + std::to_string(limit) + " bytes, which no edge list needs; is it a text file?");
}

// The text in single quotes, cut after 40 bytes.
inline std::string quoted(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::string out(1, '\'');
    out.append(text.substr(0, shown));
    if (text.size() > shown)
        out.append("...");
    out.push_back('\'');
    return out;
}

}  // namespace borvelin_index

#endif
