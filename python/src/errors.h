// The core's exceptions for a graph's input that cannot be read:
// borvelin.GraphFormatError (a ValueError) with the fields `source` (the
// path, or None), `line` (or None) and `reason` (the fault without the
// "PATH: line N: " before it), and its subclass
// borvelin.RepeatedEdgeError, whose `edge` is the pair (u, v) in the
// caller's own ids (u == v for a loop).  str() of either is the whole
// message, naming the source.
//
// C++ that runs without the interpreter lock throws Format_Error, which the
// module's translator raises as one of the two; code holding the lock may
// raise them directly.
#ifndef BORVELIN_PYTHON_ERRORS_H
#define BORVELIN_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace borvelin::python {

namespace py = pybind11;

// "SOURCE: line N: REASON", each part left out when it is not known.
std::string format_message(const std::optional<std::string>& source, std::optional<std::uint64_t> line,
                           const std::string& reason);

struct Format_Error : std::runtime_error {
    Format_Error(std::optional<std::string> source_, std::optional<std::uint64_t> line_, std::string reason_,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> edge_ = std::nullopt)
        : std::runtime_error(format_message(source_, line_, reason_)), source(std::move(source_)), line(line_),
          reason(std::move(reason_)), edge(edge_)
    {
    }
    std::optional<std::string> source;
    std::optional<std::uint64_t> line;
    std::string reason;
    // Set for a loop or a repeated edge: RepeatedEdgeError.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> edge;
};

// Raise, with the interpreter lock held.
[[noreturn]] void raise_format_error(const Format_Error& error);
// A repeated edge or a loop whose ends are the caller's own objects (labels).
[[noreturn]] void raise_repeated_edge(const std::optional<std::string>& source, std::optional<std::uint64_t> line,
                                      const std::string& reason, py::object u, py::object v);

// Adds the two types to the module and translates Format_Error into them.
void bind_errors(py::module_& m);

}  // namespace borvelin::python

#endif
