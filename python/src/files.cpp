#include "files.h"

#include <pybind11/numpy.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "pcm_convert.h"
#include "stream_decode.h"
#include "wav_format.h"
#include "wav_source.h"

namespace py = pybind11;

namespace g729a_python {
namespace {

// Raises OSError(error_number, its text, path), as Python's own file
// functions do, with g729a2pcm's exit status when there is one.
[[noreturn]] void raise_os_error(int error_number, py::handle path, int exit_status = 0,
                                 const char *command_message = nullptr)
{
    if (error_number == 0)
        error_number = EIO;
    py::object error = py::module_::import("builtins").attr("OSError")(
        error_number, std::strerror(error_number), path);
    if (exit_status != 0) {
        error.attr("exit_status") = exit_status;
        error.attr("command_message") = command_message;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Raises an exception of the given type with message, carrying g729a2pcm's
// exit status and message when there are some.
[[noreturn]] void raise_error(py::handle type, const std::string &message, int exit_status = 0,
                              const char *command_message = nullptr)
{
    py::object error = type(message);
    if (exit_status != 0) {
        error.attr("exit_status") = exit_status;
        error.attr("command_message") = command_message;
    }
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// A path as the system takes it ("-" is a file of that name, not standard
// input: these are paths, as for Python's open()).
std::string system_path(py::bytes encoded)
{
    std::string path = encoded;
    return path == "-" ? "./-" : path;
}

// The lines a conversion reports, and errno as it was when the last one came:
// the failing call's, since the conversion reports a failure right after it.
struct ConversionLines {
    std::string last;
    int error_number = 0;

    static void collect(void *context, const char *line)
    {
        auto *lines = static_cast<ConversionLines *>(context);
        lines->error_number = errno;
        lines->last = line;
    }
};

// Why g729a2pcm refuses a source that starts with "RIFF", in English, from
// the same source handling as g729a-decode's.
std::string refusal_reason(const std::string &source)
{
    std::vector<unsigned char> head(WAV_SCAN_LIMIT);
    FILE *file = std::fopen(source.c_str(), "rb");
    if (file == nullptr)
        return "not G.729 data";
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    if (std::optional<std::string> other = declared_non_g729_format(head.data(), head.size()))
        return "not G.729: " + *other;
    return "not G.729 data";
}

// The conversion refuses a directory as source after opening it, when errno
// no longer tells why.
bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Raises the exception for a failed conversion: OSError with errno and the
// path concerned for files that cannot be opened, read or written (its
// subclass shutil.SameFileError when the destination is the source),
// ValueError for a source that is not G.729. Each carries g729a2pcm's exit
// status and message as exit_status and command_message.
[[noreturn]] void raise_conversion_error(int status, const ConversionLines &lines,
                                         const std::string &source, py::handle src, py::handle dst)
{
    const char *message = lines.last.c_str();
    if (lines.last == MSG_OPEN_SOURCE)
        raise_os_error(is_directory(source) ? EISDIR : lines.error_number, src, status, message);
    if (lines.last == MSG_READ)
        raise_os_error(lines.error_number, src, status, message);
    if (lines.last == MSG_OPEN_DESTINATION || lines.last == MSG_WRITE)
        raise_os_error(lines.error_number, dst, status, message);
    if (lines.last == MSG_SAME_FILE)
        raise_error(py::module_::import("shutil").attr("SameFileError"),
                    std::string(py::str(src)) + " and " + std::string(py::str(dst)) + " are the same file", status, message);
    if (lines.last == MSG_NOT_WAV)
        raise_error(PyExc_ValueError,
                    std::string(py::str(src)) + ": not a WAV file (it does not begin with RIFF)",
                    status, message);
    if (lines.last == MSG_NOT_G729A)
        raise_error(PyExc_ValueError, std::string(py::str(src)) + ": " + refusal_reason(source),
                    status, message);
    raise_error(PyExc_RuntimeError, "conversion failed: " + lines.last, status, message);
}

// convert_file(encoded_src, encoded_dst, src, dst) -> frames: g729a2pcm's
// conversion, its output written atomically; src and dst are what the caller
// gave, for the exceptions.
uint64_t convert_file(py::bytes encoded_src, py::bytes encoded_dst, py::object src, py::object dst)
{
    const std::string source = system_path(encoded_src), destination = system_path(encoded_dst);
    ConversionLines lines;
    uint64_t frames = 0;
    int status;
    {
        py::gil_scoped_release unlocked;
        errno = 0;  // so that a failure reported without errno is not given a stale one
        status = convert_g729a_wav(source.c_str(), destination.c_str(),
                                   MessageSink{&ConversionLines::collect, &lines}, &frames);
    }
    if (status != CONVERT_DONE)
        raise_conversion_error(status, lines, source, src, dst);
    return frames;
}

}  // namespace

void add_file_functions(py::module_ &module)
{
    module.def("convert_file", &convert_file, py::arg("encoded_src"), py::arg("encoded_dst"),
               py::arg("src"), py::arg("dst"),
               "convert_file(encoded_src, encoded_dst, src, dst) -> frames; see g729a.convert.");
}

}  // namespace g729a_python
