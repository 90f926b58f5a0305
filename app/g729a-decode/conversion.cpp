#include "g729a-decode/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "g729a-decode/audio_sink.h"
#include "io/coded_source.h"
#include "io/frame_decoding.h"
#include "g729a/g729a.h"
#include "io/output_file.h"
#include "io/resampler.h"

namespace {

// Frames read, decoded and written at a time.
constexpr size_t BLOCK_FRAMES = 256;
const char TEMP_TAG[] = "g729a-decode";

// One input being decoded: its source, its decoder and the block it is at.
struct Stream {
    std::string path;
    CodedSource source;
    g729a::Decoder decoder;
    std::vector<unsigned char> coded = std::vector<unsigned char>(BLOCK_FRAMES * g729a::FRAME_BYTES);
    std::vector<int16_t> pcm = std::vector<int16_t>(BLOCK_FRAMES * g729a::FRAME_SAMPLES);
    std::vector<double> exact = std::vector<double>(BLOCK_FRAMES * g729a::FRAME_SAMPLES);
    std::vector<unsigned> flags = std::vector<unsigned>(BLOCK_FRAMES);
    size_t block_frames = 0;  // frames in the current block
    bool ended = false;
    uint64_t bytes_counted = 0;  // of source.bytes_read(), already in the progress counters
};

// Where the samples go: a file through OutputFile, or standard output.
class Destination {
public:
    // Opens path ("-" for standard output) unless it is one of the inputs.
    // Returns EXIT_DONE, or the exit status with *message set.
    int open(const std::string &path, const std::vector<std::unique_ptr<Stream>> &streams, std::string *message)
    {
        to_stdout_ = path == "-";
        struct stat st;
        const bool exists = to_stdout_ ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
        // Only a regular file can be destroyed by writing it (a terminal may
        // well be both standard input and standard output).
        for (const auto &s : streams)
            if (exists && S_ISREG(st.st_mode) && same_file(st, s->source.file_stat())) {
                *message = "is the input " + input_name(s->path) + "; not overwritten";
                return EXIT_CANNOT_OPEN;
            }
        if (to_stdout_) {
            const int flags = fcntl(STDOUT_FILENO, F_GETFL);
            // Rewinding a file opened for appending would write at its end.
            seekable_ = exists && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND);
            return EXIT_DONE;
        }
        switch (file_.open(path, &streams.front()->source.file_stat(), TEMP_TAG)) {
        case OutputFile::OK:
            seekable_ = file_.seekable();
            return EXIT_DONE;
        case OutputFile::SAME_AS_SOURCE:
            *message = "is the input " + input_name(streams.front()->path) + "; not overwritten";
            return EXIT_CANNOT_OPEN;
        default:
            *message = std::string("cannot create: ") + std::strerror(errno);
            return EXIT_CANNOT_OPEN;
        }
    }

    FILE *stream() const { return to_stdout_ ? stdout : file_.stream(); }
    bool to_stdout() const { return to_stdout_; }
    bool seekable() const { return seekable_; }

    // Makes the output whole: renamed into place, or flushed to standard
    // output.
    bool commit()
    {
        if (to_stdout_)
            return fflush(stdout) == 0 && !ferror(stdout);
        return file_.commit() == OutputFile::OK;
    }

    // Leaves a file destination as it was; what went to standard output
    // stays sent.
    void discard()
    {
        if (!to_stdout_)
            file_.discard();
    }

private:
    OutputFile file_;
    bool to_stdout_ = false;
    bool seekable_ = false;
};

}  // namespace

// A conversion in progress: its inputs, output and outcome.
class ConversionSteps::Run {
public:
    Run(const Conversion &conversion, const DecodeSettings &settings, Console &console,
        ProgressCounters &progress)
        : conversion_(conversion), settings_(settings), console_(console), progress_(progress)
    {
        outcome_.inputs.resize(conversion.inputs.size());
    }

    // From the first check to the output's header; false when the
    // conversion has ended already.
    bool begin()
    {
        start_ = std::chrono::steady_clock::now();
        if (prepared() && !skip_if_present() && open_inputs() && open_output())
            return true;
        return end();
    }

    // The next block of every input, until one fails to be read; the blocks
    // read go to *blocks. False when every input had ended: the output is
    // then made whole.
    bool read(std::vector<StreamBlock> *blocks)
    {
        size_t block = 0;
        for (size_t c = 0; c < streams_.size(); c++) {
            if (!read_block(c)) {
                read_failure_ = c;
                break;
            }
            Stream &s = *streams_[c];
            block = std::max(block, s.block_frames);
            if (s.block_frames > 0)
                blocks->push_back(StreamBlock{&s.decoder, s.coded.data(), nullptr, s.block_frames,
                                              s.pcm.data(), s.exact.data(), s.flags.data()});
        }
        if (block == 0 && read_failure_ == NO_FAILURE)
            return finish();
        return true;
    }

    // The decoded blocks' flags counted (up to an input that failed to be
    // read) and their samples written; false when the conversion has ended.
    bool write()
    {
        size_t block = 0;
        for (size_t c = 0; c < streams_.size() && c < read_failure_; c++) {
            account_block(c);
            block = std::max(block, streams_[c]->block_frames);
        }
        if (read_failure_ != NO_FAILURE) {
            const Stream &s = *streams_[read_failure_];
            abandon(EXIT_IO, input_name(s.path), std::string("cannot read: ") + std::strerror(s.source.error_number()));
            return end();
        }
        const int16_t *pcm[2];
        const double *exact[2];
        for (size_t c = 0; c < streams_.size(); c++) {
            Stream &s = *streams_[c];
            // An input that has ended goes on as silence.
            std::fill(s.pcm.begin() + s.block_frames * g729a::FRAME_SAMPLES, s.pcm.begin() + block * g729a::FRAME_SAMPLES, 0);
            std::fill(s.exact.begin() + s.block_frames * g729a::FRAME_SAMPLES,
                      s.exact.begin() + block * g729a::FRAME_SAMPLES, 0.0);
            pcm[c] = s.pcm.data();
            exact[c] = s.exact.data();
        }
        if (!check_sink(sink_->write(pcm, exact, block * g729a::FRAME_SAMPLES)))
            return end();
        return true;
    }

    ConversionOutcome outcome() const { return outcome_; }

    bool awaits_commit() const { return awaits_commit_; }

    // The output made whole and the warnings told; the conversion's end.
    void commit()
    {
        awaits_commit_ = false;
        if (!destination_.commit())
            abandon(EXIT_IO, output_name(conversion_.output), std::string("cannot write: ") + std::strerror(errno));
        else
            report_success();
        end();
    }

private:
    static constexpr size_t NO_FAILURE = SIZE_MAX;

    // Records the time the conversion took; always false, for "has ended".
    bool end()
    {
        outcome_.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return false;
    }

    // Refuses a conversion planned as refused, or whose output exists under
    // --no-clobber; false then.
    bool prepared()
    {
        if (!conversion_.refusal.empty())
            return fail(EXIT_CANNOT_OPEN, output_name(conversion_.output), conversion_.refusal);
        if (existing_output(settings_, conversion_.output) == ExistingOutput::REFUSE)
            return fail(EXIT_CANNOT_OPEN, conversion_.output, "exists; not replaced (--no-clobber)");
        return true;
    }

    // True when --skip-existing leaves the output as it is.
    bool skip_if_present()
    {
        if (existing_output(settings_, conversion_.output) != ExistingOutput::SKIP)
            return false;
        outcome_.message = "skipped: the output exists";
        console_.detail(conversion_.output, "exists; skipped");
        return true;
    }

    // Reports a failure and records it as the outcome; always false.
    bool fail(int status, const std::string &subject, const std::string &text)
    {
        console_.error(subject, text);
        outcome_.status = status;
        outcome_.message = text;
        return false;
    }

    // Opens every input, its head read and its frames found; false after
    // a failure.
    bool open_inputs()
    {
        for (const std::string &path : conversion_.inputs) {
            auto stream = std::make_unique<Stream>();
            stream->path = path;
            const CodedSource::Status status =
                path == "-" ? stream->source.open_standard_input(settings_.force_raw)
                            : stream->source.open(path, settings_.force_raw);
            switch (status) {
            case CodedSource::OK:
                break;
            case CodedSource::CANNOT_OPEN:
                return fail(EXIT_CANNOT_OPEN, input_name(path), "cannot open: " + stream->source.reason());
            case CodedSource::NOT_G729:
                return fail(EXIT_NOT_G729, input_name(path), "not G.729: " + stream->source.reason());
            case CodedSource::READ_FAILED:
                return fail(EXIT_IO, input_name(path), "cannot read: " + stream->source.reason());
            }
            // A capture holds streams, each an output of its own (--raw
            // would take it as frames).
            if (stream->source.kind() == InputKind::CAPTURE)
                return fail(EXIT_NOT_G729, input_name(path),
                            "not G.729 frames: a network capture, whose RTP streams are decoded one file each "
                            "with -d OUTDIR");
            streams_.push_back(std::move(stream));
        }
        return true;
    }

    // What the output holds: the format and rate asked for, a channel per
    // input.
    AudioLayout layout() const
    {
        return AudioLayout{settings_.format, static_cast<unsigned>(streams_.size()), settings_.rate};
    }

    // Sample frames of the output, when every input's length is known.
    uint64_t expected_sample_frames() const
    {
        uint64_t frames = 0;
        for (const auto &s : streams_) {
            if (!s->source.frames_known())
                return UINT64_MAX;
            frames = std::max(frames, s->source.known_frames());
        }
        return resampled_length(frames * g729a::FRAME_SAMPLES, settings_.rate);
    }

    // The output opened and its header written, once the inputs are open;
    // false after a failure.
    bool open_output()
    {
        const std::string out_name = output_name(conversion_.output);
        std::string message;
        const int status = destination_.open(conversion_.output, streams_, &message);
        if (status != EXIT_DONE)
            return fail(status, out_name, message);
        writer_ = std::make_unique<SampleWriter>(destination_.stream(), layout(), conversion_.container,
                                                 destination_.seekable());
        switch (writer_->begin(expected_sample_frames())) {
        case SampleWriter::OK:
            break;
        case SampleWriter::TOO_LARGE:
            return abandon(EXIT_IO, out_name, wav_too_large_message());
        case SampleWriter::WRITE_FAILED:
            return abandon(EXIT_IO, out_name, std::string("cannot write: ") + std::strerror(errno));
        }
        sink_ = std::make_unique<AudioSink>(*writer_, layout());
        return true;
    }

    // After the last block: the rest of the samples, the output made whole
    // and the warnings told. Always false, for "has ended".
    bool finish()
    {
        if (!check_sink(sink_->finish()))
            return end();
        release_buffers();
        // Standard output is flushed here; a file waits for commit(), which
        // syncs it to the disk, on a thread that need not decode meanwhile.
        if (destination_.to_stdout()) {
            commit();
            return false;
        }
        awaits_commit_ = true;
        return false;
    }

    // The inputs, their decoders and buffers, freed once every sample is
    // written, on the thread that allocated them, so that an output
    // waiting for commit() holds little memory.
    void release_buffers()
    {
        sink_.reset();
        writer_.reset();
        for (const auto &s : streams_)
            ended_inputs_.push_back(EndedInput{s->path, s->source.trailing_bytes()});
        streams_.clear();
    }

    // The next block of input c read; false after a read error.
    bool read_block(size_t c)
    {
        Stream &s = *streams_[c];
        s.block_frames = 0;
        if (s.ended)
            return true;
        const size_t n = s.source.read(s.coded.data(), BLOCK_FRAMES);
        s.ended = n < BLOCK_FRAMES;
        progress_.bytes_read += s.source.bytes_read() - s.bytes_counted;
        s.bytes_counted = s.source.bytes_read();
        if (s.source.read_failed())
            return false;
        s.block_frames = n;
        return true;
    }

    // The flags of input c's decoded block counted.
    void account_block(size_t c)
    {
        const Stream &s = *streams_[c];
        InputOutcome &counts = outcome_.inputs[c];
        for (size_t i = 0; i < s.block_frames; i++)
            if (s.flags[i] != 0)
                note_flags(s, counts.frames + i, s.flags[i], counts);
        counts.frames += s.block_frames;
        progress_.frames += s.block_frames;
    }

    // Counts a frame's flags; the LSP repairs are told only when verbose.
    void note_flags(const Stream &s, uint64_t frame, unsigned flags, InputOutcome &counts)
    {
        counts.flags.add(flags);
        if (!console_.verbose())
            return;
        char at[64];
        snprintf(at, sizeof at, "frame %llu (%.2f s): ", static_cast<unsigned long long>(frame),
                 static_cast<double>(frame) / FRAMES_PER_SECOND);
        if (flags & G729A_LSP_LOW)
            console_.detail(input_name(s.path), std::string(at) + "lowest spectral line raised to its limit");
        if (flags & G729A_LSP_HIGH)
            console_.detail(input_name(s.path), std::string(at) + "highest spectral line lowered to its limit");
    }

    // True when the sink took the samples; otherwise reports why not and
    // abandons the output.
    bool check_sink(AudioSink::Status status)
    {
        return status == AudioSink::OK ||
               abandon(EXIT_IO, output_name(conversion_.output), sink_failure_message(status, *sink_));
    }

    // Fails and leaves the output as it was (a temporary file is removed).
    bool abandon(int status, const std::string &subject, const std::string &text)
    {
        fail(status, subject, text);
        destination_.discard();
        return false;
    }

    // The warnings about a finished conversion, and its summary when verbose.
    void report_success()
    {
        std::string warnings;
        const auto warn = [&](const std::string &subject, const std::string &text) {
            console_.warning(subject, text);
            warnings += "; " + text;
        };
        for (size_t c = 0; c < ended_inputs_.size(); c++) {
            const EndedInput &input = ended_inputs_[c];
            const InputOutcome &counts = outcome_.inputs[c];
            const std::string name = input_name(input.path);
            if (input.trailing_bytes != 0)
                warn(name, "the last " + std::to_string(input.trailing_bytes) +
                               " bytes are not a whole frame and were not decoded");
            if (counts.flags.nonfinite_frames != 0)
                warn(name, std::to_string(counts.flags.nonfinite_frames) +
                               " frames decoded to infinite or NaN values, written as " + nonfinite_written_as());
            char summary[160];
            snprintf(summary, sizeof summary, "%llu frames (%.2f s of audio), %llu LSP repairs",
                     static_cast<unsigned long long>(counts.frames),
                     static_cast<double>(counts.frames) / FRAMES_PER_SECOND,
                     static_cast<unsigned long long>(counts.flags.lsp_repairs));
            console_.detail(name, std::string(summary) + " -> " + output_name(conversion_.output));
        }
        outcome_.message = "done" + warnings;
    }

    // What became of the non-finite samples, as the output's format has it.
    std::string nonfinite_written_as() const
    {
        if (settings_.format == SampleFormat::S16 && settings_.rate == g729a::SAMPLE_RATE)
            return "0 (NaN) or full scale (infinity)";
        return "0";
    }

    const Conversion &conversion_;
    const DecodeSettings &settings_;
    Console &console_;
    ProgressCounters &progress_;
    ConversionOutcome outcome_;
    std::vector<std::unique_ptr<Stream>> streams_;
    Destination destination_;
    std::unique_ptr<SampleWriter> writer_;
    std::unique_ptr<AudioSink> sink_;
    std::chrono::steady_clock::time_point start_;
    size_t read_failure_ = NO_FAILURE;  // the input whose block could not be read
    bool awaits_commit_ = false;
    // What the report of a finished conversion tells of its inputs, kept
    // once their streams are freed.
    struct EndedInput {
        std::string path;
        uint64_t trailing_bytes;
    };
    std::vector<EndedInput> ended_inputs_;
};

ConversionSteps::ConversionSteps(const Conversion &conversion, const DecodeSettings &settings, Console &console,
                                 ProgressCounters &progress)
    : run_(std::make_unique<Run>(conversion, settings, console, progress))
{
}

ConversionSteps::~ConversionSteps() = default;

bool ConversionSteps::begin() { return run_->begin(); }

bool ConversionSteps::read(std::vector<StreamBlock> *blocks) { return run_->read(blocks); }

bool ConversionSteps::write() { return run_->write(); }

bool ConversionSteps::awaits_commit() const { return run_->awaits_commit(); }

void ConversionSteps::commit() { run_->commit(); }

ConversionOutcome ConversionSteps::outcome() const { return run_->outcome(); }

std::string wav_too_large_message()
{
    return "the WAV file would pass 4 GiB, more than its header can describe (--container raw has no limit)";
}

std::string sink_failure_message(AudioSink::Status status, const AudioSink &sink)
{
    switch (status) {
    case AudioSink::TOO_LARGE:
        return wav_too_large_message();
    case AudioSink::RESAMPLING_FAILED:
        return "resampling failed: " + sink.resampler_error();
    default:
        return std::string("cannot write: ") + std::strerror(errno);
    }
}

ExistingOutput existing_output(const DecodeSettings &settings, const std::string &path)
{
    struct stat st;
    if (!(settings.skip_existing || settings.no_clobber) || path == "-" || lstat(path.c_str(), &st) != 0)
        return ExistingOutput::WRITE;
    return settings.skip_existing ? ExistingOutput::SKIP : ExistingOutput::REFUSE;
}
