// The extension module g729a._g729a: the decoder class and the stream
// decoding behind the package g729a, whose __init__.py gives the public
// functions their signatures and argument handling.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <mutex>
#include <string>

#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "arrays.h"
#include "byte_view.h"
#include "files.h"
#include "io/resampler.h"
#include "stream_decode.h"

namespace py = pybind11;
using g729a_python::ByteView;
using g729a_python::FRAME_BYTES;
using g729a_python::FRAME_SAMPLES;
using g729a_python::SampleFormat;
using g729a_python::sample_format;

namespace {

// A new int16 array of one frame's samples, made by NumPy's own array
// constructor: pybind11's array_t spends as much again on building shape
// and stride vectors, which a frame-by-frame loop pays every 10 ms of speech.
py::array_t<int16_t> frame_array()
{
    py::detail::npy_api &numpy = py::detail::npy_api::get();
    Py_intptr_t shape[1] = {static_cast<Py_intptr_t>(FRAME_SAMPLES)};
    // The constructor takes over the reference to the type's descriptor.
    PyObject *array = numpy.PyArray_NewFromDescr_(numpy.PyArray_Type_,
                                                  numpy.PyArray_DescrFromType_(py::detail::npy_api::NPY_INT16_),
                                                  1, shape, nullptr, nullptr, 0, nullptr);
    if (array == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::array_t<int16_t>>(array);
}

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
        py::array_t<int16_t> out = frame_array();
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

// Decoder.decode(frame, lost=False) in the interpreter's fast call
// convention. pybind11's dispatcher costs about a fifth of a frame's
// decoding per call, which a Python loop decoding frame by frame pays every
// 10 ms of speech; this parses the two arguments itself and leaves the rest
// to StreamDecoder::decode. It takes what pybind11's bool conversion took
// for lost: True, False, None, or anything whose number type has a truth
// value (numpy.bool_, int).
PyObject *decoder_decode(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    static const char *const NAMES[] = {"frame", "lost"};
    constexpr Py_ssize_t COUNT = 2;
    PyObject *given[COUNT] = {nullptr, nullptr};
    try {
        if (nargs > COUNT)
            throw py::type_error("decode() takes at most 2 arguments (" + std::to_string(nargs) + " given)");
        for (Py_ssize_t i = 0; i < nargs; i++)
            given[i] = args[i];
        const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < keywords; k++) {
            PyObject *name = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t slot = 0;
            while (slot < COUNT && PyUnicode_CompareWithASCIIString(name, NAMES[slot]) != 0)
                slot++;
            if (slot == COUNT)
                throw py::type_error("decode() got an unexpected keyword argument '" +
                                     std::string(py::str(name)) + "'");
            if (given[slot] != nullptr)
                throw py::type_error(std::string("decode() got multiple values for argument '") +
                                     NAMES[slot] + "'");
            given[slot] = args[nargs + k];
        }
        if (given[0] == nullptr)
            throw py::type_error("decode() missing required argument 'frame'");
        bool lost = false;
        if (given[1] != nullptr && given[1] != Py_None) {
            PyNumberMethods *number = Py_TYPE(given[1])->tp_as_number;
            if (!PyBool_Check(given[1]) && (number == nullptr || number->nb_bool == nullptr))
                throw py::type_error("lost must be a bool, not " +
                                     std::string(Py_TYPE(given[1])->tp_name));
            const int truth = PyObject_IsTrue(given[1]);
            if (truth < 0)
                throw py::error_already_set();
            lost = truth != 0;
        }
        StreamDecoder &decoder = py::cast<StreamDecoder &>(py::handle(self));
        return decoder.decode(py::reinterpret_borrow<py::object>(given[0]), lost).release().ptr();
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (const py::builtin_exception &error) {
        error.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
    return nullptr;
}

// The first lines give the interpreter the signature (inspect.signature,
// help() and stubtest read it).
const char DECODE_DOC[] = R"doc(decode($self, /, frame, lost=False)
--

decode(frame, lost=False) -> numpy.ndarray

Decodes the stream's next frame and returns its 80 samples as a new int16
array. frame is 10 bytes (bytes, bytearray, memoryview or a uint8 array).
lost=True marks a frame that did not arrive: it is concealed from the
frames before it, its bytes are not read and frame may be None.
)doc";

PyMethodDef DECODE_METHOD = {"decode",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&decoder_decode)),
                             METH_FASTCALL | METH_KEYWORDS, DECODE_DOC};

// Every frame of data decoded on a fresh decoder, at rate; lost is None or a
// one-dimensional bool array with one flag per frame.
py::array decode_frames(py::object data, py::object lost, const std::string &dtype, uint32_t rate)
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

    return g729a_python::decoded_array(bytes.data(), frames, lost_data, format, rate);
}

}  // namespace

PYBIND11_MODULE(_g729a, m)
{
    m.doc() = "The compiled part of the package g729a; use g729a itself.";
    // Each docstring starts with the signature as Python users write it; the
    // functions behind the package's own start with the lines that give the
    // interpreter their signatures (for inspect.signature and stubtest).
    py::options options;
    options.disable_function_signatures();

    py::class_<StreamDecoder> decoder_class(m, "Decoder", R"doc(Decoder()

One stream's G.729 Annex A decoder.

Frames go in one at a time, in the stream's order; each gives 80 samples
(10 ms at 8000 Hz). The decoder holds the stream's whole state, so separate
Decoder objects decode separate streams, and threads decoding on separate
objects run in parallel. copy.copy() gives a decoder that continues the same
stream independently.
)doc");
    decoder_class.def(py::init<>(), "Decoder()\n\nA decoder at the start of a stream.")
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
    // A method descriptor checks that self is a Decoder before the call.
    py::object decode_method = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(decoder_class.ptr()), &DECODE_METHOD));
    if (!decode_method)
        throw py::error_already_set();
    decoder_class.attr("decode") = decode_method;

    m.def("decode_frames", &decode_frames, py::arg("data"), py::arg("lost"), py::arg("dtype"),
          py::arg("rate"), "decode_frames(data, lost, dtype, rate)\n--\n\n"
          "decode_frames(data, lost, dtype, rate) -> numpy.ndarray; see g729a.decode.");

    g729a_python::add_file_functions(m);

    m.attr("FRAME_BYTES") = G729A_FRAME_BYTES;
    m.attr("FRAME_SAMPLES") = G729A_FRAME_SAMPLES;
    m.attr("SAMPLE_RATE") = G729A_SAMPLE_RATE;
    m.attr("LSP_LOW") = G729A_LSP_LOW;
    m.attr("LSP_HIGH") = G729A_LSP_HIGH;
    m.attr("NONFINITE") = G729A_NONFINITE;
    m.attr("MIN_RATE") = RESAMPLE_MIN_RATE;
    m.attr("MAX_RATE") = RESAMPLE_MAX_RATE;
    m.attr("LIBRARY_VERSION") = g729a_version();
}
