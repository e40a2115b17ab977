// Conversion from Python objects to the compact graph: an edge list (any
// iterable of integer pairs, or a buffer of integers) or a networkx graph's
// adjacency dicts.  The graph is built with the interpreter lock released.
//
// Every fault in the caller's data becomes a Python exception raised here;
// nothing in this path ends the process.  Faults the graph finds itself come
// back in its status and are raised once the lock is held again.
#include "convert.h"

#include <gorvo/static_graph.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace borvelin::python {

namespace {

using gorvo::Repeats;
using gorvo::Static_Graph;
using gorvo::Static_Graph_Status;

std::string edge_text(std::uint64_t u, std::uint64_t v, bool is_signed)
{
    auto number = [is_signed](std::uint64_t x) {
        return is_signed ? std::to_string(static_cast<std::int64_t>(x)) : std::to_string(x);
    };
    return "(" + number(u) + ", " + number(v) + ")";
}

// Raises the fault in `status`, if any.  `is_signed` tells how to print the
// ends: a negative index of a signed buffer arrives as a huge unsigned one.
void raise_fault(const Static_Graph_Status& status, std::uint64_t nodes, bool is_signed)
{
    const std::string edge = edge_text(status.u, status.v, is_signed);
    switch (status.fault) {
    case Static_Graph_Status::none:
        return;
    case Static_Graph_Status::too_many_nodes:
        throw py::value_error("too many nodes: " + std::to_string(nodes) + ", at most " +
                              std::to_string(Static_Graph::max_nodes));
    case Static_Graph_Status::index_out_of_range: {
        auto negative = [is_signed](std::uint64_t x) { return is_signed && static_cast<std::int64_t>(x) < 0; };
        const std::uint64_t bad = negative(status.u) || (!negative(status.v) && status.u >= nodes) ? status.u : status.v;
        const std::string where = "edge " + std::to_string(status.edge) + " " + edge + ": node index ";
        if (negative(bad))
            throw py::value_error(where + std::to_string(static_cast<std::int64_t>(bad)) + " is negative");
        throw py::value_error(where + std::to_string(bad) + " is out of range for " + std::to_string(nodes) +
                              " nodes");
    }
    case Static_Graph_Status::loop:
        throw py::value_error("edge " + std::to_string(status.edge) + " " + edge +
                              " is a loop (pass validate=False to drop loops and repeated edges)");
    case Static_Graph_Status::edges_changed:
        throw py::value_error("the edge list changed while it was being read");
    case Static_Graph_Status::repeated_edge:
        throw py::value_error("edge " + edge +
                              " is given more than once (pass validate=False to drop loops and repeated edges)");
    }
}

// Builds `g` with the lock released; raises what it finds.
template <typename Edge_At>
void assign(Graph& g, std::uint64_t nodes, std::uint64_t edges, Edge_At edge_at, bool validate, bool is_signed)
{
    Static_Graph_Status status;
    {
        py::gil_scoped_release unlocked;
        status = g.graph.assign(nodes, edges, edge_at, validate ? Repeats::reject : Repeats::drop);
    }
    raise_fault(status, nodes, is_signed);
}

std::uint64_t node_count(const py::object& nodes, std::uint64_t largest_plus_one)
{
    if (nodes.is_none())
        return largest_plus_one;
    const py::int_ n = py::reinterpret_steal<py::int_>(PyNumber_Index(nodes.ptr()));
    if (!n)
        throw py::error_already_set();
    if (PyObject_RichCompareBool(n.ptr(), py::int_(0).ptr(), Py_LT) == 1)
        throw py::value_error("the node count must not be negative");
    if (PyObject_RichCompareBool(n.ptr(), py::int_(Static_Graph::max_nodes).ptr(), Py_GT) == 1)
        throw py::value_error("too many nodes: at most " + std::to_string(Static_Graph::max_nodes));
    return n.cast<std::uint64_t>();
}

// --- Edges from a buffer ---------------------------------------------------

// Integer element reader for a strided buffer of shape (2m,) or (m, 2).
template <typename T>
void assign_from_buffer(Graph& g, const Py_buffer& view, const py::object& nodes, bool validate)
{
    const auto* base = static_cast<const char*>(view.buf);
    std::uint64_t edges;
    Py_ssize_t step_edge, step_end;
    if (view.ndim == 1) {
        edges = static_cast<std::uint64_t>(view.shape[0] / 2);
        step_end = view.strides[0];
        step_edge = 2 * step_end;
    } else {
        edges = static_cast<std::uint64_t>(view.shape[0]);
        step_edge = view.strides[0];
        step_end = view.strides[1];
    }
    auto end_at = [=](std::uint64_t i, int which) {
        T value;
        std::memcpy(&value, base + static_cast<Py_ssize_t>(i) * step_edge + which * step_end, sizeof value);
        return static_cast<std::uint64_t>(value);
    };
    auto edge_at = [=](std::uint64_t i) { return std::pair{end_at(i, 0), end_at(i, 1)}; };

    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    std::uint64_t count = 0;
    if (nodes.is_none()) {
        // Without a node count, the largest index decides; a negative one is
        // reported as what it is.
        std::uint64_t top = 0;
        std::uint64_t negative_at = edges;
        {
            py::gil_scoped_release unlocked;
            for (std::uint64_t i = 0; i < edges && negative_at == edges; ++i)
                for (int which = 0; which < 2; ++which) {
                    const std::uint64_t x = end_at(i, which);
                    if (is_signed && static_cast<std::int64_t>(x) < 0)
                        negative_at = i;
                    else
                        top = std::max(top, x);
                }
        }
        if (negative_at < edges) {
            const auto [u, v] = edge_at(negative_at);
            raise_fault({Static_Graph_Status::index_out_of_range, negative_at, u, v}, 0, true);
        }
        if (top >= Static_Graph::max_nodes)
            throw py::value_error("node index " + std::to_string(top) + " is too large: at most " +
                                  std::to_string(Static_Graph::max_nodes - 1));
        count = edges == 0 ? 0 : top + 1;
    } else {
        count = node_count(nodes, 0);
    }
    assign(g, count, edges, edge_at, validate, is_signed);
}

// The element type of a buffer format with native or little-endian order.
template <typename Visit>
bool visit_integer_format(const char* format, Py_ssize_t itemsize, Visit&& visit)
{
    if (*format == '@' || *format == '=' || *format == '<')
        ++format;
    if (format[0] == '\0' || format[1] != '\0')
        return false;
    auto as = [&]<typename T>(T*) {
        if (itemsize != sizeof(T))
            return false;
        visit(static_cast<T*>(nullptr));
        return true;
    };
    switch (format[0]) {
    case 'b': return as(static_cast<signed char*>(nullptr));
    case 'B': return as(static_cast<unsigned char*>(nullptr));
    case 'h': return as(static_cast<short*>(nullptr));
    case 'H': return as(static_cast<unsigned short*>(nullptr));
    case 'i': return as(static_cast<int*>(nullptr));
    case 'I': return as(static_cast<unsigned int*>(nullptr));
    case 'l': return as(static_cast<long*>(nullptr));
    case 'L': return as(static_cast<unsigned long*>(nullptr));
    case 'q': return as(static_cast<long long*>(nullptr));
    case 'Q': return as(static_cast<unsigned long long*>(nullptr));
    case 'n': return as(static_cast<Py_ssize_t*>(nullptr));
    case 'N': return as(static_cast<std::size_t*>(nullptr));
    default: return false;
    }
}

// A Py_buffer released on every way out.
struct Buffer_View {
    Py_buffer view{};
    bool held = false;
    ~Buffer_View()
    {
        if (held)
            PyBuffer_Release(&view);
    }
};

// --- Edges from an iterable of pairs ---------------------------------------

std::uint64_t index_value(PyObject* item, std::uint64_t edge)
{
    if (!PyLong_Check(item)) {
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item));
        if (!index) {
            PyErr_Clear();
            throw py::type_error("edge " + std::to_string(edge) + ": a node index must be an integer, not " +
                                 Py_TYPE(item)->tp_name);
        }
        return index_value(index.ptr(), edge);
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (value == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && value < 0))
        throw py::value_error("edge " + std::to_string(edge) + ": node index " + py::str(item).cast<std::string>() +
                              " is negative");
    if (overflow > 0 || static_cast<unsigned long long>(value) >= Static_Graph::max_nodes)
        throw py::value_error("edge " + std::to_string(edge) + ": node index " + py::str(item).cast<std::string>() +
                              " is too large: at most " + std::to_string(Static_Graph::max_nodes - 1));
    return static_cast<std::uint64_t>(value);
}

// Reads every pair into `ends` (two 32-bit indices per edge) with the lock
// held; returns the largest index plus one.
std::uint64_t read_pairs(const py::handle& edges, std::vector<Node>& ends)
{
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(edges.ptr()));
    if (!iterator)
        throw py::error_already_set();
    std::uint64_t largest = 0;
    for (std::uint64_t edge = 0;; ++edge) {
        py::object item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
        if (!item) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            return largest;
        }
        std::uint64_t pair[2];
        if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
            pair[0] = index_value(PyTuple_GET_ITEM(item.ptr(), 0), edge);
            pair[1] = index_value(PyTuple_GET_ITEM(item.ptr(), 1), edge);
        } else {
            py::object fast = py::reinterpret_steal<py::object>(
                PySequence_Check(item.ptr()) ? PySequence_Fast(item.ptr(), "") : nullptr);
            if (!fast || PySequence_Fast_GET_SIZE(fast.ptr()) != 2) {
                PyErr_Clear();
                throw py::type_error("edge " + std::to_string(edge) + ": an edge must be a pair of node indices, not " +
                                     py::repr(item).cast<std::string>());
            }
            pair[0] = index_value(PySequence_Fast_GET_ITEM(fast.ptr(), 0), edge);
            pair[1] = index_value(PySequence_Fast_GET_ITEM(fast.ptr(), 1), edge);
        }
        for (const std::uint64_t x : pair) {
            ends.push_back(static_cast<Node>(x));
            if (x + 1 > largest)
                largest = x + 1;
        }
    }
}

}  // namespace

Graph from_edges(const py::object& edges, const py::object& nodes, bool validate)
{
    Graph g;
    if (PyObject_CheckBuffer(edges.ptr()) && !PyBytes_Check(edges.ptr()) && !PyByteArray_Check(edges.ptr())) {
        Buffer_View buffer;
        if (PyObject_GetBuffer(edges.ptr(), &buffer.view, PyBUF_RECORDS_RO) != 0)
            throw py::error_already_set();
        buffer.held = true;
        const Py_buffer& view = buffer.view;
        if (!(view.ndim == 1 && view.shape[0] % 2 == 0) && !(view.ndim == 2 && view.shape[1] == 2))
            throw py::value_error("an edge buffer must be flat with an even length, or of shape (m, 2)");
        const bool integer = visit_integer_format(view.format ? view.format : "B", view.itemsize, [&]<typename T>(T*) {
            assign_from_buffer<T>(g, view, nodes, validate);
        });
        if (!integer)
            throw py::type_error(std::string("an edge buffer must hold native integers, not format '") +
                                 (view.format ? view.format : "B") + "'");
        return g;
    }
    std::vector<Node> ends;
    const std::uint64_t largest = read_pairs(edges, ends);
    const std::uint64_t count = node_count(nodes, largest);
    auto edge_at = [&ends](std::uint64_t i) { return std::pair<std::uint64_t, std::uint64_t>{ends[2 * i], ends[2 * i + 1]}; };
    assign(g, count, ends.size() / 2, edge_at, validate, false);
    return g;
}

// --- A networkx graph --------------------------------------------------------

// Walks G._adj, a dict of node -> dict of neighbour -> edge data, in its own
// order: that order numbers the nodes.  Each edge is taken from its end with
// the lower number; loops are left out, as networkx leaves them out of
// these measures.  Returns the graph and the labels in number order.
std::pair<Graph, py::list> from_adjacency(const py::handle& adjacency)
{
    if (!PyDict_Check(adjacency.ptr()))
        throw py::type_error("expected a graph's adjacency dict");
    const Py_ssize_t n = PyDict_Size(adjacency.ptr());
    if (static_cast<std::uint64_t>(n) > Static_Graph::max_nodes)
        throw py::value_error("too many nodes");
    py::list labels(n);
    bool identity = true;  // labels are the ints 0 .. n-1 in order
    {
        Py_ssize_t position = 0, k = 0;
        PyObject *key, *value;
        while (PyDict_Next(adjacency.ptr(), &position, &key, &value)) {
            if (!PyDict_Check(value))
                throw py::type_error("expected a dict of neighbours for every node");
            Py_INCREF(key);
            PyList_SET_ITEM(labels.ptr(), k, key);
            if (identity) {
                int overflow = 0;
                identity = PyLong_CheckExact(key) && PyLong_AsLongLongAndOverflow(key, &overflow) == k && overflow == 0;
            }
            ++k;
        }
    }
    py::dict numbers;  // label -> number, made only when needed
    bool numbered = false;
    auto number_of = [&](PyObject* key) -> std::uint64_t {
        if (identity && PyLong_CheckExact(key)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(key, &overflow);
            if (overflow == 0 && x >= 0 && x < n)
                return static_cast<std::uint64_t>(x);
        }
        if (!numbered) {
            for (Py_ssize_t i = 0; i < n; ++i)
                numbers[labels[static_cast<std::size_t>(i)]] = py::int_(i);
            numbered = true;
        }
        PyObject* found = PyDict_GetItemWithError(numbers.ptr(), key);
        if (found == nullptr) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            throw py::value_error("a neighbour is not a node of the graph: " + py::repr(key).cast<std::string>());
        }
        return PyLong_AsUnsignedLongLong(found);
    };

    std::vector<Node> ends;
    Py_ssize_t position = 0;
    PyObject *key, *neighbours;
    for (std::uint64_t u = 0; PyDict_Next(adjacency.ptr(), &position, &key, &neighbours); ++u) {
        Py_ssize_t inner = 0;
        PyObject *neighbour, *data;
        while (PyDict_Next(neighbours, &inner, &neighbour, &data)) {
            const std::uint64_t v = number_of(neighbour);
            if (u < v) {
                ends.push_back(static_cast<Node>(u));
                ends.push_back(static_cast<Node>(v));
            }
        }
    }
    Graph g;
    auto edge_at = [&ends](std::uint64_t i) { return std::pair<std::uint64_t, std::uint64_t>{ends[2 * i], ends[2 * i + 1]}; };
    // A dict of dicts cannot hold an edge twice from the same end, but a
    // graph whose dicts were edited by hand may disagree between its ends.
    assign(g, static_cast<std::uint64_t>(n), ends.size() / 2, edge_at, false, false);
    return {std::move(g), std::move(labels)};
}

}  // namespace borvelin::python
