// The bytes of a Python bytes-like object, read in place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace g729a_python {

// The bytes of a bytes-like object (bytes, bytearray, memoryview, a uint8
// array), held in place for as long as the view lives. A strided or
// otherwise non-contiguous one is copied into a contiguous buffer.
class ByteView {
public:
    ByteView(pybind11::handle object, const char *name)
    {
        if (!PyObject_CheckBuffer(object.ptr()))
            throw pybind11::type_error(
                std::string(name) +
                " must be bytes-like (bytes, bytearray, memoryview or a uint8 array), not " +
                std::string(pybind11::str(pybind11::type::handle_of(object).attr("__name__"))));
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0)
            throw pybind11::error_already_set();
        if (view_.itemsize != 1) {
            std::string format = view_.format != nullptr ? view_.format : "?";
            PyBuffer_Release(&view_);
            throw pybind11::type_error(std::string(name) + " must hold bytes, not items of format '" +
                                       format + "'");
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            copy_.resize(static_cast<size_t>(view_.len));
            if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0) {
                PyBuffer_Release(&view_);
                throw pybind11::error_already_set();
            }
        }
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView &) = delete;
    ByteView &operator=(const ByteView &) = delete;

    const uint8_t *data() const
    {
        return copy_.empty() ? static_cast<const uint8_t *>(view_.buf) : copy_.data();
    }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
    std::vector<uint8_t> copy_;  // the bytes of a non-contiguous buffer
};

}  // namespace g729a_python
