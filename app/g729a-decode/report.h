// The --report file: one JSON object per input, a line each, written as each
// conversion ends, with the keys of g729a2pcm-tree --report (input, output,
// status, message, frames, audio_seconds, wall_seconds) and lsp_repairs and
// nonfinite_frames, and for WAV and raw inputs parity_failures and
// declared_frames.
// A new report is written to a temporary file beside it
// and renamed into place when the run ends, or when a signal interrupts it,
// so the file holds one whole run's lines (those finished so far, each
// whole); --report-append adds to the file itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

struct ReportEntry {
    std::string input;
    std::string output;
    int status;           // the exit code of this input's conversion
    std::string message;  // what was said about it, or "done"
    uint64_t frames;      // frames decoded (or held by an output left as it was)
    double wall_seconds;
    uint64_t lsp_repairs;
    uint64_t nonfinite_frames;
    // For a WAV or raw input (not a capture): parity_failures and
    // declared_frames (null when there is nothing declared) are written too.
    bool coded_input = false;
    uint64_t parity_failures = 0;
    std::optional<uint64_t> declared_frames;
    // False when frames is not known (a raw output --skip-existing left):
    // frames and audio_seconds are null.
    bool frames_known = true;
};

class Report {
public:
    Report() = default;
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    ~Report();

    // Starts a new report in a temporary file beside path, or with append
    // adds to the end of path (a log over several runs); false with errno
    // set on failure.
    bool open(const std::string &path, bool append);
    // Appends one line; safe from several threads.
    void add(const ReportEntry &entry);
    // Appends a JSON object made elsewhere (a capture's stream) as one line.
    void add_object(const std::string &object);
    // Closes the file and renames a new report into place; false when some
    // write failed.
    bool close();

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string temporary_;  // a new report's file until close(), or empty
    std::string path_;
    bool failed_ = false;
};

// s as a JSON string. Bytes that are not UTF-8 are written as the escapes
// U+DC80..U+DCFF that Python's surrogateescape gives them, so that
// os.fsencode recovers a file name exactly.
std::string json_string(const std::string &s);

// One entry as a JSON object, without a newline.
std::string json_object(const ReportEntry &entry);
