// The extension module g729a._g729a: the decoder class and the stream
// decoding behind the package g729a, whose __init__.py gives the public
// functions their signatures and argument handling.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "arrays.h"
#include "files.h"
#include "stream_decode.h"

namespace py = pybind11;
using g729a_python::FRAME_BYTES;
using g729a_python::FRAME_SAMPLES;
using g729a_python::SampleFormat;
using g729a_python::sample_array;
using g729a_python::sample_format;

namespace {

// The bytes of a bytes-like object (bytes, bytearray, memoryview, a uint8
// array), held in place for as long as the view lives. A strided or
// otherwise non-contiguous one is copied into a contiguous buffer.
class ByteView {
public:
    ByteView(py::handle object, const char *name)
    {
        if (!PyObject_CheckBuffer(object.ptr()))
            throw py::type_error(std::string(name) +
                                 " must be bytes-like (bytes, bytearray, memoryview or a uint8 "
                                 "array), not " +
                                 std::string(py::str(py::type::handle_of(object).attr("__name__"))));
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0)
            throw py::error_already_set();
        if (view_.itemsize != 1) {
            std::string format = view_.format != nullptr ? view_.format : "?";
            PyBuffer_Release(&view_);
            throw py::type_error(std::string(name) + " must hold bytes, not items of format '" +
                                 format + "'");
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            copy_.resize(static_cast<size_t>(view_.len));
            if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0) {
                PyBuffer_Release(&view_);
                throw py::error_already_set();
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

// One stream's decoder as a Python object. Decoding runs without the
// interpreter's lock, so the object guards its state with a mutex of its
// own: threads that share one decoder take turns, frame by frame.
class StreamDecoder {
public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder &other)
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        decoder_ = other.decoder_;
        flags_ = other.flags_;
    }
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // The next frame's 80 16-bit samples; frame may be None when lost.
    py::array_t<int16_t> decode(py::object frame, bool lost)
    {
        uint8_t bytes[FRAME_BYTES];
        if (frame.is_none()) {
            if (!lost)
                throw py::type_error("frame must be 10 bytes, not None (None is for a lost frame)");
        } else {
            ByteView view(frame, "frame");
            if (view.size() != FRAME_BYTES)
                throw py::value_error("a frame is 10 bytes, not " + std::to_string(view.size()));
            std::memcpy(bytes, view.data(), FRAME_BYTES);
        }
        py::array_t<int16_t> out(FRAME_SAMPLES);
        int16_t *pcm = out.mutable_data();
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            flags_ = decoder_.decode(lost ? nullptr : bytes, pcm, lost);
        }
        return out;
    }

    // A copy of the last frame's doubles before rounding.
    py::array_t<double> samples() const
    {
        py::array_t<double> out(FRAME_SAMPLES);
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(out.mutable_data(), decoder_.samples(), FRAME_SAMPLES * sizeof(double));
        return out;
    }

    unsigned flags() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return flags_;
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decoder_.reset();
        flags_ = 0;
    }

private:
    g729a::Decoder decoder_;
    unsigned flags_ = 0;  // of the frame decoded last
    mutable std::mutex mutex_;
};

// Every frame of data decoded on a fresh decoder; lost is None or a
// one-dimensional bool array with one flag per frame.
py::array decode_frames(py::object data, py::object lost, const std::string &dtype)
{
    const SampleFormat format = sample_format(dtype);
    ByteView bytes(data, "data");
    if (bytes.size() % FRAME_BYTES != 0)
        throw py::value_error("data holds " + std::to_string(bytes.size()) +
                              " bytes, not a whole number of 10-byte frames (" +
                              std::to_string(bytes.size() % FRAME_BYTES) + " left over)");
    const size_t frames = bytes.size() / FRAME_BYTES;

    py::array_t<bool, py::array::c_style> lost_flags;
    if (!lost.is_none()) {
        lost_flags = py::array_t<bool, py::array::c_style>::ensure(lost);
        if (!lost_flags || lost_flags.ndim() != 1 ||
            static_cast<size_t>(lost_flags.shape(0)) != frames)
            throw py::value_error("lost must hold one flag per frame: " + std::to_string(frames) +
                                  " of them");
    }
    const bool *lost_data = lost.is_none() ? nullptr : lost_flags.data();

    py::array out = sample_array(format, frames * FRAME_SAMPLES);
    void *samples = out.mutable_data();
    g729a_python::InterruptCheck interrupt;
    bool whole;
    {
        py::gil_scoped_release unlocked;
        whole = g729a_python::decode_stream(bytes.data(), frames, lost_data, format, samples, &interrupt);
    }
    if (!whole)
        throw py::error_already_set();
    return out;
}

}  // namespace

PYBIND11_MODULE(_g729a, m)
{
    m.doc() = "The compiled part of the package g729a; use g729a itself.";
    // Each docstring starts with the signature as Python users write it.
    py::options options;
    options.disable_function_signatures();

    py::class_<StreamDecoder>(m, "Decoder", R"doc(Decoder()

One stream's G.729 Annex A decoder.

Frames go in one at a time, in the stream's order; each gives 80 samples
(10 ms at 8000 Hz). The decoder holds the stream's whole state, so separate
Decoder objects decode separate streams, and threads decoding on separate
objects run in parallel. copy.copy() gives a decoder that continues the same
stream independently.
)doc")
        .def(py::init<>(), "Decoder()\n\nA decoder at the start of a stream.")
        .def("decode", &StreamDecoder::decode, py::arg("frame"), py::arg("lost") = false,
             R"doc(decode(frame, lost=False) -> numpy.ndarray

Decodes the stream's next frame and returns its 80 samples as a new int16
array. frame is 10 bytes (bytes, bytearray, memoryview or a uint8 array).
lost=True marks a frame that did not arrive: it is concealed from the
frames before it, its bytes are not read and frame may be None.
)doc")
        .def("reset", &StreamDecoder::reset,
             "reset()\n\nBack to the start of a stream, to decode a new one.")
        .def_property_readonly("samples", &StreamDecoder::samples, R"doc(numpy.ndarray (float64, 80)

The last frame's 80 samples before rounding to 16 bits, as a new float64
array on the 16-bit scale (divide by 32768 for the -1..1 scale). A hostile
stream can make them infinite or NaN.
)doc")
        .def_property_readonly("flags", &StreamDecoder::flags, R"doc(int

What the decoder did to the last frame: LSP_LOW, LSP_HIGH and NONFINITE
combined with |, 0 for none (and before the first frame).
)doc")
        .def("__copy__", [](const StreamDecoder &d) { return StreamDecoder(d); },
             "A decoder that continues the same stream on its own.")
        .def("__deepcopy__", [](const StreamDecoder &d, py::dict) { return StreamDecoder(d); },
             py::arg("memo"), "A decoder that continues the same stream on its own.");

    m.def("decode_frames", &decode_frames, py::arg("data"), py::arg("lost"), py::arg("dtype"),
          "decode_frames(data, lost, dtype) -> numpy.ndarray; see g729a.decode.");

    g729a_python::add_file_functions(m);

    m.attr("FRAME_BYTES") = G729A_FRAME_BYTES;
    m.attr("FRAME_SAMPLES") = G729A_FRAME_SAMPLES;
    m.attr("SAMPLE_RATE") = G729A_SAMPLE_RATE;
    m.attr("LSP_LOW") = G729A_LSP_LOW;
    m.attr("LSP_HIGH") = G729A_LSP_HIGH;
    m.attr("NONFINITE") = G729A_NONFINITE;
    m.attr("LIBRARY_VERSION") = g729a_version();
}
