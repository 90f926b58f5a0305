#include "files.h"

#include <pybind11/numpy.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "byte_view.h"
#include "io/coded_source.h"
#include "g729a2pcm/pcm_convert.h"
#include "stream_decode.h"

namespace py = pybind11;

namespace g729a_python {
namespace {

// Frames read from the source per call.
constexpr size_t READ_BLOCK_FRAMES = 4096;

// Raises OSError(error_number, its text, path), as Python's own file
// functions do (the subclass the errno gives: FileNotFoundError,
// IsADirectoryError, ...), with g729a2pcm's exit status and message when
// there are some.
[[noreturn]] void raise_os_error(int error_number, py::handle path, const ConvertWording *wording = nullptr)
{
    if (error_number == 0)
        error_number = EIO;
    py::object error = py::module_::import("builtins").attr("OSError")(
        error_number, std::strerror(error_number), path);
    if (wording != nullptr) {
        error.attr("exit_status") = wording->exit_status;
        error.attr("command_message") = wording->message;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Raises an exception of the given type with message, carrying g729a2pcm's
// exit status and message when there are some.
[[noreturn]] void raise_error(py::handle type, const std::string &message, const ConvertWording *wording = nullptr)
{
    py::object error = type(message);
    if (wording != nullptr) {
        error.attr("exit_status") = wording->exit_status;
        error.attr("command_message") = wording->message;
    }
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// The exception for a source that failed: OSError for one that cannot be
// opened or read, ValueError naming the file for one that is not G.729.
[[noreturn]] void raise_source_error(const Failure &cause, py::handle path, const ConvertWording *wording = nullptr)
{
    if (cause.step == Step::FORMAT)
        raise_error(PyExc_ValueError, std::string(py::str(path)) + ": " + cause.reason, wording);
    raise_os_error(cause.error_number, path, wording);
}

// A path as the system takes it ("-" is a file of that name, as for Python's
// open()).
std::string system_path(py::bytes encoded) { return encoded; }

// The frames and trailing bytes of one source, read whole.
struct ReadFrames {
    std::vector<uint8_t> frames;
    uint64_t trailing_bytes = 0;
};

// Every whole frame of an open source, without the interpreter's lock.
// False when reading failed.
bool read_all_frames(CodedSource &source, ReadFrames &read)
{
    py::gil_scoped_release unlocked;
    if (source.frames_known())
        read.frames.reserve(source.known_frames() * FRAME_BYTES);
    size_t got;
    do {
        const size_t at = read.frames.size();
        read.frames.resize(at + READ_BLOCK_FRAMES * FRAME_BYTES);
        got = source.read(read.frames.data() + at, READ_BLOCK_FRAMES);
        read.frames.resize(at + got * FRAME_BYTES);
    } while (got == READ_BLOCK_FRAMES);
    read.trailing_bytes = source.trailing_bytes();
    return !source.read_failed();
}

// Every frame of an opened source decoded at rate; name is what the caller
// gave (a path, or a file object's name), for the exceptions.
py::tuple decode_source(CodedSource &source, CodedSource::Status status, py::handle name,
                        SampleFormat format, uint32_t rate)
{
    if (status != CodedSource::OK)
        raise_source_error(source.failure(), name);
    ReadFrames read;
    if (!read_all_frames(source, read))
        raise_source_error(source.failure(), name);
    py::array samples = decoded_array(read.frames.data(), read.frames.size() / FRAME_BYTES, nullptr,
                                      format, rate);
    return py::make_tuple(samples, read.trailing_bytes);
}

// read_file(encoded_path, path, dtype, rate) -> (samples, trailing_bytes):
// every frame of a G.729 WAV or raw frame file decoded at rate. path is what
// the caller gave, for the exceptions.
py::tuple read_file(py::bytes encoded_path, py::object path, const std::string &dtype, uint32_t rate)
{
    const SampleFormat format = sample_format(dtype);
    // The source holds its 64 KiB head: on the heap, not on a thread's stack.
    auto source = std::make_unique<CodedSource>();
    CodedSource::Status status;
    const std::string file = system_path(encoded_path);
    {
        py::gil_scoped_release unlocked;
        status = source->open(file, false);
    }
    return decode_source(*source, status, path, format, rate);
}

// read_bytes(data, name, dtype, rate) -> (samples, trailing_bytes): the same
// for the content of a file (what a file object's read() gave), recognised
// as a file of that content would be. name stands for it in the exceptions.
py::tuple read_bytes(py::object data, py::object name, const std::string &dtype, uint32_t rate)
{
    const SampleFormat format = sample_format(dtype);
    ByteView content(data, "the file's content");
    auto source = std::make_unique<CodedSource>();
    CodedSource::Status status;
    {
        py::gil_scoped_release unlocked;
        status = source->open_memory(content.data(), content.size(), false);
    }
    return decode_source(*source, status, name, format, rate);
}

// Raises the exception for a failed conversion: OSError with errno and the
// path concerned for files that cannot be opened, read or written (its
// subclass shutil.SameFileError when the destination is the source),
// ValueError for a source that is not G.729. Each carries g729a2pcm's exit
// status and message as exit_status and command_message.
[[noreturn]] void raise_conversion_error(const ConvertResult &result, py::handle src, py::handle dst)
{
    const ConvertWording &wording = convert_wording(result.failure);
    switch (result.failure) {
    case ConvertFailure::OPEN_SOURCE:
    case ConvertFailure::READ_SOURCE:
    case ConvertFailure::NOT_WAV:
    case ConvertFailure::NOT_G729A: raise_source_error(result.cause, src, &wording);
    case ConvertFailure::SAME_FILE:
        raise_error(py::module_::import("shutil").attr("SameFileError"),
                    std::string(py::str(src)) + " and " + std::string(py::str(dst)) + " are the same file",
                    &wording);
    case ConvertFailure::OPEN_DESTINATION:
    case ConvertFailure::WRITE_DESTINATION:
    case ConvertFailure::NONE: break;
    }
    raise_os_error(result.cause.error_number, dst, &wording);
}

// convert_file(encoded_src, encoded_dst, src, dst) -> frames: g729a2pcm's
// conversion, its output written atomically; src and dst are what the caller
// gave, for the exceptions.
uint64_t convert_file(py::bytes encoded_src, py::bytes encoded_dst, py::object src, py::object dst)
{
    const std::string source = system_path(encoded_src), destination = system_path(encoded_dst);
    ConvertResult result;
    {
        py::gil_scoped_release unlocked;
        result = convert_g729a(source.c_str(), destination.c_str(), MessageSink{});
    }
    if (result.failure != ConvertFailure::NONE)
        raise_conversion_error(result, src, dst);
    return result.frames;
}

}  // namespace

void add_file_functions(py::module_ &module)
{
    module.def("read_file", &read_file, py::arg("encoded_path"), py::arg("path"), py::arg("dtype"),
               py::arg("rate"),
               "read_file(encoded_path, path, dtype, rate)\n--\n\n"
               "read_file(encoded_path, path, dtype, rate) -> (samples, trailing_bytes); see g729a.read.");
    module.def("read_bytes", &read_bytes, py::arg("data"), py::arg("name"), py::arg("dtype"),
               py::arg("rate"),
               "read_bytes(data, name, dtype, rate)\n--\n\n"
               "read_bytes(data, name, dtype, rate) -> (samples, trailing_bytes); see g729a.read.");
    module.def("convert_file", &convert_file, py::arg("encoded_src"), py::arg("encoded_dst"),
               py::arg("src"), py::arg("dst"),
               "convert_file(encoded_src, encoded_dst, src, dst)\n--\n\n"
               "convert_file(encoded_src, encoded_dst, src, dst) -> frames; see g729a.convert.");
}

}  // namespace g729a_python
