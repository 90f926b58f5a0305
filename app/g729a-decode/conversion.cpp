#include "g729a-decode/conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "g729a-decode/audio_sink.h"
#include "g729a-decode/capture_decode.h"
#include "g729a-decode/file_copy.h"
#include "g729a-decode/output_target.h"
#include "io/coded_source.h"
#include "io/frame_decoding.h"
#include "g729a/g729a.h"
#include "io/frame_judgement.h"
#include "io/resampler.h"

namespace {

// Frames read, decoded and written at a time.
constexpr size_t BLOCK_FRAMES = 256;
// Frames an input is read ahead at most to judge it before anything is
// written (10 minutes, 600 KB): a stream of zero padding is judged on what
// it held by then.
constexpr size_t JUDGEMENT_LOOKAHEAD_FRAMES = 60000;

// One input being decoded: its source, its decoder and the block it is at.
struct Stream {
    std::string path;
    CodedSource source;
    g729a::Decoder decoder;
    std::vector<unsigned char> coded =
        std::vector<unsigned char>(BLOCK_FRAMES * g729a::FRAME_BYTES);
    std::vector<int16_t> pcm = std::vector<int16_t>(BLOCK_FRAMES * g729a::FRAME_SAMPLES);
    std::vector<double> exact = std::vector<double>(BLOCK_FRAMES * g729a::FRAME_SAMPLES);
    std::vector<unsigned> flags = std::vector<unsigned>(BLOCK_FRAMES);
    size_t block_frames = 0;  // frames in the current block
    bool ended = false;       // the source has served its last frame
    FrameJudge judge;         // every frame read from the source
    // Frames read ahead for the judgement, served before the source's next.
    std::vector<unsigned char> ahead;
    size_t ahead_at = 0;  // the next byte of ahead to serve
    uint64_t bytes_counted = 0;  // of source.bytes_read(), already in the progress counters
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
        if (!conversion_.copied_audio.empty())
            return copy();
        if (prepared() && !skip_if_present() && open_inputs() && judge_inputs() && open_output())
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
            target_.discard();
            const FailureWording wording = word_failure(s.source.failure(), FileRole::INPUT);
            fail(wording.exit_status, input_name(s.path), wording.message);
            return end();
        }
        const int16_t *pcm[2];
        const double *exact[2];
        for (size_t c = 0; c < streams_.size(); c++) {
            Stream &s = *streams_[c];
            // An input that has ended goes on as silence.
            std::fill(s.pcm.begin() + s.block_frames * g729a::FRAME_SAMPLES,
                      s.pcm.begin() + block * g729a::FRAME_SAMPLES, 0);
            std::fill(s.exact.begin() + s.block_frames * g729a::FRAME_SAMPLES,
                      s.exact.begin() + block * g729a::FRAME_SAMPLES, 0.0);
            pcm[c] = s.pcm.data();
            exact[c] = s.exact.data();
        }
        if (!target_.write(pcm, exact, block * g729a::FRAME_SAMPLES)) {
            fail(target_.status(), output_name(conversion_.output), target_.message());
            return end();
        }
        return true;
    }

    ConversionOutcome outcome() const { return outcome_; }

    bool awaits_commit() const { return awaits_commit_; }

    // The output made whole and the warnings told; the conversion's end.
    void commit()
    {
        awaits_commit_ = false;
        if (target_.make_whole())
            report_success();
        else
            fail(target_.status(), output_name(conversion_.output), target_.message());
        end();
    }

private:
    static constexpr size_t NO_FAILURE = SIZE_MAX;

    // Records the time the conversion took and what the inputs were found
    // to hold; always false, for "has ended".
    bool end()
    {
        record_findings();
        outcome_.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return false;
    }

    // --copy-other: the input carried over unchanged; always false, for
    // "has ended".
    bool copy()
    {
        if (!conversion_.refusal.empty())
            fail(EXIT_CANNOT_OPEN, input_name(conversion_.inputs.front()), conversion_.refusal);
        else if (const CopyOutcome copied =
                     copy_whole(conversion_.inputs.front(), conversion_.output, settings_);
                 copied.status != EXIT_DONE)
            fail(copied.status, output_name(conversion_.output), copied.message);
        else if (copied.skipped) {
            outcome_.output_kept = true;
            outcome_.message = "skipped: the output exists";
            console_.detail(conversion_.output, copied.message);
        } else {
            outcome_.copied = true;
            outcome_.message = "copied: not G.729 (" + conversion_.copied_audio + ")";
            console_.detail(input_name(conversion_.inputs.front()),
                            outcome_.message + " -> " + output_name(conversion_.output));
        }
        return end();
    }

    // Refuses a conversion planned as refused, or whose output exists under
    // --no-clobber; false then.
    bool prepared()
    {
        if (!conversion_.refusal.empty())
            return fail(EXIT_CANNOT_OPEN,
                        conversion_.refusal_names_input ? input_name(conversion_.inputs.front())
                                                        : output_name(conversion_.output),
                        conversion_.refusal);
        admitted_ = target_.admit(conversion_.output, settings_);
        if (admitted_ == ExistingOutput::REFUSE)
            return fail(target_.status(), output_name(conversion_.output), target_.message());
        return true;
    }

    // True when --skip-existing leaves the output as it is.
    bool skip_if_present()
    {
        if (admitted_ != ExistingOutput::SKIP)
            return false;
        outcome_.message = "skipped: the output exists";
        outcome_.output_kept = true;
        // The report tells the frames the output holds, as a run that
        // wrote it did.
        const std::optional<uint64_t> frames = conversion_.container == Container::WAV
                                                   ? frames_in_existing_output(conversion_.output)
                                                   : std::nullopt;
        for (InputOutcome &input : outcome_.inputs) {
            input.frames = frames.value_or(0);
            input.frames_known = frames.has_value();
        }
        console_.detail(conversion_.output, target_.message());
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
            // A WAV from a live pipe is decoded as its frames arrive.
            stream->source.stop_reading_ahead_at_data();
            if (path == "-" && settings_.standard_input_closed)
                return fail(EXIT_CANNOT_OPEN, input_name(path), "cannot read: it is closed");
            // A pipe or FIFO whose head was read to see whether it is a
            // capture goes on from there: it is opened once.
            int probed_fd;
            const unsigned char *head;
            size_t head_len;
            const CodedSource::Status status =
                probed_stream(path, &probed_fd, &head, &head_len)
                    ? stream->source.open_streamed(probed_fd, probed_fd != STDIN_FILENO, head,
                                                   head_len, settings_.force_raw)
                : path == "-" ? stream->source.open_standard_input(settings_.force_raw)
                              : stream->source.open(path, settings_.force_raw);
            if (status != CodedSource::OK) {
                const FailureWording wording =
                    word_failure(stream->source.failure(), FileRole::INPUT);
                return fail(wording.exit_status, input_name(path), wording.message);
            }
            // A capture holds streams, each an output of its own (--raw
            // would take it as frames).
            if (stream->source.kind() == InputKind::CAPTURE)
                return fail(EXIT_NOT_G729, input_name(path),
                            "not G.729 frames: a network capture, whose RTP streams are decoded "
                            "one file each "
                            "with -d OUTDIR");
            if (!settings_.force_raw && stream->source.kind() == InputKind::RAW_FRAMES &&
                stream->source.bytes_read() > 0 && named_as_wav(path))
                return fail(EXIT_NOT_G729, input_name(path), NOT_A_WAV_FILE);
            streams_.push_back(std::move(stream));
        }
        return true;
    }

    // Reads each input ahead until its judgement is made, and refuses one
    // without a whole frame or (unless --force) one that does not look like
    // G.729; false then.
    bool judge_inputs()
    {
        for (const auto &stream : streams_) {
            Stream &s = *stream;
            if (!read_ahead(s)) {
                const FailureWording wording = word_failure(s.source.failure(), FileRole::INPUT);
                return fail(wording.exit_status, input_name(s.path), wording.message);
            }
            if (s.ahead.empty() && s.ended)
                return fail(EXIT_NOT_G729, input_name(s.path), NO_G729_FRAMES);
            const FrameJudgement judgement = s.judge.judgement();
            if (!settings_.force && !judgement.looks_like_g729())
                return fail(EXIT_NOT_G729, input_name(s.path),
                            implausible_frames_reason(judgement) +
                                " (use --force to decode anyway)");
        }
        return true;
    }

    // Frames of s read into s.ahead until the judgement has its frames, the
    // source ends or the look-ahead is full; false after a read error.
    static bool read_ahead(Stream &s)
    {
        while (!s.ended && s.judge.judgement().frames_checked < JUDGED_FRAMES &&
               s.ahead.size() < JUDGEMENT_LOOKAHEAD_FRAMES * g729a::FRAME_BYTES) {
            const size_t at = s.ahead.size();
            s.ahead.resize(at + BLOCK_FRAMES * g729a::FRAME_BYTES);
            const size_t n = take_frames(s, s.ahead.data() + at, BLOCK_FRAMES);
            s.ahead.resize(at + n * g729a::FRAME_BYTES);
            if (s.source.read_failed())
                return false;
        }
        return true;
    }

    // Up to max_frames frames of s's source into dst, each judged; marks
    // the source ended when it gave fewer.
    static size_t take_frames(Stream &s, unsigned char *dst, size_t max_frames)
    {
        const size_t n = s.source.read(dst, max_frames);
        s.judge.add_frames(dst, n);
        s.ended = n < max_frames;
        return n;
    }

    // What the output holds: the format and rate asked for, a channel per
    // input.
    AudioLayout layout() const
    {
        return AudioLayout{settings_.format, static_cast<unsigned>(streams_.size()),
                           settings_.rate};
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
        std::vector<GuardedInput> inputs;
        for (const auto &s : streams_)
            inputs.push_back(GuardedInput{&s->source.file_stat(), input_name(s->path)});
        if (conversion_.make_folders) {
            // A failure here shows as the output's own when it is opened.
            std::error_code error;
            const std::filesystem::path folder = std::filesystem::path(conversion_.output).parent_path();
            if (!folder.empty())
                std::filesystem::create_directories(folder, error);
        }
        if (!target_.open(conversion_.output, layout(), conversion_.container, inputs,
                          expected_sample_frames(), TEMP_TAG))
            return fail(target_.status(), output_name(conversion_.output), target_.message());
        return true;
    }

    // After the last block: the rest of the samples, the output made whole
    // and the warnings told. Always false, for "has ended".
    bool finish()
    {
        if (!target_.finish_samples()) {
            fail(target_.status(), output_name(conversion_.output), target_.message());
            return end();
        }
        release_inputs();
        // A file waits for commit(), which syncs it to the disk, on a
        // thread that need not decode meanwhile.
        if (target_.awaits_disk()) {
            awaits_commit_ = true;
            return false;
        }
        commit();
        return false;
    }

    // What the inputs still open were found to hold, into the outcome.
    void record_findings()
    {
        for (size_t c = 0; c < streams_.size(); c++) {
            outcome_.inputs[c].parity_failures = streams_[c]->judge.parity_failures_all();
            outcome_.inputs[c].declared_frames = streams_[c]->source.declared_frames();
        }
    }

    // The inputs, their decoders and buffers, freed once every sample is
    // written, on the thread that allocated them, so that an output
    // waiting for commit() holds little memory; what they were found to
    // hold is recorded first.
    void release_inputs()
    {
        record_findings();
        for (const auto &s : streams_)
            ended_inputs_.push_back(EndedInput{s->path, s->source.trailing_bytes()});
        streams_.clear();
    }

    // The next block of input c read; false after a read error.
    bool read_block(size_t c)
    {
        Stream &s = *streams_[c];
        s.block_frames = 0;
        const size_t ahead =
            std::min(BLOCK_FRAMES, (s.ahead.size() - s.ahead_at) / g729a::FRAME_BYTES);
        if (ahead > 0) {
            std::memcpy(s.coded.data(), s.ahead.data() + s.ahead_at, ahead * g729a::FRAME_BYTES);
            s.ahead_at += ahead * g729a::FRAME_BYTES;
            if (s.ahead_at == s.ahead.size()) {
                std::vector<unsigned char>().swap(s.ahead);  // its memory given back
                s.ahead_at = 0;
            }
        }
        size_t n = ahead;
        if (n < BLOCK_FRAMES && !s.ended)
            n += take_frames(s, s.coded.data() + n * g729a::FRAME_BYTES, BLOCK_FRAMES - n);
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
        for (size_t i = 0; i < s.block_frames; i++) {
            // A frame whose doubles are finite can still pass the largest
            // float: written as 0 and counted as non-finite too.
            unsigned flags = s.flags[i];
            if (settings_.format == SampleFormat::F32 &&
                !finite_in_format(SampleFormat::F32, &s.exact[i * g729a::FRAME_SAMPLES],
                                  g729a::FRAME_SAMPLES))
                flags |= G729A_NONFINITE;
            if (flags != 0)
                note_flags(s, counts.frames + i, flags, counts);
        }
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
            console_.detail(input_name(s.path),
                            std::string(at) + "lowest spectral line raised to its limit");
        if (flags & G729A_LSP_HIGH)
            console_.detail(input_name(s.path),
                            std::string(at) + "highest spectral line lowered to its limit");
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
                warn(name, trailing_bytes_warning(input.trailing_bytes));
            const std::optional<uint64_t> declared = counts.declared_frames;
            if (declared && counts.frames < *declared)
                warn(name, cut_short_warning(*declared, counts.frames));
            if (counts.flags.nonfinite_frames != 0)
                warn(name, std::to_string(counts.flags.nonfinite_frames) +
                               (settings_.format == SampleFormat::F32
                                    ? " frames decoded to infinite or NaN values or past the "
                                      "largest 32-bit float, written as "
                                    : " frames decoded to infinite or NaN values, written as ") +
                               nonfinite_written_as());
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
    OutputTarget target_;
    ExistingOutput admitted_ = ExistingOutput::WRITE;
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

// Why a WAV output past 4 GiB is refused, and what does instead.
static std::string wav_too_large_message()
{
    return "the WAV file would pass 4 GiB, more than its header can describe (--container raw has "
           "no limit)";
}

FailureWording word_failure(const Failure &failure, FileRole role)
{
    const bool input = role == FileRole::INPUT;
    switch (failure.step) {
    case Step::OPEN:
        return {EXIT_CANNOT_OPEN, (input ? "cannot open: " : "cannot create: ") + failure.reason};
    case Step::READ: return {EXIT_IO, "cannot read: " + failure.reason};
    case Step::WRITE:
    case Step::SYNC:
    case Step::RENAME: return {EXIT_IO, "cannot write: " + failure.reason};
    case Step::FORMAT:
        // An input that is not G.729 (the reason says so); an output too large for its header.
        if (input)
            return {EXIT_NOT_G729, failure.reason};
        return {EXIT_IO, wav_too_large_message()};
    case Step::RESAMPLE: return {EXIT_IO, "resampling failed: " + failure.reason};
    case Step::NONE: break;
    }
    return {EXIT_DONE, "done"};
}

ConversionSteps::ConversionSteps(const Conversion &conversion, const DecodeSettings &settings,
                                 Console &console, ProgressCounters &progress)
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
