// Captures decoded into files stream by stream, and listed.
#include "g729a-decode/capture_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "capture/capture_file.h"
#include "capture/streams.h"
#include "g729a-decode/batch.h"
#include "g729a-decode/capture_parts.h"
#include "g729a-decode/capture_passes.h"
#include "g729a-decode/capture_report.h"
#include "io/coded_source.h"

namespace {

using capture::StreamSummary;

// A streamed input's descriptor and first bytes, read to tell what it holds
// and handed to libpcap before the rest.
struct StreamedInput {
    int fd = -1;
    unsigned char head[capture::CAPTURE_MAGIC_BYTES];
    size_t length = 0;
    size_t given = 0;  // of the head, to the reader of the stream
};
std::map<std::string, StreamedInput> streamed_inputs;

// Opens a streamed input once and reads its head; nullptr with errno set
// when it cannot be opened.
StreamedInput *streamed_input(const std::string &path)
{
    auto found = streamed_inputs.find(path);
    if (found != streamed_inputs.end())
        return &found->second;
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    StreamedInput &input = streamed_inputs[path];
    input.fd = fd;
    while (input.length < sizeof input.head) {
        const ssize_t n = ::read(fd, input.head + input.length, sizeof input.head - input.length);
        if (n > 0)
            input.length += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return &input;
}

// fopencookie's read: the head first, then the rest of the stream.
ssize_t read_streamed(void *cookie, char *buffer, size_t size)
{
    StreamedInput &input = *static_cast<StreamedInput *>(cookie);
    if (input.given < input.length) {
        const size_t n = std::min(size, input.length - input.given);
        std::memcpy(buffer, input.head + input.given, n);
        input.given += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t n = ::read(input.fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int close_streamed(void *cookie)
{
    StreamedInput &input = *static_cast<StreamedInput *>(cookie);
    return input.fd == STDIN_FILENO ? 0 : ::close(input.fd);
}

// Tells how the first pass over a capture went; returns the exit status so
// far: 0, or 3 with *problem set when libpcap refused a record (*readable
// false when it was the first).
int tell_scan(const std::string &path, bool read_to_end, const capture::CaptureScan &found,
              const capture::sip::CallFinder &calls, Console &console, bool *readable,
              std::string *problem)
{
    int status = EXIT_DONE;
    *readable = true;
    if (!read_to_end) {
        status = EXIT_NOT_G729;
        if (found.packets == 0) {
            *readable = false;
            *problem = "cannot read the capture: " + found.read_error;
            console.error(path, *problem);
            return status;
        }
        *problem = "stopped reading at packet " + std::to_string(found.packets + 1) + ": " +
                   found.read_error + "; the packets before it are read";
        console.error(path, *problem);
    } else if (found.cut_short) {
        console.warning(path, "the capture is cut short inside a packet; the " +
                                  std::to_string(found.packets) + " packets before it are read");
    }
    const uint64_t encrypted = calls.signalling().counts().tls_segments;
    if (encrypted > 0)
        console.detail(path, "signalling seen encrypted (TLS on port " +
                                 std::to_string(capture::sip::SIP_TLS_PORT) + ", " +
                                 std::to_string(encrypted) +
                                 " segments): those calls cannot be read, and their RTP is taken "
                                 "as streams of no call");
    if (calls.dialogs().calls_left_out() > 0)
        console.warning(path, "more than " + std::to_string(capture::sip::MAX_CALLS) +
                                  " SIP calls; the INVITEs of " +
                                  std::to_string(calls.dialogs().calls_left_out()) +
                                  " more are left out, their streams taken as streams of no call");
    if (found.skipped.too_many_streams > 0)
        console.warning(path, "more than " + std::to_string(capture::MAX_STREAMS) +
                                  " RTP streams; the " +
                                  std::to_string(found.skipped.too_many_streams) +
                                  " packets of the streams after them are left out");
    return status;
}

// Opens the capture (files read as one, or a streamed input); false with
// *problem told when it cannot be opened or libpcap refuses it.
bool open_capture(const std::vector<std::string> &files, capture::CaptureReader &reader,
                  Console &console, std::string *problem)
{
    const std::string &path = files.front();
    if (is_streamed_input(path)) {
        FILE *stream = streamed_capture(path);
        if (stream == nullptr) {
            *problem = std::string("cannot open: ") + std::strerror(errno);
            console.error(input_name(path), *problem);
            return false;
        }
        if (!reader.open(stream)) {
            *problem = "cannot read the capture: " + reader.error();
            console.error(input_name(path), *problem);
            return false;
        }
        return true;
    }
    if (!reader.open(files)) {
        *problem = "cannot read the capture: " + reader.error();
        console.error(path, *problem);
        return false;
    }
    return true;
}

// Opens the capture and runs the first pass; tells what went wrong or was
// left out. Returns the exit status so far (see tell_scan).
int scan(const std::vector<std::string> &files, capture::sip::CallFinder &calls, Console &console,
         capture::CaptureScan &found, bool *readable, std::string *problem)
{
    const std::string &path = files.front();
    capture::CaptureReader reader;
    *readable = open_capture(files, reader, console, problem);
    if (!*readable)
        return EXIT_NOT_G729;
    const bool read_to_end = capture::scan_capture(reader, calls, found);
    calls.note_streams(found);
    return tell_scan(input_name(path), read_to_end, found, calls, console, readable, problem);
}

// The calls of a capture and the payload types of its streams, as options ask.
capture::sip::CallFinder call_finder(const CaptureSettings &options)
{
    return capture::sip::CallFinder(options.payload_types,
                                    uint64_t{options.max_gap_seconds} * capture::CLOCK_RATE);
}

// Checks that the file at path is a capture; tells why not otherwise.
// Returns its exit status: 0, 2 when it cannot be opened, 3 when it is not a
// capture, 4 when it cannot be read.
int check_is_capture(const std::string &path, Console &console, std::string *problem)
{
    if (is_streamed_input(path)) {
        if (streamed_input_is_capture(path))
            return EXIT_DONE;
        *problem = "not a capture (pcap or pcapng); --list shows the RTP streams of captures";
        console.error(input_name(path), *problem);
        return EXIT_NOT_G729;
    }
    CodedSource source;
    const CodedSource::Status status = source.open(path, false);
    if (status == CodedSource::CANNOT_OPEN || status == CodedSource::READ_FAILED) {
        const FailureWording wording = word_failure(source.failure(), FileRole::INPUT);
        *problem = wording.message;
        console.error(path, *problem);
        return wording.exit_status;
    }
    if (source.kind() == InputKind::CAPTURE)
        return EXIT_DONE;
    *problem = "not a capture (pcap or pcapng); --list shows the RTP streams of captures";
    console.error(path, *problem);
    return EXIT_NOT_G729;
}

// A scanned capture as --list shows it: each call's line followed by its
// streams' lines indented by two spaces, then the lines of the streams of
// no call; and the report objects of the calls, then of every stream.
void capture_listing(const std::string &name, const capture::CaptureScan &found,
                     const capture::sip::CallFinder &calls, std::vector<std::string> *lines,
                     std::vector<std::string> *objects)
{
    const std::vector<capture::sip::CallRecord> &sip_calls = calls.dialogs().calls();
    const std::vector<CallSides> sides = streams_by_call(found, sip_calls.size());
    for (size_t c = 0; c < sip_calls.size(); c++) {
        objects->push_back(call_record(name, sip_calls[c], found, sides[c],
                                       calls.nanosecond_times(), nullptr, 0, ""));
        lines->push_back(call_list_line(sip_calls[c], found, sides[c], calls.nanosecond_times()));
        for (const std::vector<size_t> &side : sides[c])
            for (size_t stream : side)
                lines->push_back("  " + capture::stream_list_line(found.streams[stream]));
    }
    for (const StreamSummary &stream : found.streams) {
        objects->push_back(stream_record(name, stream, calls, nullptr, 0, "", 0, 0, 0));
        if (!stream.origin.in_call)
            lines->push_back(capture::stream_list_line(stream));
    }
}

}  // namespace

bool is_streamed_input(const std::string &path)
{
    struct stat st;
    return path == "-" ||
           (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool streamed_input_is_capture(const std::string &path)
{
    const StreamedInput *input = streamed_input(path);
    return input != nullptr && capture::has_capture_magic(input->head, input->length);
}

bool probed_stream(const std::string &path, int *fd, const unsigned char **head, size_t *length)
{
    const auto found = streamed_inputs.find(path);
    if (found == streamed_inputs.end() || found->second.given != 0)
        return false;
    *fd = found->second.fd;
    *head = found->second.head;
    *length = found->second.length;
    return true;
}

FILE *streamed_capture(const std::string &path)
{
    StreamedInput *input = streamed_input(path);
    if (input == nullptr)
        return nullptr;
    cookie_io_functions_t functions{};
    functions.read = read_streamed;
    functions.close = close_streamed;
    return fopencookie(input, "r", functions);
}

int decode_capture(const std::vector<std::string> &files, const std::string &outdir,
                   const CaptureSettings &options, const DecodeSettings &settings,
                   std::set<std::string> &reserved, Console &console, Report *report)
{
    const std::string &path = files.front();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const bool from_pipe = files.size() == 1 && is_streamed_input(path);
    const std::string name = input_name(path);
    CaptureProgress progress(console, name);
    const char *extension = extension_of(options.container);
    CaptureRun run{name,      files,   outdir,  path == "-" ? "stdin" : capture::capture_stem(path),
                   extension, {},      options, settings,
                   reserved,  console, progress};
    if ((path == "-" ? fstat(STDIN_FILENO, &run.capture_stat)
                     : stat(path.c_str(), &run.capture_stat)) != 0) {
        const std::string message = std::string("cannot open: ") + std::strerror(errno);
        console.error(name, message);
        report_capture(report, name, outdir, EXIT_CANNOT_OPEN, message, 0, elapsed(), 0, 0, 0);
        return EXIT_CANNOT_OPEN;
    }
    capture::CaptureScan found;
    bool readable = false;
    std::string problem;
    int status = EXIT_DONE;
    capture::sip::CallFinder calls = call_finder(options);
    run.calls = &calls;
    GroupStates states;
    std::vector<size_t> clashing;
    PassesOutcome passes;
    size_t audio_streams = 0;
    if (from_pipe) {
        // One pass: the streams are found, held and written as it goes.
        capture::CaptureReader reader;
        if (open_capture(files, reader, console, &problem)) {
            passes = decode_capture_stream(run, reader, calls, found, states, &clashing, &readable);
            calls.note_streams(found);
            status = tell_scan(name, found.read_error.empty() || found.cut_short, found, calls,
                               console, &readable, &problem);
        } else {
            status = EXIT_NOT_G729;
        }
        for (const StreamSummary &s : found.streams)
            audio_streams += s.carries_audio;
        if (readable)
            console.detail(name, scan_summary(found, audio_streams, calls));
    } else {
        status = scan(files, calls, console, found, &readable, &problem);
        std::vector<size_t> audio;
        for (size_t i = 0; i < found.streams.size(); i++)
            if (found.streams[i].carries_audio)
                audio.push_back(i);
        audio_streams = audio.size();
        if (readable) {
            console.detail(name, scan_summary(found, audio_streams, calls));
            std::set<std::string> taken;
            const std::vector<Group> groups = plan_groups(run, found, audio, taken, &clashing);
            passes = decode_capture_file(run, found, groups, states);
        }
    }
    if (!readable) {
        report_capture(report, name, outdir, status, problem, 0, elapsed(), 0, 0, passes.passes);
        return status;
    }
    status = std::max(status, passes.status);
    if (problem.empty())
        problem = passes.problem;
    if (passes.passes > 2)
        console.detail(name, "read " + std::to_string(passes.passes) + " times");
    progress.finish();

    CaptureTotals totals;
    status =
        std::max(status, tell_streams(run, found, states, clashing, report, &totals, &problem));
    report_calls(report, run, found, states);
    for (const auto &state : states)
        reserved.insert(state->files.outputs().begin(), state->files.outputs().end());
    if (audio_streams == 0) {
        problem = nothing_to_decode(found, options.payload_types, !calls.dialogs().calls().empty());
        console.error(name, problem);
        status = std::max(status, static_cast<int>(EXIT_NOT_G729));
    }
    report_capture(report, name, outdir, status, status == EXIT_DONE ? "done" : problem,
                   totals.frames, elapsed(), totals.lsp_repairs, totals.nonfinite_frames,
                   passes.passes);
    return status;
}

int list_capture(const std::vector<std::string> &files, const CaptureSettings &options,
                 bool name_lines, bool json, Console &console, Report *report)
{
    const std::string &path = files.front();
    const std::string name = input_name(path);
    std::string problem;
    int status = EXIT_DONE;
    for (const std::string &file : files)
        if (status == EXIT_DONE)
            status = check_is_capture(file, console, &problem);
    capture::CaptureScan found;
    bool readable = false;
    capture::sip::CallFinder calls = call_finder(options);
    if (status == EXIT_DONE)
        status = scan(files, calls, console, found, &readable, &problem);
    if (!readable) {
        if (report != nullptr)
            report->add(ReportEntry{name, "", status, problem, 0, 0, 0, 0, false, 0, std::nullopt});
        return status;
    }
    const std::string prefix = name_lines ? name + ": " : "";
    std::vector<std::string> lines, objects;
    capture_listing(name, found, calls, &lines, &objects);
    for (const std::string &line : json ? objects : lines)
        fputs(((json ? std::string() : prefix) + line + "\n").c_str(), stdout);
    size_t audio_streams = 0;
    for (const StreamSummary &stream : found.streams) {
        audio_streams += stream.carries_audio;
        tell_stream_notes(console, name, stream);
    }
    if (report != nullptr)
        for (const std::string &object : objects)
            report->add_object(object);
    console.detail(name, scan_summary(found, audio_streams, calls));
    if (found.streams.empty()) {
        problem = no_rtp_stream(found);
        console.error(name, problem);
        status = std::max(status, static_cast<int>(EXIT_NOT_G729));
        if (report != nullptr)
            report->add(ReportEntry{name, "", status, problem, 0, 0, 0, 0, false, 0, std::nullopt});
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        console.error("standard output", std::string("cannot write: ") + std::strerror(errno));
        return EXIT_IO;
    }
    return status;
}

int describe_capture(const std::string &path, const CaptureSettings &options, Console &console,
                     std::vector<std::string> *lines, std::vector<std::string> *objects,
                     std::string *problem)
{
    capture::CaptureScan found;
    bool readable = false;
    capture::sip::CallFinder calls = call_finder(options);
    const int status = scan({path}, calls, console, found, &readable, problem);
    if (!readable)
        return status;
    for (const StreamSummary &stream : found.streams) {
        lines->push_back(capture::stream_list_line(stream));
        objects->push_back(stream_record(input_name(path), stream, calls, nullptr, 0, "", 0, 0, 0));
    }
    if (found.streams.empty()) {
        *problem = no_rtp_stream(found);
        return std::max(status, static_cast<int>(EXIT_NOT_G729));
    }
    return status;
}
