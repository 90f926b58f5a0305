// The outputs of a capture's groups (a mono stream, or the two sides of a
// call): each part a file, opened at its first audio and committed at its
// end, with the run's rules for existing outputs; and how many may be open
// at once.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/call_audio.h"
#include "capture/sip/call_streams.h"
#include "g729a-decode/audio_sink.h"
#include "g729a-decode/capture_decode.h"
#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "g729a-decode/finishing_queue.h"
#include "g729a-decode/output_target.h"

// The stdio buffer of each capture output: the size of its writes.
constexpr size_t OUTPUT_BUFFER_BYTES = 64 * 1024;

// Outputs a capture's decoding may keep open at once: as many as the
// descriptors this process may still open allow (each output holds its file
// and its folder), less some headroom; no more than the temporary files an
// OutputFile allows, and fewer when resampling, whose filters take memory.
size_t open_outputs_allowed(bool resampled);

// "12.3 s".
std::string seconds_text(uint64_t samples);

// The progress line of a capture's decoding: the audio written, the speed
// and the pass, once the work has taken a second, on a terminal.
class CaptureProgress {
public:
    using Clock = std::chrono::steady_clock;

    CaptureProgress(Console &console, const std::string &path) : console_(console), path_(path) {}

    // Passes after the first (0 for the first) are named on the line.
    void start_pass(size_t pass) { pass_ = pass; }

    // Counts samples written (of each channel) and redraws now and then.
    // Safe from the threads that write a capture's groups at once.
    void add(uint64_t samples)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        samples_ += samples;
        if (!console_.shows_progress())
            return;
        const Clock::time_point now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) ||
            now - drawn_at_ < std::chrono::milliseconds(250))
            return;
        drawn_at_ = now;
        const double audio = static_cast<double>(samples_) / capture::CLOCK_RATE;
        char speed[48];
        snprintf(speed, sizeof speed, ", %.0fx real time",
                 audio / std::chrono::duration<double>(now - start_).count());
        std::string line =
            "g729a-decode: " + path_ + ": " + clock_time(audio) + " of audio" + speed;
        if (pass_ > 0)
            line += ", pass " + std::to_string(pass_ + 1);
        console_.progress(line);
        drawn_ = true;
    }

    // Clears the line, if it was drawn.
    void finish()
    {
        if (drawn_)
            console_.progress("");
    }

private:
    Console &console_;
    const std::string &path_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_at_;
    uint64_t samples_ = 0;
    size_t pass_ = 0;
    std::mutex mutex_;
    bool drawn_ = false;
};

// The settings and names one capture's outputs share.
struct CaptureRun {
    std::string path;                // for messages: the first file, or "standard input"
    std::vector<std::string> files;  // read as one capture
    std::string outdir;
    std::string stem;
    std::string extension;     // ".wav" or ".raw"
    struct stat capture_stat;  // so that no output replaces the capture
    const CaptureSettings &options;
    const DecodeSettings &settings;
    const std::set<std::string> &reserved;
    Console &console;
    CaptureProgress &progress;
    const capture::sip::CallFinder *calls = nullptr;  // the capture's calls, once scanned
};

// One output's worth of streams: a mono stream, a call's left and right,
// or a SIP call's side or sides, each side's streams (its SSRCs) one after
// another on its channel.
struct Group {
    std::vector<size_t> streams;  // indices into the scan
    // The channel of each stream; empty: stream i on channel i.
    std::vector<unsigned> channel_of;
    uint64_t right_offset_samples = 0;  // where the right channel starts in the first part
    uint64_t left_offset_samples = 0;   // and the left one (one of the two is 0)
    bool of_call = false;               // a SIP call's output
    size_t call = 0;                    // which, among the capture's calls
    std::function<std::string(uint64_t part)> path_of;  // a part's file

    unsigned channel(size_t stream) const
    {
        return channel_of.empty() ? static_cast<unsigned>(stream) : channel_of[stream];
    }
    unsigned channels() const
    {
        unsigned most = 0;
        for (size_t i = 0; i < streams.size(); i++)
            most = std::max(most, channel(i) + 1);
        return most;
    }
};

// The parts of one group's output, each a file opened at its first audio
// and committed at its end. Failures are told and kept; the audio of a
// part that failed or is skipped is dropped. A part's samples are finished
// on the thread that decodes; it is then made whole (synced, renamed into
// place, its folder synced) on a finishing queue's thread when one is given,
// so status(), problem() and outputs() are final once that queue is drained.
class PartFiles : public capture::AudioOutput {
public:
    PartFiles(const CaptureRun &run, const Group &group);

    // The queue that makes the parts committed from now on whole; nullptr
    // (the default): the committing thread does.
    void finish_on(FinishingQueue *queue) { finishing_ = queue; }

    void audio(const int16_t *const pcm[], const double *const exact[], size_t frames) override;
    void end_part(uint64_t gap_samples) override;
    void finished() override { commit_part(); }

    // Tells a failure of the group as a whole (subject: what it concerns);
    // nothing more of it is written.
    void refuse(int status, const std::string &subject, const std::string &text)
    {
        fail(status, subject, text);
    }

    int status() const { return status_; }
    // The first error, "skipped: the output exists", or empty.
    const std::string &problem() const { return problem_; }
    const std::vector<std::string> &outputs() const { return outputs_; }

private:
    // Opens the current part's file, unless it is refused or skipped; false
    // then, and its audio is dropped.
    bool open_part();
    // Ends the open part: the rest of its samples and its header, then
    // make_whole(), here or on the finishing queue. True when its samples
    // were all written.
    bool commit_part();
    // Syncs the part's file and renames it into place; records it as
    // written, among the outputs in the order of the parts, or tells why not.
    void make_whole(OutputTarget &target, uint64_t part, const std::string &path);
    // Tells a failure of the open part (its output already discarded) and
    // drops the rest of its audio.
    void drop_part();
    bool fail(int status, const std::string &subject, const std::string &text);

    const CaptureRun &run_;
    const Group &group_;
    unsigned channels_;
    uint64_t part_ = 1;
    std::unique_ptr<OutputTarget> open_;
    std::string open_path_;
    bool part_dropped_ = false;  // the current part failed or is skipped
    FinishingQueue *finishing_ = nullptr;
    std::mutex mutex_;  // over what follows, which finishing threads change too
    int status_ = EXIT_DONE;
    std::string problem_;
    std::vector<std::string> outputs_;
    std::vector<uint64_t> output_parts_;  // the part of each output, ascending
};
