// The bytes of a Python bytes-like object, read in place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace g729a_python {

// The bytes of a bytes-like object (bytes, bytearray, memoryview, a uint8
// array), held in place for as long as the view lives.
class ByteView {
public:
    ByteView(pybind11::handle object, const char *name)
    {
        if (!PyObject_CheckBuffer(object.ptr()))
            throw pybind11::type_error(
                std::string(name) +
                " must be bytes-like (bytes, bytearray, memoryview or a uint8 array), not " +
                std::string(pybind11::str(pybind11::type::handle_of(object).attr("__name__"))));
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
            throw pybind11::error_already_set();
        if (view_.itemsize != 1) {
            std::string format = view_.format != nullptr ? view_.format : "?";
            PyBuffer_Release(&view_);
            throw pybind11::type_error(std::string(name) + " must hold bytes, not items of format '" +
                                       format + "'");
        }
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView &) = delete;
    ByteView &operator=(const ByteView &) = delete;

    const uint8_t *data() const { return static_cast<const uint8_t *>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

}  // namespace g729a_python
