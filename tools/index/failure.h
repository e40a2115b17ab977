// The converter's faults: one exception type, Input_Error, that its library
// throws and that the program (main.cc) alone turns into its message and
// exit status, and borvelin.read into a Python exception with the same
// fields.  Its message names the input, and the line where one line of it
// is at fault.
#ifndef BORVELIN_INDEX_FAILURE_H
#define BORVELIN_INDEX_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace borvelin_index {

constexpr std::string_view program = "borvelin-index";

// borvelin reads its counts as signed 32-bit numbers.
constexpr std::uint64_t max_count = 2147483647;

// "NAME: " for a named input file, nothing for standard input: what every
// message about the input starts with.
inline std::string in_input(const std::string& name) { return name.empty() ? std::string() : name + ": "; }

// what() is the message as the program writes it after its own name.
class Input_Error : public std::runtime_error {
public:
    // A fault of no one input or line ("cannot write the graph to F").
    explicit Input_Error(const std::string& message) : std::runtime_error(message), reason(message) {}
    // A fault of the input `name` (empty: standard input), on line `line`
    // when it is not 0: "NAME: line N: REASON".
    Input_Error(const std::string& name, std::uint64_t line_number, const std::string& text)
        : std::runtime_error(in_input(name) + (line_number != 0 ? "line " + std::to_string(line_number) + ": " : "") +
                             text),
          source(name), line(line_number), reason(text)
    {
    }
    // A system call refused on the file `name`, with its errno; the
    // message as given.
    Input_Error(const std::string& message, const std::string& name, int error)
        : std::runtime_error(message), source(name), reason(message), error_number(error)
    {
    }

    std::string source;       // the file at fault; empty when none, or standard input
    std::uint64_t line = 0;   // 0 when no one line is at fault
    std::string reason;       // the message without "NAME: line N: "
    int error_number = 0;     // errno, for a read or an open the system refused
};

// Lines longer than this are refused: the reader holds a line whole, and a
// line this long is no edge list (a binary file, or one without line ends).
constexpr std::size_t max_line_bytes = std::size_t{16} << 20;

inline Input_Error line_too_long(const std::string& name, std::uint64_t line, std::size_t limit)
{
    return {name, line, "longer than " + std::to_string(limit) + " bytes, which no edge list needs; is it a text file?"};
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
