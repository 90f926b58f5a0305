// The --report file: one JSON object per input, a line each, written as each
// conversion ends, with the keys of g729a2pcm-tree --report (input, output,
// status, message, frames, audio_seconds, wall_seconds) and lsp_repairs and
// nonfinite_frames, and for WAV and raw inputs parity_failures and
// declared_frames.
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
    uint64_t frames;      // frames decoded
    double wall_seconds;
    uint64_t lsp_repairs;
    uint64_t nonfinite_frames;
    // For a WAV or raw input (not a capture): parity_failures and
    // declared_frames (null when there is nothing declared) are written too.
    bool coded_input = false;
    uint64_t parity_failures = 0;
    std::optional<uint64_t> declared_frames;
};

class Report {
public:
    Report() = default;
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    ~Report();

    // Creates (or truncates) the file; false with errno set on failure.
    bool open(const std::string &path);
    // Appends one line; safe from several threads.
    void add(const ReportEntry &entry);
    // Appends a JSON object made elsewhere (a capture's stream) as one line.
    void add_object(const std::string &object);
    // Closes the file; false when some write failed.
    bool close();

private:
    std::mutex mutex_;
    FILE *file_ = nullptr;
    bool failed_ = false;
};

// s as a JSON string. Bytes that are not UTF-8 are written as the escapes
// U+DC80..U+DCFF that Python's surrogateescape gives them, so that
// os.fsencode recovers a file name exactly.
std::string json_string(const std::string &s);

// One entry as a JSON object, without a newline.
std::string json_object(const ReportEntry &entry);
