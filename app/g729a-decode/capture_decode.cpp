// Captures decoded into files stream by stream, pass by pass, and listed.
#include "g729a-decode/capture_decode.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "g729a/decoder.hpp"
#include "g729a-decode/batch.h"
#include "g729a-decode/output_target.h"
#include "capture/call_audio.h"
#include "capture/capture_file.h"
#include "io/coded_source.h"
#include "capture/decoding_sink.h"
#include "io/output_file.h"
#include "capture/streams.h"

namespace {

const char TEMP_TAG[] = "g729a-decode";
// Descriptors each open output holds: its temporary file and its folder.
constexpr size_t DESCRIPTORS_PER_OUTPUT = 2;
// Descriptors left for everything else: the capture being read, the
// report, what libraries open.
constexpr size_t DESCRIPTOR_HEADROOM = 16;
// Outputs open at once whatever the descriptor limit: within the temporary
// files of one process, and when resampling within about 90 MB of libsoxr's
// filter state (some 0.7 MB an output).
constexpr size_t MAX_OPEN_OUTPUTS = MAX_OPEN_TEMPORARIES - 24;
constexpr size_t MAX_OPEN_RESAMPLED_OUTPUTS = 128;

using capture::StreamSummary;

// Descriptors open in this process now, or a guess where /proc cannot say.
size_t descriptors_in_use()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return DESCRIPTOR_HEADROOM;
    size_t count = 0;
    while (const struct dirent *entry = readdir(fds))
        count += entry->d_name[0] != '.';
    closedir(fds);
    return count > 0 ? count - 1 : 0;  // less the listing's own
}

// Outputs a capture's decoding keeps open at once: as many as the
// descriptors this process may still open allow (each output holds its file
// and its folder), less some headroom; no more than the temporary files an
// OutputFile allows, and fewer when resampling, whose filters take memory.
size_t open_outputs_allowed(bool resampled)
{
    size_t allowed = resampled ? MAX_OPEN_RESAMPLED_OUTPUTS : MAX_OPEN_OUTPUTS;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const size_t used = descriptors_in_use() + DESCRIPTOR_HEADROOM;
        const size_t free = limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur) - used : 0;
        allowed = std::min(allowed, free / DESCRIPTORS_PER_OUTPUT);
    }
    return std::max<size_t>(allowed, 1);
}

// "12.3 s".
std::string seconds_text(uint64_t samples)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(samples) / capture::CLOCK_RATE);
    return text;
}

// What the first pass found, in a sentence for -v.
std::string scan_summary(const capture::CaptureScan &scan, size_t audio_streams,
                         uint8_t payload_type)
{
    const capture::SkippedPackets &s = scan.skipped;
    char text[400];
    snprintf(text, sizeof text,
             "%llu packets, %zu RTP streams, %zu of payload type %u; skipped: %llu fragments, %llu "
             "not UDP, "
             "%llu UDP but not RTP, %llu cut off by the capture length, %llu of unknown link types",
             static_cast<unsigned long long>(scan.packets), scan.streams.size(), audio_streams,
             payload_type, static_cast<unsigned long long>(s.fragments),
             static_cast<unsigned long long>(s.not_udp), static_cast<unsigned long long>(s.not_rtp),
             static_cast<unsigned long long>(s.truncated),
             static_cast<unsigned long long>(s.unknown_link));
    return text;
}

// Opens the capture and runs the first pass; tells what went wrong or was
// left out. Returns the exit status so far: 0, or 3 with *problem set when
// libpcap refuses the file, at its header or its first record (*readable
// is then false), or a later record.
int scan(const std::string &path, uint8_t payload_type, Console &console,
         capture::CaptureScan &found, bool *readable, std::string *problem)
{
    capture::CaptureReader reader;
    *readable = reader.open(path);
    if (!*readable) {
        *problem = "cannot read the capture: " + reader.error();
        console.error(path, *problem);
        return EXIT_NOT_G729;
    }
    int status = EXIT_DONE;
    if (!capture::scan_capture(reader, payload_type, found)) {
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
    if (found.skipped.too_many_streams > 0)
        console.warning(path, "more than " + std::to_string(capture::MAX_STREAMS) +
                                  " RTP streams; the " +
                                  std::to_string(found.skipped.too_many_streams) +
                                  " packets of the streams after them are left out");
    return status;
}

// The progress line of a capture's decoding: the audio written, the speed
// and the pass, once the work has taken a second, on a terminal.
class CaptureProgress {
public:
    using Clock = std::chrono::steady_clock;

    CaptureProgress(Console &console, const std::string &path) : console_(console), path_(path) {}

    void start_pass(size_t pass, size_t passes)
    {
        pass_ = pass;
        passes_ = passes;
    }

    // Counts samples written (of each channel) and redraws now and then.
    void add(uint64_t samples)
    {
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
        if (passes_ > 1)
            line += ", pass " + std::to_string(pass_ + 1) + " of " + std::to_string(passes_);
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
    size_t pass_ = 0, passes_ = 1;
    bool drawn_ = false;
};

// The settings and names one capture's outputs share.
struct CaptureRun {
    std::string path;
    std::string outdir;
    std::string stem;
    std::string extension;  // ".wav" or ".raw"
    struct stat capture_stat;
    const CaptureSettings &options;
    const DecodeSettings &settings;
    const std::set<std::string> &reserved;
    Console &console;
    CaptureProgress &progress;
};

// One output's worth of streams: a mono stream, or a call's left and right.
struct Group {
    std::vector<size_t> streams;  // indices into the scan
    uint64_t right_offset_samples = 0;
    std::function<std::string(uint64_t part)> path_of;  // a part's file
};

// The parts of one group's output, each a file opened at its first audio
// and committed at its end. Failures are told and kept; the audio of a
// part that failed or is skipped is dropped.
class PartFiles : public capture::AudioOutput {
public:
    PartFiles(const CaptureRun &run, const Group &group)
        : run_(run), group_(group), channels_(static_cast<unsigned>(group.streams.size()))
    {
    }

    void audio(const int16_t *const pcm[], const double *const exact[], size_t frames) override
    {
        if (part_dropped_ || (open_ == nullptr && !open_part()))
            return;
        if (open_->write(pcm, exact, frames))
            run_.progress.add(frames);
        else
            drop_part();
    }

    void end_part(uint64_t gap_samples) override
    {
        const std::string ended = group_.path_of(part_);
        const bool written = commit_part();
        part_++;
        part_dropped_ = false;
        if (written)
            run_.console.warning(ended, "ends at a gap of " + seconds_text(gap_samples) +
                                            " in the " + (channels_ == 2 ? "call" : "stream") +
                                            " (more than 30 s); what follows is in " +
                                            group_.path_of(part_));
    }

    void finished() override { commit_part(); }

    int status() const { return status_; }
    // The first error, "skipped: the output exists", or empty.
    const std::string &problem() const { return problem_; }
    const std::vector<std::string> &outputs() const { return outputs_; }

private:
    // Opens the current part's file, unless it is refused or skipped; false
    // then, and its audio is dropped.
    bool open_part()
    {
        const std::string path = group_.path_of(part_);
        part_dropped_ = true;
        if (run_.reserved.count(path) != 0)
            return fail(EXIT_CANNOT_OPEN, path,
                        "is the output of another input of this run; not replaced");
        auto target = std::make_unique<OutputTarget>();
        switch (target->admit(path, run_.settings)) {
        case ExistingOutput::WRITE:
            break;
        case ExistingOutput::SKIP:
            run_.console.detail(path, target->message());
            if (problem_.empty())
                problem_ = "skipped: the output exists";
            return false;
        case ExistingOutput::REFUSE:
            return fail(target->status(), path, target->message());
        }
        const AudioLayout layout{run_.settings.format, channels_, run_.settings.rate};
        if (!target->open(path, layout, run_.options.container,
                          {GuardedInput{&run_.capture_stat, run_.path}}, UINT64_MAX, TEMP_TAG))
            return fail(target->status(), path, target->message());
        open_ = std::move(target);
        open_path_ = path;
        part_dropped_ = false;
        return true;
    }

    // Ends the open part: the rest of its samples, its header, and the
    // rename into place. True when it was written.
    bool commit_part()
    {
        if (open_ == nullptr)
            return false;
        if (!open_->commit()) {
            drop_part();
            return false;
        }
        outputs_.push_back(open_path_);
        open_.reset();
        return true;
    }

    // Tells a failure of the open part (its output already discarded) and
    // drops the rest of its audio.
    void drop_part()
    {
        fail(open_->status(), open_path_, open_->message());
        open_.reset();
        part_dropped_ = true;
    }

    bool fail(int status, const std::string &subject, const std::string &text)
    {
        run_.console.error(subject, text);
        status_ = std::max(status_, status);
        if (problem_.empty() || problem_ == "skipped: the output exists")
            problem_ = text;
        return false;
    }

    const CaptureRun &run_;
    const Group &group_;
    unsigned channels_;
    uint64_t part_ = 1;
    std::unique_ptr<OutputTarget> open_;
    std::string open_path_;
    bool part_dropped_ = false;  // the current part failed or is skipped
    int status_ = EXIT_DONE;
    std::string problem_;
    std::vector<std::string> outputs_;
};

// A group's decoding: a decoder for each side and the channel or mixer they
// feed. It exists from the group's first event to the moment its last
// side's end reaches the output; done(side) runs as each side's does.
class GroupDecoding {
public:
    GroupDecoding(PartFiles &files, const Group &group, capture::DecodeQueue &queue,
                  const std::function<void(size_t side)> &done)
    {
        if (group.streams.size() == 1) {
            mono_ = std::make_unique<capture::MonoChannel>(files);
            sides_.push_back(
                std::make_unique<capture::DecodingSink>(*mono_, queue, [done] { done(0); }));
            return;
        }
        mixer_ = std::make_unique<capture::CallMixer>(files, group.right_offset_samples);
        for (int side : {capture::CallMixer::LEFT, capture::CallMixer::RIGHT})
            sides_.push_back(std::make_unique<capture::DecodingSink>(mixer_->channel(side), queue,
                                                                     [done, side] { done(side); }));
    }

    capture::DecodingSink &side(size_t side) { return *sides_[side]; }

private:
    std::unique_ptr<capture::MonoChannel> mono_;
    std::unique_ptr<capture::CallMixer> mixer_;
    std::vector<std::unique_ptr<capture::DecodingSink>> sides_;
};

// What stays of a group over the passes: its files, its decoding while it
// is under way, and the decoders' counts once it has ended.
struct GroupState {
    GroupState(const CaptureRun &run, const Group &group) : group(group), files(run, group) {}

    // The sink of a side, the decoding made when first needed.
    capture::TimelineSink &side(size_t side, capture::DecodeQueue &queue)
    {
        if (decoding == nullptr)
            decoding = std::make_unique<GroupDecoding>(
                files, group, queue, [this](size_t ended) { side_finished(ended); });
        return decoding->side(side);
    }

    // A side's last event has reached the output: its counts are kept, and
    // the decoding let go once every side has ended.
    void side_finished(size_t side)
    {
        lsp_repairs[side] = decoding->side(side).lsp_repairs();
        nonfinite_frames[side] = decoding->side(side).nonfinite_frames();
        if (++sides_finished == group.streams.size())
            decoding.reset();
    }

    const Group &group;
    PartFiles files;
    std::unique_ptr<GroupDecoding> decoding;
    size_t sides_finished = 0;
    uint64_t lsp_repairs[2] = {};
    uint64_t nonfinite_frames[2] = {};
};

// A stream's sink in a pass: what its timeline gives, passed to its
// group's decoding.
class StreamSink : public capture::TimelineSink {
public:
    StreamSink(GroupState &group, size_t side, capture::DecodeQueue &queue)
        : group_(group), side_(side), queue_(queue)
    {
    }

    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override
    {
        sink().frames(bytes, count, lost, time_ns);
    }
    void silence(uint64_t samples, int64_t time_ns) override { sink().silence(samples, time_ns); }
    void split(uint64_t gap_samples, int64_t time_ns) override
    {
        sink().split(gap_samples, time_ns);
    }
    void finished() override { sink().finished(); }

private:
    capture::TimelineSink &sink() { return group_.side(side_, queue_); }

    GroupState &group_;
    size_t side_;
    capture::DecodeQueue &queue_;
};

// The groups of a capture's G.729 streams: calls when asked for, the rest
// mono. A call whose file name another call already has (the same two SSRCs
// on other addresses) is written as two mono streams instead, so that
// neither replaces the other; a stream whose name another one has is not
// decoded (*clashing gets it).
std::vector<Group> plan_groups(const CaptureRun &run, const capture::CaptureScan &scan,
                               const std::vector<size_t> &audio_streams,
                               std::vector<size_t> *clashing)
{
    std::vector<capture::Call> calls;
    std::vector<size_t> singles = audio_streams;
    if (run.options.stereo)
        capture::pair_calls(scan.streams, audio_streams, calls, singles);

    std::set<std::string> taken;
    std::vector<Group> groups;
    auto mono = [&](size_t stream) {
        const capture::StreamKey key = scan.streams[stream].key;
        Group g;
        g.streams = {stream};
        g.path_of = [outdir = run.outdir, stem = run.stem, ext = run.extension,
                     key](uint64_t part) {
            return path_in(outdir, capture::stream_file_name(stem, key, part, ext));
        };
        if (!taken.insert(g.path_of(1)).second) {
            clashing->push_back(stream);
            return;
        }
        groups.push_back(std::move(g));
    };
    for (const capture::Call &call : calls) {
        const capture::StreamKey left = scan.streams[call.left].key,
                                 right = scan.streams[call.right].key;
        Group g;
        g.streams = {call.left, call.right};
        g.right_offset_samples = call.right_offset_samples;
        g.path_of = [outdir = run.outdir, stem = run.stem, ext = run.extension, left,
                     right](uint64_t part) {
            return path_in(outdir, capture::call_file_name(stem, left, right, part, ext));
        };
        if (taken.insert(g.path_of(1)).second) {
            groups.push_back(std::move(g));
            continue;
        }
        const std::string label =
            "call " + capture::stream_label(left) + " and " + capture::stream_label(right);
        run.console.warning(run.path,
                            label + ": another call has the same two SSRCs; its directions are "
                                    "written as mono files");
        singles.push_back(call.left);
        singles.push_back(call.right);
    }
    std::sort(singles.begin(), singles.end());
    for (size_t stream : singles)
        mono(stream);
    return groups;
}

// Decodes the groups, pass after pass over the capture, with no more of
// them under way in a pass than outputs may be open at once. Returns 0, or
// 4 with *problem set when the capture could not be opened again for a
// pass (its streams then end where they are).
int decode_groups(const CaptureRun &run, const capture::CaptureScan &scan,
                  const std::vector<Group> &groups,
                  std::vector<std::unique_ptr<GroupState>> &states, std::string *problem)
{
    std::vector<capture::RecordSpan> spans;
    for (const Group &g : groups) {
        capture::RecordSpan span{UINT64_MAX, 0};
        for (size_t stream : g.streams) {
            span.first = std::min(span.first, scan.streams[stream].first_record);
            span.last = std::max(span.last, scan.streams[stream].last_record);
        }
        spans.push_back(span);
        states.push_back(std::make_unique<GroupState>(run, g));
    }
    const size_t open_at_once = open_outputs_allowed(run.settings.rate != g729a::SAMPLE_RATE);
    const std::vector<std::vector<size_t>> passes = capture::schedule_passes(spans, open_at_once);
    int status = EXIT_DONE;
    if (passes.size() > 1)
        run.console.detail(run.path, "decoded in " + std::to_string(passes.size()) +
                                         " passes, at most " + std::to_string(open_at_once) +
                                         " outputs open at once");
    for (size_t p = 0; p < passes.size(); p++) {
        const std::vector<size_t> &pass = passes[p];
        run.progress.start_pass(p, passes.size());
        // The pass's streams decoded together, up to four at a time in lanes.
        capture::DecodeQueue queue(capture::DecodeQueue::DEFAULT_HELD_FRAMES,
                                   run.options.streams_at_once);
        std::vector<size_t> streams;
        std::vector<std::unique_ptr<StreamSink>> sinks;
        std::vector<capture::TimelineSink *> sink_of;
        for (size_t g : pass)
            for (size_t side = 0; side < groups[g].streams.size(); side++) {
                streams.push_back(groups[g].streams[side]);
                sinks.push_back(std::make_unique<StreamSink>(*states[g], side, queue));
                sink_of.push_back(sinks.back().get());
            }
        capture::CaptureReader reader;
        if (!reader.open(run.path)) {
            *problem = "cannot read the capture again: " + reader.error();
            run.console.error(run.path, *problem);
            status = EXIT_IO;
        }
        capture::replay_streams(reader, run.options.payload_type, scan, streams, sink_of);
        queue.flush();
    }
    return status;
}

// A stream's report record: the capture, the outputs and what became of
// them, the stream's own fields, and its decoder's counts.
std::string stream_record(const std::string &input, const StreamSummary &stream,
                          const std::vector<std::string> *outputs, int status,
                          const std::string &message, uint64_t lsp_repairs,
                          uint64_t nonfinite_frames)
{
    std::string record = "{\"input\":" + json_string(input);
    if (outputs != nullptr) {
        record += ",\"outputs\":[";
        for (size_t i = 0; i < outputs->size(); i++)
            record += (i > 0 ? "," : "") + json_string((*outputs)[i]);
        record += "],\"status\":" + std::to_string(status) + ",\"message\":" + json_string(message);
    }
    record += "," + capture::stream_report_fields(stream);
    if (outputs != nullptr)
        record += ",\"lsp_repairs\":" + std::to_string(lsp_repairs) +
                  ",\"nonfinite_frames\":" + std::to_string(nonfinite_frames);
    return record + "}";
}

// The capture's own report record, with the keys of a coded input's.
void report_capture(Report *report, const std::string &path, const std::string &outdir, int status,
                    const std::string &message, uint64_t frames, double wall_seconds,
                    uint64_t lsp_repairs, uint64_t nonfinite_frames)
{
    if (report != nullptr)
        report->add(ReportEntry{path, outdir, status, message, frames, wall_seconds, lsp_repairs,
                                nonfinite_frames});
}

// Why a capture holds nothing to decode.
std::string nothing_to_decode(const capture::CaptureScan &scan, uint8_t payload_type)
{
    if (scan.streams.empty())
        return "not G.729: no RTP stream among its " + std::to_string(scan.packets) + " packets";
    return "not G.729: none of its " + std::to_string(scan.streams.size()) +
           " RTP streams has payload type " + std::to_string(payload_type) +
           " (--list shows them; --payload-type N takes another type)";
}

// What the decoders of a capture's streams did, over all of them.
struct CaptureTotals {
    uint64_t frames = 0;
    uint64_t lsp_repairs = 0;
    uint64_t nonfinite_frames = 0;
};

// Tells what became of each stream (warnings, the summary under -v, its
// report record) and adds up its counts. Returns the highest exit status of
// the streams, with *problem the first failure when there was none before.
int tell_streams(const CaptureRun &run, const capture::CaptureScan &found,
                 const std::vector<std::unique_ptr<GroupState>> &states,
                 const std::vector<size_t> &clashing, Report *report, CaptureTotals *totals,
                 std::string *problem)
{
    int status = EXIT_DONE;
    // What became of each stream, for the messages and the report.
    struct Outcome {
        const GroupState *group = nullptr;
        size_t side = 0;
    };
    std::vector<Outcome> outcome(found.streams.size());
    for (const auto &state : states)
        for (size_t side = 0; side < state->group.streams.size(); side++)
            outcome[state->group.streams[side]] = Outcome{state.get(), side};
    for (size_t stream : clashing) {
        const std::string text = "stream " + capture::stream_label(found.streams[stream].key) +
                                 ": its file name is another stream's; not decoded";
        run.console.error(run.path, text);
        status = std::max(status, static_cast<int>(EXIT_CANNOT_OPEN));
        if (problem->empty())
            *problem = text;
    }
    for (size_t i = 0; i < found.streams.size(); i++) {
        const StreamSummary &stream = found.streams[i];
        const GroupState *group = outcome[i].group;
        if (group == nullptr) {
            if (report != nullptr) {
                const bool clash = std::find(clashing.begin(), clashing.end(), i) != clashing.end();
                const std::vector<std::string> none;
                report->add_object(stream_record(
                    run.path, stream, &none, clash ? EXIT_CANNOT_OPEN : EXIT_DONE,
                    clash ? "its file name is another stream's; not decoded"
                          : "not decoded: payload type " + std::to_string(stream.payload_type),
                    0, 0));
            }
            continue;
        }
        const size_t side = outcome[i].side;
        const PartFiles &files = group->files;
        std::string message = files.problem().empty() ? "done" : files.problem();
        if (group->nonfinite_frames[side] != 0) {
            const std::string text = std::to_string(group->nonfinite_frames[side]) +
                                     " frames decoded to infinite or NaN values, written as 0";
            run.console.warning(run.path,
                                "stream " + capture::stream_label(stream.key) + ": " + text);
            message += "; " + text;
        }
        char summary[200];
        snprintf(summary, sizeof summary, "%llu frames, %llu lost, %llu SID, %llu LSP repairs",
                 static_cast<unsigned long long>(stream.counts.frames),
                 static_cast<unsigned long long>(stream.counts.lost_frames),
                 static_cast<unsigned long long>(stream.counts.sid_frames),
                 static_cast<unsigned long long>(group->lsp_repairs[side]));
        std::string written;
        for (const std::string &output : files.outputs())
            written += (written.empty() ? " -> " : ", ") + output;
        run.console.detail(run.path, "stream " + capture::stream_label(stream.key) + ": " +
                                         summary + written);
        if (report != nullptr)
            report->add_object(stream_record(run.path, stream, &files.outputs(), files.status(),
                                             message, group->lsp_repairs[side],
                                             group->nonfinite_frames[side]));
        status = std::max(status, files.status());
        if (problem->empty() && files.status() != EXIT_DONE)
            *problem = files.problem();
        totals->frames += stream.counts.frames;
        totals->lsp_repairs += group->lsp_repairs[side];
        totals->nonfinite_frames += group->nonfinite_frames[side];
    }
    return status;
}

}  // namespace

int decode_capture(const std::string &path, const std::string &outdir,
                   const CaptureSettings &options, const DecodeSettings &settings,
                   const std::set<std::string> &reserved, Console &console, Report *report)
{
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    CaptureProgress progress(console, path);
    const char *extension = extension_of(options.container);
    CaptureRun run{
        path,    outdir,  capture::capture_stem(path), extension, {}, options, settings, reserved,
        console, progress};
    if (stat(path.c_str(), &run.capture_stat) != 0) {
        const std::string message = std::string("cannot open: ") + std::strerror(errno);
        console.error(path, message);
        report_capture(report, path, outdir, EXIT_CANNOT_OPEN, message, 0, elapsed(), 0, 0);
        return EXIT_CANNOT_OPEN;
    }
    capture::CaptureScan found;
    bool readable = false;
    std::string problem;
    int status = scan(path, options.payload_type, console, found, &readable, &problem);
    if (!readable) {
        report_capture(report, path, outdir, status, problem, 0, elapsed(), 0, 0);
        return status;
    }
    std::vector<size_t> audio_streams;
    for (size_t i = 0; i < found.streams.size(); i++)
        if (found.streams[i].carries_audio)
            audio_streams.push_back(i);
    console.detail(path, scan_summary(found, audio_streams.size(), options.payload_type));

    std::vector<size_t> clashing;
    const std::vector<Group> groups = plan_groups(run, found, audio_streams, &clashing);
    std::vector<std::unique_ptr<GroupState>> states;
    status = std::max(status, decode_groups(run, found, groups, states, &problem));
    progress.finish();

    CaptureTotals totals;
    status =
        std::max(status, tell_streams(run, found, states, clashing, report, &totals, &problem));
    if (audio_streams.empty()) {
        problem = nothing_to_decode(found, options.payload_type);
        console.error(path, problem);
        status = std::max(status, static_cast<int>(EXIT_NOT_G729));
    }
    report_capture(report, path, outdir, status, status == EXIT_DONE ? "done" : problem,
                   totals.frames, elapsed(), totals.lsp_repairs, totals.nonfinite_frames);
    return status;
}

namespace {

// Checks that the file at path is a capture; tells why not otherwise.
// Returns its exit status: 0, 2 when it cannot be opened, 3 when it is not a
// capture, 4 when it cannot be read.
int check_is_capture(const std::string &path, Console &console, std::string *problem)
{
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

}  // namespace

int list_capture(const std::string &path, uint8_t payload_type, bool name_lines, Console &console,
                 Report *report)
{
    std::string problem;
    int status = check_is_capture(path, console, &problem);
    capture::CaptureScan found;
    bool readable = false;
    if (status == EXIT_DONE)
        status = scan(path, payload_type, console, found, &readable, &problem);
    if (!readable) {
        if (report != nullptr)
            report->add(ReportEntry{path, "", status, problem, 0, 0, 0, 0});
        return status;
    }
    size_t audio_streams = 0;
    for (const StreamSummary &stream : found.streams) {
        const std::string line =
            (name_lines ? path + ": " : "") + capture::stream_list_line(stream) + "\n";
        fputs(line.c_str(), stdout);
        audio_streams += stream.carries_audio;
        if (report != nullptr)
            report->add_object(stream_record(path, stream, nullptr, 0, "", 0, 0));
    }
    console.detail(path, scan_summary(found, audio_streams, payload_type));
    if (fflush(stdout) != 0 || ferror(stdout)) {
        console.error("standard output", std::string("cannot write: ") + std::strerror(errno));
        return EXIT_IO;
    }
    return status;
}
