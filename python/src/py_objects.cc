// Conversion from Python objects to the compact graph: an edge list (any
// iterable of integer pairs, or a buffer of integers) or a networkx graph's
// adjacency dicts.  The graph is built with the interpreter lock released.
//
// Every fault in the caller's data becomes a Python exception raised here;
// nothing in this path ends the process.  Faults the graph finds itself come
// back in its status and are raised once the lock is held again.
#include "py_objects.h"

#include <gorvo/static_graph.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "interrupt.h"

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
    std::string text = "(";
    text += number(u);
    text += ", ";
    text += number(v);
    text += ")";
    return text;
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
    case Static_Graph_Status::stopped:
        // Only an interrupt stops the build, and it is raised before this.
        throw py::value_error("the graph's build was stopped");
    }
}

// A MemoryError that says what did not fit.
[[noreturn]] void raise_no_memory(std::uint64_t nodes, std::uint64_t edges)
{
    PyErr_SetString(PyExc_MemoryError, ("not enough memory for a graph of " + std::to_string(nodes) + " nodes and " +
                                        std::to_string(edges) + " edges").c_str());
    throw py::error_already_set();
}

// Raises a ValueError when an index implies far more nodes than the edges
// can touch, before room for them is taken: a stray index (an id, not a
// number from 0) would otherwise allocate every node up to it.  A node
// count passed with nodes= is taken as meant.
void check_implied_nodes(std::uint64_t implied, std::uint64_t edges, std::uint64_t edge, const std::string& pair)
{
    constexpr std::uint64_t always_fine = 1 << 20;
    if (implied <= always_fine || implied / 16 <= edges)
        return;
    throw py::value_error("edge " + std::to_string(edge) + " " + pair + ": node index " + std::to_string(implied - 1) +
                          " implies " + std::to_string(implied) + " nodes for " + std::to_string(edges) +
                          " edges; pass nodes= if that many are meant, or number the nodes from 0 "
                          "(renumber them, or use from_networkx for any labels)");
}

// Builds `g` with the lock released; raises what it finds.
// A build from 2^22 edges on (a good part of a second) looks at Ctrl-C
// (interrupt.h); a smaller one runs on this thread.
template <typename Edge_At>
void assign(Graph& g, std::uint64_t nodes, std::uint64_t edges, Edge_At edge_at, bool validate, bool is_signed)
{
    Static_Graph_Status status;
    try {
        run_interruptibly([&](std::atomic<bool>& stop) {
            status = g.graph.assign(nodes, edges, edge_at, validate ? Repeats::reject : Repeats::drop, &stop);
        }, edges >= (1 << 22));
    } catch (const std::bad_alloc&) {
        g.graph.clear();
        raise_no_memory(nodes, edges);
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
        std::uint64_t top = 0, top_at = 0;
        std::uint64_t negative_at = edges;
        {
            py::gil_scoped_release unlocked;
            for (std::uint64_t i = 0; i < edges && negative_at == edges; ++i)
                for (int which = 0; which < 2; ++which) {
                    const std::uint64_t x = end_at(i, which);
                    if (is_signed && static_cast<std::int64_t>(x) < 0) {
                        negative_at = i;
                    } else if (x > top) {
                        top = x;
                        top_at = i;
                    }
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
        const auto [u, v] = edge_at(top_at);
        check_implied_nodes(count, edges, top_at, edge_text(u, v, is_signed));
    } else {
        count = node_count(nodes, 0);
    }
    assign(g, count, edges, edge_at, validate, is_signed);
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

// Reading Python objects with the lock held, Ctrl-C is looked at once per
// this many items.
constexpr std::uint64_t signal_block = 1 << 16;

void check_signals()
{
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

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

// The largest index read, plus one, and the edge that holds it.
struct Largest {
    std::uint64_t plus_one = 0;
    std::uint64_t edge = 0;
    std::uint64_t u = 0;
    std::uint64_t v = 0;
};

// Reads every pair into `ends` (two 32-bit indices per edge) with the lock
// held.  Both ends of a pair are held here before either is read: reading
// one may run Python code (an __index__ method) that changes the pair.
Largest read_pairs(const py::handle& edges, std::vector<Node>& ends)
{
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(edges.ptr()));
    if (!iterator)
        throw py::error_already_set();
    Largest largest;
    for (std::uint64_t edge = 0;; ++edge) {
        if (edge % signal_block == signal_block - 1)
            check_signals();
        py::object item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
        if (!item) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            return largest;
        }
        py::object first, second;
        if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
            first = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0));
            second = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1));
        } else if (PyList_CheckExact(item.ptr()) && PyList_GET_SIZE(item.ptr()) == 2) {
            first = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(item.ptr(), 0));
            second = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(item.ptr(), 1));
        } else {
            // Any other sequence, copied: a tuple cannot change.
            py::object pair = py::reinterpret_steal<py::object>(
                PySequence_Check(item.ptr()) ? PySequence_Tuple(item.ptr()) : nullptr);
            if (!pair || PyTuple_GET_SIZE(pair.ptr()) != 2) {
                PyErr_Clear();
                throw py::type_error("edge " + std::to_string(edge) + ": an edge must be a pair of node indices, not " +
                                     py::repr(item).cast<std::string>());
            }
            first = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0));
            second = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 1));
        }
        const std::uint64_t u = index_value(first.ptr(), edge);
        const std::uint64_t v = index_value(second.ptr(), edge);
        ends.push_back(static_cast<Node>(u));
        ends.push_back(static_cast<Node>(v));
        if (std::max(u, v) + 1 > largest.plus_one)
            largest = {std::max(u, v) + 1, edge, u, v};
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
    Largest largest;
    try {
        largest = read_pairs(edges, ends);
    } catch (const std::bad_alloc&) {
        raise_no_memory(largest.plus_one, ends.size() / 2);
    }
    const std::uint64_t count = node_count(nodes, largest.plus_one);
    if (nodes.is_none())
        check_implied_nodes(count, ends.size() / 2, largest.edge, edge_text(largest.u, largest.v, false));
    auto edge_at = [&ends](std::uint64_t i) { return std::pair<std::uint64_t, std::uint64_t>{ends[2 * i], ends[2 * i + 1]}; };
    assign(g, count, ends.size() / 2, edge_at, validate, false);
    return g;
}

// --- Edge lists read again ----------------------------------------------------

namespace {

[[noreturn]] void edges_changed()
{
    throw py::value_error("the edge list changed while it was being read");
}

}  // namespace

std::vector<std::uint64_t> edge_ends(const py::object& edges)
{
    std::vector<std::uint64_t> ends;
    if (PyObject_CheckBuffer(edges.ptr()) && !PyBytes_Check(edges.ptr()) && !PyByteArray_Check(edges.ptr())) {
        Buffer_View buffer;
        if (PyObject_GetBuffer(edges.ptr(), &buffer.view, PyBUF_RECORDS_RO) != 0)
            throw py::error_already_set();
        buffer.held = true;
        const Py_buffer& view = buffer.view;
        if (!(view.ndim == 1 && view.shape[0] % 2 == 0) && !(view.ndim == 2 && view.shape[1] == 2))
            edges_changed();
        const Py_ssize_t count = view.ndim == 1 ? view.shape[0] : 2 * view.shape[0];
        ends.resize(static_cast<std::size_t>(count));
        const bool integer = visit_integer_format(view.format ? view.format : "B", view.itemsize, [&]<typename T>(T*) {
            const auto* base = static_cast<const char*>(view.buf);
            for (Py_ssize_t k = 0; k < count; ++k) {
                const Py_ssize_t offset = view.ndim == 1 ? k * view.strides[0]
                                                         : (k / 2) * view.strides[0] + (k % 2) * view.strides[1];
                T value;
                std::memcpy(&value, base + offset, sizeof value);
                ends[static_cast<std::size_t>(k)] = static_cast<std::uint64_t>(value);
            }
        });
        if (!integer)
            edges_changed();
        return ends;
    }
    py::object fast = py::reinterpret_steal<py::object>(PySequence_Fast(edges.ptr(), "expected a sequence of edges"));
    if (!fast)
        throw py::error_already_set();
    const Py_ssize_t m = PySequence_Fast_GET_SIZE(fast.ptr());
    for (Py_ssize_t i = 0; i < m; ++i) {
        if (i % signal_block == signal_block - 1)
            check_signals();
        py::object pair = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(fast.ptr(), i));
        py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(pair.ptr(), ""));
        if (!items || PySequence_Fast_GET_SIZE(items.ptr()) != 2) {
            PyErr_Clear();
            edges_changed();
        }
        for (int k = 0; k < 2; ++k) {
            py::object index = py::reinterpret_steal<py::object>(
                PyNumber_Index(PySequence_Fast_GET_ITEM(items.ptr(), k)));
            if (!index) {
                PyErr_Clear();
                edges_changed();
            }
            const unsigned long long x = PyLong_AsUnsignedLongLong(index.ptr());
            if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                edges_changed();
            }
            ends.push_back(x);
        }
    }
    return ends;
}

// --- A networkx graph --------------------------------------------------------

namespace {

// The next entry of a dict with its key's hash.  Up to Python 3.12 the hash
// is the one the dict stores beside the key, so the key object itself is
// not touched: with the labels spread over the heap, reading each would cost
// a cache miss per neighbour.  Later versions give only the hashes that
// need no Python code (ints and strings); `known` is false for the others.
bool next_entry(PyObject* dict, Py_ssize_t& position, PyObject*& key, PyObject*& value, Py_hash_t& hash, bool& known)
{
#if PY_VERSION_HEX < 0x030D0000
    known = true;
    return _PyDict_Next(dict, &position, &key, &value, &hash) != 0;
#else
    if (!PyDict_Next(dict, &position, &key, &value))
        return false;
    known = PyLong_CheckExact(key) || PyUnicode_CheckExact(key);
    hash = known ? PyObject_Hash(key) : -1;
    return true;
#endif
}

// Node numbers by the hash of their label: open addressing, linear probing.
class Hash_Numbers {
public:
    static constexpr Node absent = std::numeric_limits<Node>::max();

    explicit Hash_Numbers(std::uint64_t n)
    {
        unsigned bits = 4;
        while ((std::uint64_t{1} << bits) < 2 * n)
            ++bits;
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot{0, absent});
    }

    // False if a label with the same hash is there already.
    bool insert(Py_hash_t hash, Node v)
    {
        for (std::size_t s = slot_of(hash);; s = (s + 1) & mask_) {
            if (slots_[s].node == absent) {
                slots_[s] = {hash, v};
                return true;
            }
            if (slots_[s].hash == hash)
                return false;
        }
    }

    Node find(Py_hash_t hash) const
    {
        for (std::size_t s = slot_of(hash);; s = (s + 1) & mask_)
            if (slots_[s].node == absent || slots_[s].hash == hash)
                return slots_[s].node;
    }

    void prefetch(Py_hash_t hash) const { __builtin_prefetch(&slots_[slot_of(hash)]); }

private:
    struct Slot {
        Py_hash_t hash;
        Node node;
    };

    std::size_t slot_of(Py_hash_t hash) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    unsigned shift_ = 60;
    std::size_t mask_ = 15;
    std::vector<Slot> slots_;
};

[[noreturn]] void raise_not_a_node(PyObject* neighbour)
{
    const auto held = py::reinterpret_borrow<py::object>(neighbour);
    throw py::value_error("a neighbour is not a node of the graph: " + py::repr(held).cast<std::string>());
}

[[noreturn]] void raise_changed()
{
    PyErr_SetString(PyExc_RuntimeError, "the graph changed while it was being converted");
    throw py::error_already_set();
}

// What the walk keeps of each entry (u, v, data) of the adjacency: the
// entries to keep, the weight of each, and networkx's largest weight.
class Lists_Sink {
public:
    Lists_Sink(const Adjacency_Options& options, Adjacency_Lists& lists)
        : lists_(lists), weight_(options.weight.ptr()), weighted_(!options.weight.is_none()),
          directed_(options.directed), upper_(options.upper)
    {
    }

    bool weighted() const { return weighted_; }

    // An entry without its data (unweighted graphs).
    void add(std::uint64_t u, Node v)
    {
        if (v > u || (v < u && !upper_))
            lists_.target.push_back(v);
    }

    // An entry with its data, held by the caller: reading the weight may
    // run Python code (a key's __eq__).
    void add(std::uint64_t u, Node v, PyObject* data)
    {
        if (!weighted_) {
            add(u, v);
            return;
        }
        if (!PyDict_Check(data))
            throw py::type_error("expected a dict of edge data");
        PyObject* found = PyDict_GetItemWithError(data, weight_);
        if (found == nullptr && PyErr_Occurred())
            throw py::error_already_set();
        const double w = found == nullptr ? 1.0 : weight_value(py::reinterpret_borrow<py::object>(found).ptr());
        // G.edges: an undirected edge once, from the end met first.
        if (directed_ || v >= u) {
            if (first_ || w > lists_.max_weight)
                lists_.max_weight = w;
            first_ = false;
        }
        if (v > u || (v < u && !upper_)) {
            lists_.target.push_back(v);
            lists_.weight.push_back(w);
        }
    }

    void end_node() { lists_.offset.push_back(lists_.target.size()); }

private:
    // A weight as networkx reads it: an int or a float.  Anything else is
    // for networkx's own code (NotImplementedError tells its dispatcher).
    static double weight_value(PyObject* value)
    {
        if (PyFloat_Check(value))
            return PyFloat_AS_DOUBLE(value);
        if (PyLong_Check(value)) {
            const double w = PyLong_AsDouble(value);
            if (w == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                throw_not_implemented("borvelin takes weights that fit a float");
            }
            return w;
        }
        throw_not_implemented(std::string("borvelin takes int and float weights, not ") + Py_TYPE(value)->tp_name);
    }

    [[noreturn]] static void throw_not_implemented(const std::string& message)
    {
        PyErr_SetString(PyExc_NotImplementedError, message.c_str());
        throw py::error_already_set();
    }

    Adjacency_Lists& lists_;
    PyObject* weight_;
    bool weighted_;
    bool directed_;
    bool upper_;
    bool first_ = true;
};

// The fast way, for a graph whose adjacency and neighbour dicts are all
// plain dicts and whose labels have distinct hashes.  Unweighted, no Python
// code runs between two looks at Ctrl-C (no label's __hash__ or __eq__ is
// called), so nothing can change the dicts while they are read; what a
// signal handler changes in between is found by comparing the labels, and
// raised.  Weighted, each entry is held while its weight is read.
//
// A neighbour is numbered by its hash alone.  That is exact: in a networkx
// graph every neighbour equals a node, equal objects hash alike, and no two
// nodes share a hash here.  Returns false for a graph that must go the
// generic way (the sink is then filled again).
bool walk_dicts(PyObject* adjacency, py::list& labels, Lists_Sink& sink)
{
    const auto n = static_cast<std::uint64_t>(PyDict_GET_SIZE(adjacency));
    Hash_Numbers numbers(n);
    bool identity = true;  // the labels are the ints 0 .. n-1 in order
    py::list held(static_cast<std::size_t>(n));
    {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        Py_hash_t hash;
        bool known;
        for (std::uint64_t k = 0; next_entry(adjacency, position, key, value, hash, known); ++k) {
            if (k == n)
                raise_changed();
            if (!known || !PyDict_CheckExact(value) || !numbers.insert(hash, static_cast<Node>(k)))
                return false;
            Py_INCREF(key);
            PyList_SET_ITEM(held.ptr(), static_cast<Py_ssize_t>(k), key);
            if (identity) {
                int overflow = 0;
                identity = PyLong_CheckExact(key) && PyLong_AsLongLongAndOverflow(key, &overflow) ==
                                                          static_cast<long long>(k) && overflow == 0;
            }
        }
    }
    auto number_of = [&](Py_hash_t h) {
        if (identity)
            return h >= 0 && static_cast<std::uint64_t>(h) < n ? static_cast<Node>(h) : Hash_Numbers::absent;
        return numbers.find(h);
    };

    // Unweighted: the neighbours of one node are gathered (their hashes,
    // with the table's slots fetched ahead) while those of the node before
    // are numbered: the slots' cache misses overlap with other work.
    struct Gathered {
        std::uint64_t node = 0;
        std::vector<Py_hash_t> hashes;
        std::vector<PyObject*> keys;  // borrowed: no Python code runs before they are numbered
    };
    Gathered gathering, pending;
    bool have_pending = false;
    auto number_pending = [&] {
        if (!have_pending)
            return;
        for (std::size_t i = 0; i < pending.hashes.size(); ++i) {
            const Node v = number_of(pending.hashes[i]);
            if (v == Hash_Numbers::absent)
                raise_not_a_node(pending.keys[i]);
            sink.add(pending.node, v);
        }
        sink.end_node();
        have_pending = false;
    };
    std::uint64_t read = 0;
    Py_ssize_t position = 0;
    PyObject *key, *neighbours;
    Py_hash_t hash;
    bool known;
    std::uint64_t u = 0;
    for (; next_entry(adjacency, position, key, neighbours, hash, known); ++u) {
        if (u == n || key != PyList_GET_ITEM(held.ptr(), static_cast<Py_ssize_t>(u)) || !PyDict_CheckExact(neighbours))
            raise_changed();
        Py_ssize_t inner = 0;
        PyObject *neighbour, *data;
        if (sink.weighted()) {
            // Held: reading a weight may run Python code that changes the
            // graph, and the dict walked must outlive it.
            const auto hold = py::reinterpret_borrow<py::object>(neighbours);
            while (next_entry(neighbours, inner, neighbour, data, hash, known)) {
                if (!known)
                    return false;
                const Node v = number_of(hash);
                if (v == Hash_Numbers::absent)
                    raise_not_a_node(neighbour);
                const auto held_data = py::reinterpret_borrow<py::object>(data);
                sink.add(u, v, data);
            }
            sink.end_node();
            read += static_cast<std::uint64_t>(PyDict_GET_SIZE(neighbours));
        } else {
            gathering.node = u;
            gathering.hashes.clear();
            gathering.keys.clear();
            while (next_entry(neighbours, inner, neighbour, data, hash, known)) {
                if (!known)
                    return false;
                gathering.hashes.push_back(hash);
                gathering.keys.push_back(neighbour);
                if (!identity)
                    numbers.prefetch(hash);
            }
            number_pending();
            std::swap(gathering, pending);
            have_pending = true;
            read += pending.hashes.size();
        }
        if (read >= signal_block) {
            // Nothing borrowed may be held while a signal handler runs.
            number_pending();
            read = 0;
            check_signals();
            if (static_cast<std::uint64_t>(PyDict_GET_SIZE(adjacency)) != n)
                raise_changed();
        }
    }
    number_pending();
    if (u != n || static_cast<std::uint64_t>(PyDict_GET_SIZE(adjacency)) != n)
        raise_changed();
    labels = std::move(held);
    return true;
}

// The generic way, for any mapping of node -> mapping of neighbour -> data
// (networkx's views, graphs whose dicts are subclasses, labels sharing a
// hash).  Every object read is held here, or copied into lists of ours,
// before any Python code can run (a label's __hash__ or __eq__, a view's
// filter), so a change to the graph meanwhile cannot pull anything away;
// a change in the number of nodes is raised.
void walk_mappings(PyObject* adjacency, py::list& labels, Lists_Sink& sink)
{
    const auto items = py::reinterpret_steal<py::object>(PyMapping_Items(adjacency));
    if (!items)
        throw py::error_already_set();
    const auto list = py::reinterpret_steal<py::list>(PySequence_List(items.ptr()));
    if (!list)
        throw py::error_already_set();
    const std::size_t n = list.size();
    if (n > Static_Graph::max_nodes)
        throw py::value_error("too many nodes");
    py::list held(n);
    std::vector<py::object> neighbour_maps(n);
    py::dict numbers;
    for (std::size_t k = 0; k < n; ++k) {
        const py::object item = list[k];
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
            throw py::type_error("expected (node, neighbours) pairs from the graph's adjacency");
        const auto label = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0));
        neighbour_maps[k] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1));
        PyList_SET_ITEM(held.ptr(), static_cast<Py_ssize_t>(k), label.inc_ref().ptr());
        if (PyDict_SetItem(numbers.ptr(), label.ptr(), py::int_(k).ptr()) != 0)
            throw py::error_already_set();
    }
    if (static_cast<std::size_t>(PyDict_GET_SIZE(numbers.ptr())) != n)
        raise_changed();
    auto number_of = [&](PyObject* neighbour) {
        PyObject* found = PyDict_GetItemWithError(numbers.ptr(), neighbour);
        if (found == nullptr) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            raise_not_a_node(neighbour);
        }
        return static_cast<Node>(PyLong_AsSize_t(found));
    };
    std::uint64_t read = 0;
    for (std::size_t u = 0; u < n; ++u) {
        if (!PyMapping_Check(neighbour_maps[u].ptr()))
            throw py::type_error("expected a mapping of neighbours for every node");
        if (sink.weighted()) {
            const auto pairs = py::reinterpret_steal<py::object>(PyMapping_Items(neighbour_maps[u].ptr()));
            if (!pairs)
                throw py::error_already_set();
            const auto entries = py::reinterpret_steal<py::list>(PySequence_List(pairs.ptr()));
            if (!entries)
                throw py::error_already_set();
            for (const py::handle entry : entries) {
                if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) != 2)
                    throw py::type_error("expected (neighbour, data) pairs from the graph's adjacency");
                const auto hold = py::reinterpret_borrow<py::object>(entry);
                sink.add(u, number_of(PyTuple_GET_ITEM(entry.ptr(), 0)), PyTuple_GET_ITEM(entry.ptr(), 1));
            }
            read += entries.size();
        } else {
            const auto keys = py::reinterpret_steal<py::list>(PySequence_List(neighbour_maps[u].ptr()));
            if (!keys)
                throw py::error_already_set();
            for (const py::handle neighbour : keys)
                sink.add(u, number_of(neighbour.ptr()));
            read += keys.size();
        }
        sink.end_node();
        if (read >= signal_block) {
            read = 0;
            check_signals();
        }
    }
    const Py_ssize_t now = PyObject_Size(adjacency);
    if (now < 0)
        throw py::error_already_set();
    if (static_cast<std::size_t>(now) != n)
        raise_changed();
    labels = std::move(held);
}

}  // namespace

// Walks a networkx graph's adjacency in its own order: that order numbers
// the nodes and the neighbours keep their dicts' order.
Adjacency read_adjacency(const py::handle& adjacency, const Adjacency_Options& options)
{
    if (!PyDict_Check(adjacency.ptr()) && !PyMapping_Check(adjacency.ptr()))
        throw py::type_error("expected a graph's adjacency, a mapping of node to neighbours");
    const auto hold = py::reinterpret_borrow<py::object>(adjacency);
    Adjacency result;
    try {
        Lists_Sink sink(options, result.lists);
        if (PyDict_CheckExact(adjacency.ptr()) &&
            static_cast<std::uint64_t>(PyDict_GET_SIZE(adjacency.ptr())) <= Static_Graph::max_nodes &&
            walk_dicts(adjacency.ptr(), result.labels, sink)) {
        } else {
            result.lists = Adjacency_Lists{};
            Lists_Sink again(options, result.lists);
            walk_mappings(adjacency.ptr(), result.labels, again);
        }
    } catch (const std::bad_alloc&) {
        raise_no_memory(static_cast<std::uint64_t>(result.lists.size()), result.lists.target.size());
    }
    if (!options.weight.is_none() && result.lists.max_weight == 0) {
        // networkx divides by it and raises ZeroDivisionError: its own code
        // answers.
        PyErr_SetString(PyExc_NotImplementedError, "the largest weight is 0");
        throw py::error_already_set();
    }
    return result;
}

// The undirected graph of the count: each edge from its end with the lower
// number, loops left out, as networkx leaves them out of these measures.
std::pair<Graph, py::list> from_adjacency(const py::handle& adjacency)
{
    Adjacency read = read_adjacency(adjacency, {false, py::none(), true});
    const Adjacency_Lists& lists = read.lists;
    std::vector<Node> source;
    try {
        source.resize(lists.target.size());
    } catch (const std::bad_alloc&) {
        raise_no_memory(lists.size(), lists.target.size());
    }
    for (Node u = 0; u < lists.size(); ++u)
        std::fill(source.begin() + static_cast<std::ptrdiff_t>(lists.offset[u]),
                  source.begin() + static_cast<std::ptrdiff_t>(lists.offset[u + 1]), u);
    Graph g;
    auto edge_at = [&](std::uint64_t i) { return std::pair<std::uint64_t, std::uint64_t>{source[i], lists.target[i]}; };
    // A dict of dicts cannot hold an edge twice from the same end, but a
    // graph whose dicts were edited by hand may disagree between its ends.
    assign(g, lists.size(), lists.target.size(), edge_at, false, false);
    return {std::move(g), std::move(read.labels)};
}

}  // namespace borvelin::python
