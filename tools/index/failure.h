// The converter's error exits: its name, then the message; with a line
// number where one line of the input is at fault.
#ifndef BORVELIN_INDEX_FAILURE_H
#define BORVELIN_INDEX_FAILURE_H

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

[[noreturn]] inline void fail_at(std::uint64_t line, std::string_view message)
{
    fail("line " + std::to_string(line) + ": " + std::string(message));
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
