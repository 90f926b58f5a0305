#include "arrays.h"

namespace py = pybind11;

namespace g729a_python {

SampleFormat sample_format(const std::string &dtype_name)
{
    if (dtype_name == "int16")
        return SampleFormat::s16;
    if (dtype_name == "float32")
        return SampleFormat::f32;
    if (dtype_name == "float64")
        return SampleFormat::f64;
    throw py::value_error("dtype must be int16, float32 or float64, not " + dtype_name);
}

py::array sample_array(SampleFormat format, size_t count)
{
    switch (format) {
    case SampleFormat::s16: return py::array_t<int16_t>(count);
    case SampleFormat::f32: return py::array_t<float>(count);
    case SampleFormat::f64: break;
    }
    return py::array_t<double>(count);
}

}  // namespace g729a_python
