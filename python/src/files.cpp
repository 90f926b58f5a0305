#include "files.h"

#include <pybind11/numpy.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "byte_view.h"
#include "interrupts.h"
#include "io/coded_source.h"
#include "io/frame_judgement.h"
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

// Text from the system (a reason that may quote a name) as a str: bytes
// that are not UTF-8 become \udc80..\udcff, as os.fsdecode gives them.
py::str system_text(const std::string &text)
{
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

// "A: B" of two objects as str() shows them; a str path keeps whatever it
// holds (surrogates included), where a conversion to UTF-8 would fail.
py::str joined(py::handle first, const char *separator, py::handle second)
{
    return py::str("{}{}{}").format(first, separator, second);
}

// Raises an exception of the given type with message, carrying g729a2pcm's
// exit status and message when there are some.
[[noreturn]] void raise_error(py::handle type, const py::str &message, const ConvertWording *wording = nullptr)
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
        raise_error(PyExc_ValueError, joined(path, ": ", system_text(cause.reason)), wording);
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
// False when reading failed; raises when interrupted.
bool read_all_frames(CodedSource &source, ReadFrames &read)
{
    InterruptCheck interrupt;
    py::gil_scoped_release unlocked;
    if (source.frames_known())
        read.frames.reserve(source.known_frames() * FRAME_BYTES);
    size_t got;
    do {
        if (interrupt.interrupted()) {
            py::gil_scoped_acquire locked;
            throw py::error_already_set();
        }
        const size_t at = read.frames.size();
        read.frames.resize(at + READ_BLOCK_FRAMES * FRAME_BYTES);
        got = source.read(read.frames.data() + at, READ_BLOCK_FRAMES);
        read.frames.resize(at + got * FRAME_BYTES);
    } while (got == READ_BLOCK_FRAMES);
    read.trailing_bytes = source.trailing_bytes();
    return !source.read_failed();
}

// Refuses frames that are not G.729 with ValueError: a file named .wav
// that is not one, no whole frame, or (unless force) frames that fail the
// pitch parity check as other data does.
void judge_frames(const CodedSource &source, const ReadFrames &read, const std::string &file, py::handle path,
                  bool force)
{
    const std::string name = py::str(path);
    if (source.kind() == InputKind::RAW_FRAMES && source.bytes_read() > 0 && named_as_wav(file))
        raise_error(PyExc_ValueError, name + ": " + NOT_A_WAV_FILE);
    const size_t frames = read.frames.size() / FRAME_BYTES;
    if (frames == 0)
        raise_error(PyExc_ValueError, name + ": " + NO_G729_FRAMES);
    if (force)
        return;
    FrameJudge judge;
    for (size_t f = 0; f < frames && judge.judgement().frames_checked < JUDGED_FRAMES; f++)
        judge.add(read.frames.data() + f * FRAME_BYTES);
    if (!judge.judgement().looks_like_g729())
        raise_error(PyExc_ValueError,
                    name + ": " + implausible_frames_reason(judge.judgement()) + " (use force=True to decode anyway)");
}

// Every frame of an opened source judged and decoded at rate, with what
// g729a-decode would warn about it (bytes left over, a recording cut
// short). name is what the caller gave (a path, or a file object's name),
// for the exceptions; file is the name a .wav ending is looked for in.
py::tuple decode_source(CodedSource &source, CodedSource::Status status, py::handle name,
                        const std::string &file, SampleFormat format, uint32_t rate, bool force)
{
    if (status != CodedSource::OK)
        raise_source_error(source.failure(), name);
    ReadFrames read;
    if (!read_all_frames(source, read))
        raise_source_error(source.failure(), name);
    judge_frames(source, read, file, name, force);
    const size_t frames = read.frames.size() / FRAME_BYTES;
    py::array samples = decoded_array(read.frames.data(), frames, nullptr, format, rate);
    py::list warnings;
    if (read.trailing_bytes != 0)
        warnings.append(trailing_bytes_warning(read.trailing_bytes));
    const std::optional<uint64_t> declared = source.declared_frames();
    if (declared && frames < *declared)
        warnings.append(cut_short_warning(*declared, frames));
    return py::make_tuple(samples, warnings);
}

// read_file(encoded_path, path, dtype, rate, force) -> (samples, warnings):
// every frame of a G.729 WAV or raw frame file decoded at rate. path is what
// the caller gave, for the exceptions.
py::tuple read_file(py::bytes encoded_path, py::object path, const std::string &dtype, uint32_t rate,
                    bool force)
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
    return decode_source(*source, status, path, file, format, rate, force);
}

// read_bytes(data, name, dtype, rate, force) -> (samples, warnings): the
// same for the content of a file (what a file object's read() gave),
// recognised as a file of that content would be. name stands for it in the
// exceptions.
py::tuple read_bytes(py::object data, py::object name, const std::string &dtype, uint32_t rate,
                     bool force)
{
    const SampleFormat format = sample_format(dtype);
    ByteView content(data, "the file's content");
    auto source = std::make_unique<CodedSource>();
    CodedSource::Status status;
    {
        py::gil_scoped_release unlocked;
        status = source->open_memory(content.data(), content.size(), false);
    }
    return decode_source(*source, status, name, py::str(name), format, rate, force);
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
                    py::str("{} and {} are the same file").format(src, dst),
                    &wording);
    case ConvertFailure::OPEN_DESTINATION:
    case ConvertFailure::WRITE_DESTINATION:
    case ConvertFailure::STOPPED:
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
    InterruptCheck interrupt;
    {
        py::gil_scoped_release unlocked;
        result = convert_g729a(source.c_str(), destination.c_str(), MessageSink{},
                               StopCheck{&InterruptCheck::stop, &interrupt});
    }
    // Interrupted: the destination is as it was, the exception the signal's.
    if (result.failure == ConvertFailure::STOPPED)
        throw py::error_already_set();
    if (result.failure != ConvertFailure::NONE)
        raise_conversion_error(result, src, dst);
    return result.frames;
}

}  // namespace

void add_file_functions(py::module_ &module)
{
    module.def("read_file", &read_file, py::arg("encoded_path"), py::arg("path"), py::arg("dtype"),
               py::arg("rate"), py::arg("force"),
               "read_file(encoded_path, path, dtype, rate, force)\n--\n\n"
               "read_file(encoded_path, path, dtype, rate, force) -> (samples, warnings); "
               "see g729a.read.");
    module.def("read_bytes", &read_bytes, py::arg("data"), py::arg("name"), py::arg("dtype"),
               py::arg("rate"), py::arg("force"),
               "read_bytes(data, name, dtype, rate, force)\n--\n\n"
               "read_bytes(data, name, dtype, rate, force) -> (samples, warnings); see g729a.read.");
    module.def("convert_file", &convert_file, py::arg("encoded_src"), py::arg("encoded_dst"),
               py::arg("src"), py::arg("dst"),
               "convert_file(encoded_src, encoded_dst, src, dst)\n--\n\n"
               "convert_file(encoded_src, encoded_dst, src, dst) -> frames; see g729a.convert.");
}

}  // namespace g729a_python
