// One output of g729a-decode, for a file, standard output and a capture's
// part alike: the existing-output rules (--no-clobber, --skip-existing), the
// inputs it must not be, the file that appears whole or not at all, and the
// writer and sample sink in front of it. admit, open, write, commit; any
// failure discards what was written and leaves status() and message().
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "g729a-decode/audio_sink.h"
#include "g729a-decode/conversion.h"
#include "io/output_file.h"
#include "io/wav_writer.h"


// What --skip-existing and --no-clobber make of an output at path (standard
// output, "-", is always written): write it, skip it (it exists and
// --skip-existing), or refuse it (it exists and --no-clobber).
enum class ExistingOutput { WRITE, SKIP, REFUSE };
ExistingOutput existing_output(const DecodeSettings &settings, const std::string &path);

// The coded frames an existing WAV output holds, from its header: its data
// size divided by the bytes a frame takes at the header's rate, sample size
// and channels (the size of the file past the data chunk's start when the
// chunk's size is unknown or too large). Nothing for a raw output, a file
// that is not a WAV of this program's layout, or one that cannot be read.
std::optional<uint64_t> frames_in_existing_output(const std::string &path);

// An input the output must not be: its stat and the name messages give it.
struct GuardedInput {
    const struct stat *file_stat;
    std::string name;
};

class OutputTarget {
public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;
    ~OutputTarget();  // discards an output not committed

    // What --skip-existing and --no-clobber make of an output at path:
    // WRITE, SKIP (message() "exists; skipped") or REFUSE (status() and
    // message() set; also a closed standard output for "-"). Checked before
    // the inputs are opened.
    ExistingOutput admit(const std::string &path, const DecodeSettings &settings);

    // Opens path ("-" for standard output) for samples in layout, refusing
    // any of the inputs (the first is also the one OutputFile compares
    // through links), and writes the header for sample_frames sample frames
    // (UINT64_MAX when unknown). False after a failure.
    bool open(const std::string &path, const AudioLayout &layout, Container container,
              const std::vector<GuardedInput> &inputs, uint64_t sample_frames,
              const char *temp_tag);

    // Before open: a file output is written through a stdio buffer of this
    // many bytes, so in pieces of that size, rather than of the default.
    void set_buffer(size_t bytes) { buffer_bytes_ = bytes; }

    // AudioSink::write on the open output; false after a failure.
    bool write(const int16_t *const pcm[], const double *const exact[], size_t count);

    // The rest of the samples, the header corrected and the output made
    // whole (renamed into place, or flushed to standard output). False
    // after a failure.
    bool commit();

    // commit() in two steps, which may run on different threads: every
    // sample written, the header corrected, standard output flushed and the
    // writer freed; then a file output synced, renamed into place and its
    // folder synced. make_whole() has work only when awaits_disk().
    bool finish_samples();
    bool make_whole();
    bool awaits_disk() const { return !to_stdout_; }

    // Leaves a file destination as it was; what went to standard output
    // stays sent.
    void discard();

    bool is_open() const { return sink_ != nullptr; }
    // After a refusal or failure: the exit status and the message.
    int status() const { return status_; }
    const std::string &message() const { return message_; }

private:
    bool open_stream(const std::string &path, const std::vector<GuardedInput> &inputs,
                     const char *temp_tag);
    bool flush_standard_output();
    // Records a failure (or a refusal), discards the output; always false.
    bool fail(const Failure &failure);
    bool fail(int status, const std::string &message);

    size_t buffer_bytes_ = 0;
    std::unique_ptr<char[]> buffer_;  // the file's stdio buffer, which outlives it
    OutputFile file_;
    bool to_stdout_ = false;
    bool seekable_ = false;
    std::unique_ptr<SampleWriter> writer_;
    std::unique_ptr<AudioSink> sink_;
    int status_ = EXIT_DONE;
    std::string message_;
};
