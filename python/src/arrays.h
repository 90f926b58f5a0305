// NumPy arrays of decoded samples, shared by the module's functions.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_decode.h"

namespace g729a_python {

// The storage format named by a NumPy dtype name; ValueError for any other.
SampleFormat sample_format(const std::string &dtype_name);

// A new one-dimensional array of count samples in the given format.
pybind11::array sample_array(SampleFormat format, size_t count);

// decode_stream into a new array, without the interpreter's lock (frames and
// lost must stay valid without it); RuntimeError when resampling failed.
pybind11::array decoded_array(const uint8_t *frames, size_t frame_count, const bool *lost,
                              SampleFormat format, uint32_t rate);

}  // namespace g729a_python
