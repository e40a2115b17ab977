/*
 * Raises a graph's input faults as Python exceptions that carry their details as attributes.
 * bind_errors has to run first, since it fills the two type pointers that the raising functions
 * read. Both raising functions end in raise_with, which builds the instance, makes it Python's
 * pending error and throws error_already_set. A Format_Error thrown from C++ takes the same path
 * through the registered translator.
 */
#include "errors.h"

namespace borvelin::python {

namespace {

// Made once by bind_errors and kept for the life of the interpreter.
PyObject* graph_format_error = nullptr;
PyObject* repeated_edge_error = nullptr;

py::object optional_object(const std::optional<std::string>& text)
{
    return text ? py::object(py::str(*text)) : py::object(py::none());
}

py::object optional_object(std::optional<std::uint64_t> number)
{
    return number ? py::object(py::int_(*number)) : py::object(py::none());
}

// The instance with its fields, raised: the fields live in the instance's
// __dict__, which pickling keeps (a Dask worker's fault reaches the client
// whole).
[[noreturn]] void raise_with(PyObject* type, const std::optional<std::string>& source,
                             std::optional<std::uint64_t> line, const std::string& reason, py::object edge)
{
    // The type is called with the whole message as its one argument, which is what str() then
    // returns; the parts are attached separately.
    py::object error = py::reinterpret_borrow<py::object>(type)(format_message(source, line, reason));
    error.attr("source") = optional_object(source);
    error.attr("line") = optional_object(line);
    error.attr("reason") = py::str(reason);
    // Without a pair nothing is set on the instance: a GraphFormatError then has no edge attribute
    // at all.
    if (!edge.is_none())
        error.attr("edge") = edge;
    // The error must be pending before the throw, because error_already_set takes it from the
    // interpreter when constructed.
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

// Returns a new reference that the caller keeps. The fields become class attributes, so an
// instance on which one was not set still reads None.
PyObject* new_type(const char* name, const char* doc, PyObject* base, py::dict fields)
{
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, fields.ptr());
    if (type == nullptr)
        throw py::error_already_set();
    return type;
}

}  // namespace

std::string format_message(const std::optional<std::string>& source, std::optional<std::uint64_t> line,
                           const std::string& reason)
{
    std::string message;
    if (source)
        message += *source + ": ";
    if (line)
        message += "line " + std::to_string(*line) + ": ";
    return message + reason;
}

// The presence of a pair alone decides the type raised; its two numbers become Python ints.
void raise_format_error(const Format_Error& error)
{
    if (error.edge)
        raise_with(repeated_edge_error, error.source, error.line, error.reason,
                   py::make_tuple(error.edge->first, error.edge->second));
    raise_with(graph_format_error, error.source, error.line, error.reason, py::none());
}

void raise_repeated_edge(const std::optional<std::string>& source, std::optional<std::uint64_t> line,
                         const std::string& reason, py::object u, py::object v)
{
    raise_with(repeated_edge_error, source, line, reason, py::make_tuple(std::move(u), std::move(v)));
}

void bind_errors(py::module_& m)
{
    py::dict format_fields;
    format_fields["source"] = py::none();
    format_fields["line"] = py::none();
    format_fields["reason"] = py::none();
    // Named as the package exports them, so that they pickle by that name.
    graph_format_error = new_type(
        "borvelin.GraphFormatError",
        "A graph's input that cannot be read.  source: the path (or None); line: the line at fault (or None); "
        "reason: the fault without the source and line; str(): the whole message.",
        PyExc_ValueError, format_fields);
    // The base type must exist by now, as it is passed below; source, line and reason are
    // inherited from it, so only edge is added.
    py::dict edge_fields;
    edge_fields["edge"] = py::none();
    repeated_edge_error = new_type("borvelin.RepeatedEdgeError",
                                   "An edge given twice, or a loop, where neither is allowed.  edge: (u, v) in the "
                                   "caller's own ids (u == v for a loop).",
                                   graph_format_error, edge_fields);
    m.attr("GraphFormatError") = py::handle(graph_format_error);
    m.attr("RepeatedEdgeError") = py::handle(repeated_edge_error);
    // An exception of another type is rethrown out of this function unhandled, and pybind11 then
    // offers it to the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const Format_Error& error) {
            try {
                raise_format_error(error);
            } catch (py::error_already_set& raised) {
                // raise_format_error reports by throwing, while a translator has to leave the
                // error set in the interpreter, so the thrown one is put back as pending.
                raised.restore();
            }
        }
    });
}

}  // namespace borvelin::python
