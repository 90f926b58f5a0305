// One conversion of g729a-decode: one input (or two, as the channels of a
// stereo file) decoded into one output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"
#include "g729a-decode/audio_sink.h"
#include "g729a-decode/console.h"
#include "io/failure.h"
#include "io/frame_decoding.h"
#include "io/wav_writer.h"

// The exit codes, which --help, the README and the manual page list.

enum ExitStatus {
    EXIT_DONE = 0,
    EXIT_USAGE = 1,
    EXIT_CANNOT_OPEN = 2,  // an input or output cannot be opened, or must not be replaced
    EXIT_NOT_G729 = 3,     // an input is not G.729 data
    EXIT_IO = 4,           // reading or writing failed, or a WAV would pass 4 GiB
};

// The program's name in its temporary files, ".NAME.g729a-decode-PID-XXXXXX".
inline constexpr char TEMP_TAG[] = "g729a-decode";

// g729a-decode's wording of a failure of an input or an output: its exit
// status and its message ("cannot open: ...", "cannot write: ...").
enum class FileRole { INPUT, OUTPUT };
struct FailureWording {
    int exit_status;
    std::string message;
};
FailureWording word_failure(const Failure &failure, FileRole role);

// How every conversion of a run is done.
struct DecodeSettings {
    SampleFormat format = SampleFormat::S16;
    uint32_t rate = g729a::SAMPLE_RATE;
    bool force_raw = false;      // every input is raw frames
    bool force = false;          // inputs that do not look like G.729 are decoded too
    // The program started with standard input or output closed: "-" for
    // it is an error rather than /dev/null.
    bool standard_input_closed = false;
    bool standard_output_closed = false;
    bool no_clobber = false;     // an existing output is an error
    bool skip_existing = false;  // an existing output is left as it is
};

struct Conversion {
    std::vector<std::string> inputs;  // one, or left and right
    std::string output;               // "-" for standard output
    Container container = Container::WAV;
    // When not empty, the conversion is refused with this message before
    // anything is opened (an output that is another conversion's input, an
    // output name two inputs share).
    std::string refusal;
    bool refusal_names_input = false;  // the message names the input, not the output
    // When not empty, the input is not G.729 and is copied unchanged
    // (--copy-other): what its format chunk declares ("16-bit PCM").
    std::string copied_audio;
    bool make_folders = false;  // the output's folders are created as needed
};

// What became of one input.
struct InputOutcome {
    uint64_t frames = 0;
    // False when the frames are not known: an output --skip-existing left
    // that is raw, or whose header cannot be read.
    bool frames_known = true;
    FlagCounts flags;
    uint64_t parity_failures = 0;  // over every frame read, all-zero frames aside
    // What a WAV file's data chunk declares (nothing for raw input, no data
    // chunk or a size of 0).
    std::optional<uint64_t> declared_frames;
};

struct ConversionOutcome {
    int status = EXIT_DONE;
    std::string message = "done";   // the error, or "done" with any warnings
    std::vector<InputOutcome> inputs;  // in the order of Conversion::inputs
    double wall_seconds = 0;
    bool output_kept = false;  // --skip-existing left the output as it was
    bool copied = false;       // the input was copied unchanged
};

// What the conversions running at once have done so far, for the progress
// line.
struct ProgressCounters {
    std::atomic<uint64_t> frames{0};      // frames decoded, over all inputs
    std::atomic<uint64_t> bytes_read{0};  // bytes taken from the inputs
};

// One conversion taken a block at a time, so that a thread can keep several
// in flight and decode their blocks together (decode_blocks): begin, then
// read, decode the blocks it gives, write, until read or write says it has
// ended. Messages go to console as they arise.
class ConversionSteps {
public:
    ConversionSteps(const Conversion &conversion, const DecodeSettings &settings, Console &console,
                    ProgressCounters &progress);
    ~ConversionSteps();
    ConversionSteps(const ConversionSteps &) = delete;
    ConversionSteps &operator=(const ConversionSteps &) = delete;

    // Everything before the first block: the checks, the inputs and the
    // output with its header. False when the conversion has ended already
    // (refused, skipped or failed).
    bool begin();

    // Reads the next block of every input and adds to *blocks those to
    // decode. False when the conversion has ended: every input had ended,
    // and the output is complete (or could not be completed), or is
    // written and awaits commit().
    bool read(std::vector<StreamBlock> *blocks);

    // Takes the decoded blocks: their flags counted, their samples written.
    // False when the conversion has ended (a read or write failure).
    bool write();

    // True once every sample is written to a file output that is not yet
    // in place: commit() then syncs it, renames it into place and syncs its
    // folder, on any thread. The buffers of the decoding are freed by then.
    bool awaits_commit() const;
    void commit();

    // What became of it, once it has ended (and been committed).
    ConversionOutcome outcome() const;

private:
    class Run;
    std::unique_ptr<Run> run_;
};
