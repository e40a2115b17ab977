// Small pieces every binding of the core uses: figures handed to Python as
// bytes or as numpy arrays, dicts keyed by the caller's node labels, and an open file that is
// closed on every way out.
#ifndef BORVELIN_PYTHON_SUPPORT_H
#define BORVELIN_PYTHON_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace borvelin::python {

namespace py = pybind11;

// The values as native-order bytes, for array.array or numpy.
template <typename T>
py::bytes as_bytes(const std::vector<T>& values)
{
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The values as a numpy array that owns them, without a copy.
template <typename T>
py::array_t<T> as_array(std::vector<T>&& values)
{
    auto* held = new std::vector<T>(std::move(values));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// {labels[v]: value_at(v)} for every v that nodes(add) hands to add, in that
// order.  `labels` must hold an entry for each of them: it is indexed
// without bounds checks.
template <typename Nodes, typename Value_At>
py::dict label_dict(const py::list& labels, Nodes&& nodes, Value_At&& value_at)
{
    py::dict result;
    nodes([&](std::uint64_t v) {
        py::object value = value_at(v);
        if (PyDict_SetItem(result.ptr(), PyList_GET_ITEM(labels.ptr(), static_cast<Py_ssize_t>(v)), value.ptr()) != 0)
            throw py::error_already_set();
    });
    return result;
}

// An open file, closed on every way out: the descriptor, or the stdio
// stream it was handed to.  `error` keeps errno of a failed open.
struct File {
    int fd = -1;
    std::FILE* stream = nullptr;  // owns fd once set
    int error = 0;

    File() = default;
    explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd < 0)
            error = errno;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (stream != nullptr)
            std::fclose(stream);
        else if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace borvelin::python

#endif
