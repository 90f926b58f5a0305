#include "arrays.h"

#include <stdexcept>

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

py::array decoded_array(const uint8_t *frames, size_t frame_count, const bool *lost,
                        SampleFormat format, uint32_t rate)
{
    py::array samples = sample_array(format, stream_samples(frame_count, rate));
    void *out = samples.mutable_data();
    std::string error;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = decode_stream(frames, frame_count, lost, format, rate, out, error);
    }
    if (!done)
        throw std::runtime_error("resampling to " + std::to_string(rate) + " Hz failed: " + error);
    return samples;
}

}  // namespace g729a_python
