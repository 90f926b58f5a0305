// Groups of a capture's streams, held, decoded and written pass by pass.
#include "g729a-decode/capture_passes.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "g729a-decode/batch.h"

GroupDecoding::GroupDecoding(PartFiles &files, const Group &group, capture::DecodeQueue &queue,
                             const std::function<void(size_t side)> &done)
{
    std::vector<capture::ChannelOutput *> channels;
    if (group.channels() == 1) {
        mono_ = std::make_unique<capture::MonoChannel>(files);
        channels.push_back(mono_.get());
    } else {
        mixer_ = std::make_unique<capture::CallMixer>(files, group.right_offset_samples,
                                                      group.left_offset_samples);
        channels = {&mixer_->channel(capture::CallMixer::LEFT),
                    &mixer_->channel(capture::CallMixer::RIGHT)};
    }
    std::vector<size_t> streams_on(channels.size(), 0);
    for (size_t i = 0; i < group.streams.size(); i++)
        streams_on[group.channel(i)]++;
    std::vector<capture::ChannelChain *> chain_of(channels.size(), nullptr);
    for (size_t c = 0; c < channels.size(); c++)
        if (streams_on[c] > 1) {
            chains_.push_back(std::make_unique<capture::ChannelChain>(*channels[c], streams_on[c]));
            chain_of[c] = chains_.back().get();
        }
    std::vector<size_t> taken(channels.size(), 0);
    for (size_t i = 0; i < group.streams.size(); i++) {
        const unsigned c = group.channel(i);
        capture::ChannelOutput &output =
            chain_of[c] == nullptr ? *channels[c] : chain_of[c]->stream(taken[c]++);
        sides_.push_back(
            std::make_unique<capture::DecodingSink>(output, queue, [done, i] { done(i); }));
    }
}

size_t GroupState::held_bytes() const
{
    size_t bytes = 0;
    for (const capture::HeldStream &h : held)
        bytes += h.bytes();
    return bytes;
}

void GroupState::side_finished(size_t side)
{
    lsp_repairs[side] = decoding->side(side).lsp_repairs();
    nonfinite_frames[side] = decoding->side(side).nonfinite_frames();
    parity_failures[side] = decoding->side(side).parity_failures();
    if (++sides_finished == group.streams.size()) {
        decoding.reset();
        mode = Mode::DONE;
    }
}

// The group of a stream written mono, named by its key.
static Group mono_group(const CaptureRun &run, const capture::CaptureScan &scan, size_t stream)
{
    const capture::StreamKey key = scan.streams[stream].key;
    Group g;
    g.streams = {stream};
    g.path_of = [outdir = run.outdir, stem = run.stem, ext = run.extension, key](uint64_t part) {
        return path_in(outdir, capture::stream_file_name(stem, key, part, ext));
    };
    return g;
}

// The outputs of the SIP calls, in INVITE order: with --stereo one file per
// call, the caller left and the callee right, placed by the capture times
// of their first audio (a call with audio on one side only is one mono
// file of that side); otherwise one file per side, NAME-caller and
// NAME-callee. Calls whose names are alike get _2, _3. All the streams of a
// side (its SSRCs) go to its channel one after another, in the order of
// their first audio.
static void plan_call_groups(const CaptureRun &run, const capture::CaptureScan &scan,
                             const std::vector<size_t> &audio_streams, std::set<std::string> &taken,
                             std::vector<Group> &groups)
{
    if (run.calls == nullptr)
        return;
    const std::vector<capture::sip::CallRecord> &calls = run.calls->dialogs().calls();
    std::vector<std::array<std::vector<size_t>, 2>> sides(calls.size());
    for (size_t stream : audio_streams) {
        const capture::StreamOrigin &origin = scan.streams[stream].origin;
        if (origin.in_call)
            sides[origin.call][origin.side].push_back(stream);
    }
    const auto first_audio = [&scan](size_t a, size_t b) {
        const int64_t ta = scan.streams[a].first_audio_time_ns,
                      tb = scan.streams[b].first_audio_time_ns;
        return ta != tb ? ta < tb : a < b;
    };
    const std::string pattern = run.options.name_pattern.empty() ? capture::sip::DEFAULT_CALL_NAME
                                                                 : run.options.name_pattern;
    std::map<std::string, unsigned> names_used;  // by the name a pattern gives
    std::set<std::string> given;                 // the names given, suffixes and all
    static const char *const SIDE_NAMES[2] = {"-caller", "-callee"};
    for (size_t c = 0; c < calls.size(); c++) {
        std::array<std::vector<size_t>, 2> &call = sides[c];
        if (call[0].empty() && call[1].empty())
            continue;
        for (std::vector<size_t> &side : call)
            std::sort(side.begin(), side.end(), first_audio);
        const std::string base =
            capture::sip::call_name(pattern, calls[c], run.stem, run.options.local_time);
        // base, then base_2, base_3...; one that an earlier call has (its
        // own name base_2, say) is passed over.
        unsigned seen = ++names_used[base];
        std::string name = seen > 1 ? base + "_" + std::to_string(seen) : base;
        while (!given.insert(name).second) {
            seen = ++names_used[base];
            name = base + "_" + std::to_string(seen);
        }
        const auto add = [&](std::vector<size_t> streams, std::vector<unsigned> channel_of,
                             const std::string &suffix) {
            Group g;
            g.streams = std::move(streams);
            g.channel_of = std::move(channel_of);
            g.of_call = true;
            g.call = c;
            g.path_of = [outdir = run.outdir, ext = run.extension,
                         base = name + suffix](uint64_t part) {
                return path_in(outdir, base + (part > 1 ? "-" + std::to_string(part) : "") + ext);
            };
            taken.insert(g.path_of(1));
            groups.push_back(std::move(g));
        };
        if (run.options.stereo && !call[0].empty() && !call[1].empty()) {
            std::vector<size_t> streams = call[0];
            streams.insert(streams.end(), call[1].begin(), call[1].end());
            std::vector<unsigned> channel_of(call[0].size(), 0);
            channel_of.insert(channel_of.end(), call[1].size(), 1);
            add(streams, channel_of, "");
            Group &g = groups.back();
            const int64_t caller = scan.streams[call[0][0]].first_audio_time_ns;
            const int64_t callee = scan.streams[call[1][0]].first_audio_time_ns;
            if (callee >= caller)
                g.right_offset_samples = capture::samples_between(caller, callee);
            else
                g.left_offset_samples = capture::samples_between(callee, caller);
            continue;
        }
        for (int side : {0, 1})
            if (!call[side].empty())
                add(call[side], std::vector<unsigned>(call[side].size(), 0), SIDE_NAMES[side]);
    }
}

std::vector<Group> plan_groups(const CaptureRun &run, const capture::CaptureScan &scan,
                               const std::vector<size_t> &all_audio_streams,
                               std::set<std::string> &taken, std::vector<size_t> *clashing)
{
    std::vector<Group> groups;
    plan_call_groups(run, scan, all_audio_streams, taken, groups);
    // Streams of no call: as they would be without signalling.
    std::vector<size_t> audio_streams;
    for (size_t stream : all_audio_streams)
        if (!scan.streams[stream].origin.in_call)
            audio_streams.push_back(stream);
    std::vector<capture::Call> calls;
    std::vector<size_t> singles = audio_streams;
    if (run.options.stereo)
        capture::pair_calls(scan.streams, audio_streams, calls, singles);

    auto mono = [&](size_t stream) {
        Group g = mono_group(run, scan, stream);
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

namespace {

// Outputs a batch of ended groups opens at once while it is written.
constexpr size_t BATCH_OUTPUTS = capture::DecodeQueue::MAX_ROUND_STREAMS;

// A size for people: whole K, M or G where it is one, else bytes.
std::string size_text(uint64_t bytes)
{
    const char *suffixes[] = {"G", "M", "K"};
    for (int i = 0; i < 3; i++) {
        const unsigned shift = static_cast<unsigned>(30 - 10 * i);
        if (bytes >= (uint64_t{1} << shift) && bytes % (uint64_t{1} << shift) == 0)
            return std::to_string(bytes >> shift) + suffixes[i];
    }
    return std::to_string(bytes);
}

// Sends each stream of a pass to its group: held, decoded as it comes, or
// dropped; writes the groups that end while held, a batch at a time, their
// frames decoded together in lanes; and keeps the memory held within the
// budget.
class GroupRouter : public capture::PassRouter {
public:
    // finishing: where the outputs are made whole, or nullptr; the outputs
    // it may hold are not opened here.
    GroupRouter(const CaptureRun &run, GroupStates &states, bool can_defer, bool flush_as_ended,
                FinishingQueue *finishing)
        : run_(run), states_(states), can_defer_(can_defer), flush_as_ended_(flush_as_ended),
          finishing_(finishing),
          live_queue_(capture::DecodeQueue::DEFAULT_HELD_FRAMES, run.options.streams_at_once)
    {
        const size_t allowed = open_outputs_allowed(run.settings.rate != capture::CLOCK_RATE);
        const size_t finishing_outputs = finishing != nullptr ? finishing->capacity() : 0;
        const size_t open = allowed > finishing_outputs ? allowed - finishing_outputs : 1;
        // Batches written at once, each on a thread of its own, each with up
        // to BATCH_OUTPUTS outputs open; what is left may stay open for
        // groups decoded as they come.
        writers_ = std::max<size_t>(1, std::min<size_t>(run.options.threads, open / BATCH_OUTPUTS));
        const size_t writing = writers_ * BATCH_OUTPUTS;
        live_slots_ = open > writing ? open - writing : 0;
        open_outputs_ = open;
        // The reading thread writes a batch itself when every writer is busy
        // and as many batches wait: that is one writer of writers_.
        if (writers_ > 1)
            batch_writers_ = std::make_unique<FinishingQueue>(static_cast<unsigned>(writers_ - 1),
                                                              writers_);
    }
    ~GroupRouter() override
    {
        live_queue_.flush();
        wait_for_batches();
    }

    // The stream is side `side` of group `group` in this pass.
    void place(size_t stream, size_t group, size_t side)
    {
        if (routes_.size() <= stream)
            routes_.resize(stream + 1);
        routes_[stream] = std::make_unique<Route>(*this, group, side);
        pass_groups_.push_back(group);
    }

    capture::TimelineSink *stream_started(size_t stream) override
    {
        if (stream >= routes_.size() || routes_[stream] == nullptr) {
            if (!on_new_stream_)
                return nullptr;
            on_new_stream_(stream);
        }
        Route &route = *routes_[stream];
        GroupState &s = *states_[route.group];
        if (known_ != nullptr && s.mode == GroupState::Mode::HELD) {
            // A packet gives an event or two (its frames, a silence before
            // them), and the stream's end one more.
            const capture::StreamSummary &summary = known_->streams[stream];
            s.held[route.side].reserve(summary.counts.frames, 2 * summary.packets + 1);
        }
        return &route;
    }

    // The streams of a capture file, as its first pass found them, to make
    // room for each as it starts.
    const capture::CaptureScan *known_ = nullptr;

    void stream_ended(size_t stream) override
    {
        GroupState &s = *states_[routes_[stream]->group];
        if (s.mode != GroupState::Mode::HELD || !flush_as_ended_)
            return;
        if (++s.sides_ended == s.group.streams.size())
            add_to_batch(routes_[stream]->group);
    }

    // Called for a stream no group has yet (with streams found as they come).
    std::function<void(size_t stream)> on_new_stream_;

    // Writes what is still held of the groups that have ended, and hands on
    // what is queued.
    void end_pass()
    {
        flush_batch();
        live_queue_.flush();
    }

    // Writes the given held groups, which have ended.
    void write_held(const std::vector<size_t> &groups)
    {
        for (size_t g : groups)
            add_to_batch(g);
        flush_batch();
    }

    const std::vector<size_t> &deferred() const { return deferred_; }
    size_t open_outputs() const { return open_outputs_; }

private:
    // A stream's timeline events, sent where its group's mode says.
    struct Route : capture::TimelineSink {
        Route(GroupRouter &r, size_t g, size_t s) : router(r), group(g), side(s) {}
        void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override
        {
            if (capture::TimelineSink *to = router.target(group, side)) {
                const size_t before = router.held_before(group);
                to->frames(bytes, count, lost, time_ns);
                router.after(group, before);
            }
        }
        void silence(uint64_t samples, int64_t time_ns) override
        {
            if (capture::TimelineSink *to = router.target(group, side)) {
                const size_t before = router.held_before(group);
                to->silence(samples, time_ns);
                router.after(group, before);
            }
        }
        void split(uint64_t gap_samples, int64_t time_ns) override
        {
            if (capture::TimelineSink *to = router.target(group, side)) {
                const size_t before = router.held_before(group);
                to->split(gap_samples, time_ns);
                router.after(group, before);
            }
        }
        void finished() override
        {
            if (capture::TimelineSink *to = router.target(group, side))
                to->finished();
        }
        GroupRouter &router;
        size_t group, side;
    };

    capture::TimelineSink *target(size_t group, size_t side)
    {
        GroupState &s = *states_[group];
        switch (s.mode) {
        case GroupState::Mode::HELD: return &s.held[side];
        case GroupState::Mode::LIVE: return &s.decoding->side(side);
        default: return nullptr;
        }
    }

    size_t held_before(size_t group) const
    {
        const GroupState &s = *states_[group];
        return s.mode == GroupState::Mode::HELD ? s.held_bytes() : 0;
    }

    void after(size_t group, size_t before)
    {
        const GroupState &s = *states_[group];
        if (s.mode != GroupState::Mode::HELD)
            return;
        held_bytes_ += s.held_bytes() - before;
        if (held_bytes_ > run_.options.memory_budget)
            relieve();
    }

    // What runs as each side of a group reaches its output's end.
    std::function<void(size_t)> when_finished(size_t group)
    {
        return [this, group](size_t side) {
            GroupState &s = *states_[group];
            const bool was_live = s.mode == GroupState::Mode::LIVE;
            s.side_finished(side);
            if (was_live && s.mode == GroupState::Mode::DONE)
                live_count_--;
        };
    }

    // Hands a group's held events on to its decoding, through queue.
    void replay(GroupState &s, capture::DecodeQueue &queue,
                std::vector<std::unique_ptr<capture::HeldReplay>> &out)
    {
        std::vector<const capture::HeldStream *> held;
        std::vector<capture::TimelineSink *> sinks;
        for (size_t side = 0; side < s.group.streams.size(); side++) {
            held.push_back(&s.held[side]);
            sinks.push_back(&s.decoding->side(side));
        }
        GroupState *state = &s;
        out.push_back(std::make_unique<capture::HeldReplay>(
            held, sinks,
            [state, &queue](int side) {
                queue.flush();
                state->decoding->mixer()->set_idle(side);
            },
            s.group.channel_of));
    }

    void let_go_held(GroupState &s)
    {
        held_bytes_ -= std::min(held_bytes_, s.held_bytes());
        for (capture::HeldStream &h : s.held)
            h.clear();
    }

    // Adds an ended held group to the batch being gathered; a full batch is
    // handed to a writer thread while the capture is read on.
    void add_to_batch(size_t group)
    {
        gathering_.push_back(group);
        gathering_sides_ += states_[group]->group.streams.size();
        if (gathering_sides_ >= run_.options.streams_at_once || gathering_.size() >= BATCH_OUTPUTS)
            send_batch();
    }

    // Hands the batch gathered to a writer thread, or writes it here when
    // all are busy; lets go what the batches written since hold.
    void send_batch()
    {
        if (gathering_.empty())
            return;
        std::function<void()> task = [this, batch = std::move(gathering_)] {
            write_batch(batch);
            const std::lock_guard<std::mutex> lock(batches_mutex_);
            written_.insert(written_.end(), batch.begin(), batch.end());
            batches_in_flight_--;
            batch_written_.notify_all();
        };
        gathering_.clear();
        gathering_sides_ = 0;
        {
            const std::lock_guard<std::mutex> lock(batches_mutex_);
            batches_in_flight_++;
        }
        if (batch_writers_ == nullptr || !batch_writers_->try_add(task))
            task();
        let_go_written();
    }

    // Lets go the held events of the groups written (on this thread: the
    // memory held is counted here).
    void let_go_written()
    {
        std::vector<size_t> written;
        {
            const std::lock_guard<std::mutex> lock(batches_mutex_);
            written.swap(written_);
        }
        for (size_t g : written)
            let_go_held(*states_[g]);
    }

    bool batches_under_way()
    {
        const std::lock_guard<std::mutex> lock(batches_mutex_);
        return batches_in_flight_ > 0 || !written_.empty();
    }

    // Returns once every batch handed on is written, and its memory let go.
    void wait_for_batches()
    {
        {
            std::unique_lock<std::mutex> lock(batches_mutex_);
            batch_written_.wait(lock, [this] { return batches_in_flight_ == 0; });
        }
        let_go_written();
    }

    // Decodes and writes the ended groups gathered and waits for every batch
    // (each batch's streams decoded together in lanes, each group's decoding
    // and output its own, so the bytes are those of one batch after
    // another): then no group is being written.
    void flush_batch()
    {
        send_batch();
        wait_for_batches();
    }

    // Decodes and writes one batch of ended held groups; touches nothing
    // but their own states.
    void write_batch(const std::vector<size_t> &batch)
    {
        capture::DecodeQueue queue(capture::DecodeQueue::DEFAULT_HELD_FRAMES,
                                   run_.options.streams_at_once);
        std::vector<std::unique_ptr<capture::HeldReplay>> replays;
        for (size_t g : batch) {
            GroupState &s = *states_[g];
            s.files.finish_on(finishing_);
            s.decoding = std::make_unique<GroupDecoding>(s.files, s.group, queue, when_finished(g));
            replay(s, queue, replays);
        }
        for (bool more = true; more;) {
            more = false;
            for (auto &r : replays)
                if (!r->done()) {
                    r->step();
                    more = true;
                }
        }
        queue.flush();
    }

    // Brings the memory held back within the budget: the ended groups are
    // written, then the group holding most goes on decoded as it comes while
    // outputs may be opened, or else is left for another pass (or fails,
    // when the capture cannot be read again).
    void relieve()
    {
        while (held_bytes_ > run_.options.memory_budget) {
            if (!gathering_.empty() || batches_under_way()) {
                flush_batch();
                continue;
            }
            size_t biggest = SIZE_MAX, most = 0;
            for (size_t g : pass_groups_) {
                const GroupState &s = *states_[g];
                if (s.mode == GroupState::Mode::HELD && s.held_bytes() > most) {
                    most = s.held_bytes();
                    biggest = g;
                }
            }
            if (biggest == SIZE_MAX)
                return;
            GroupState &s = *states_[biggest];
            if (live_count_ < live_slots_) {
                s.mode = GroupState::Mode::LIVE;
                live_count_++;
                s.files.finish_on(finishing_);
                s.decoding = std::make_unique<GroupDecoding>(s.files, s.group, live_queue_,
                                                             when_finished(biggest));
                std::vector<std::unique_ptr<capture::HeldReplay>> replays;
                replay(s, live_queue_, replays);
                while (!replays[0]->done())
                    replays[0]->step();
            } else if (can_defer_) {
                s.mode = GroupState::Mode::DEFERRED;
                deferred_.push_back(biggest);
            } else {
                s.mode = GroupState::Mode::FAILED;
                s.files.refuse(
                    EXIT_IO, run_.path,
                    "stream " + capture::stream_label(key_of(s)) +
                        ": not decoded: its frames do not fit in --memory-budget " +
                        size_text(run_.options.memory_budget) + " while " +
                        std::to_string(live_count_) +
                        " outputs are open, the most the limit on open files allows (ulimit -n); "
                        "raise either");
            }
            let_go_held(s);
        }
    }

    // The key of a group's first stream, for messages.
    const capture::StreamKey &key_of(const GroupState &s) const
    {
        return key_of_(s.group.streams[0]);
    }

public:
    std::function<const capture::StreamKey &(size_t stream)> key_of_;

private:
    const CaptureRun &run_;
    GroupStates &states_;
    bool can_defer_;
    bool flush_as_ended_;  // groups are written as they end (not at the end of a pipe)
    FinishingQueue *finishing_;
    capture::DecodeQueue live_queue_;
    std::vector<std::unique_ptr<Route>> routes_;  // by stream
    std::vector<size_t> pass_groups_;
    // Held groups that have ended, to write: batches of up to BATCH_OUTPUTS
    // groups and the lanes' streams, up to writers_ of them at once, on the
    // threads of batch_writers_ and this one.
    std::vector<size_t> gathering_;
    size_t gathering_sides_ = 0;
    size_t writers_ = 1;
    std::mutex batches_mutex_;  // over what follows, which writer threads change too
    std::condition_variable batch_written_;
    size_t batches_in_flight_ = 0;  // handed on and not yet written
    std::vector<size_t> written_;   // groups written whose held events are not let go yet
    std::vector<size_t> deferred_;
    size_t held_bytes_ = 0;
    size_t live_count_ = 0;
    size_t live_slots_ = 0;
    size_t open_outputs_ = 0;
    // Last, so that it is drained before anything its tasks touch goes.
    std::unique_ptr<FinishingQueue> batch_writers_;
};

// Threads that make a capture's outputs whole, at least: they wait for the
// disk rather than compute, and a capture's outputs come in bursts (every
// stream that ends at once), so even on one decoding thread 1,000 streams
// ending together do not wait for one sync after another.
constexpr unsigned MIN_CAPTURE_FINISHING_THREADS = 4;

// The queue that makes a pass's outputs whole beside the threads that
// decode, with a thread for each of those (at least
// MIN_CAPTURE_FINISHING_THREADS), holding no more than a quarter of the
// outputs that may be open; nullptr when that leaves too few.
std::unique_ptr<FinishingQueue> finishing_queue(const CaptureRun &run)
{
    const size_t open = open_outputs_allowed(run.settings.rate != capture::CLOCK_RATE);
    const unsigned threads = std::max(MIN_CAPTURE_FINISHING_THREADS, run.options.threads);
    const size_t capacity =
        std::min<size_t>(threads * (1 + WAITING_PER_FINISHING_THREAD), open / 4);
    if (capacity < 2)
        return nullptr;
    const unsigned serving = std::min<unsigned>(threads, static_cast<unsigned>(capacity / 2));
    return std::make_unique<FinishingQueue>(serving, capacity - serving);
}

}  // namespace

PassesOutcome decode_capture_file(const CaptureRun &run, capture::CaptureScan &scan,
                                  const std::vector<Group> &groups, GroupStates &states)
{
    PassesOutcome outcome;
    outcome.passes = 1;  // the first, which found the streams
    std::vector<size_t> pending;
    for (const Group &g : groups) {
        pending.push_back(states.size());
        states.push_back(std::make_unique<GroupState>(run, g));
    }
    while (!pending.empty()) {
        run.progress.start_pass(outcome.passes - 1);
        capture::CaptureReader reader;
        if (!reader.open(run.files)) {
            outcome.problem = "cannot read the capture again: " + reader.error();
            run.console.error(run.path, outcome.problem);
            outcome.status = EXIT_IO;
            for (size_t g : pending)
                states[g]->mode = GroupState::Mode::FAILED;
            return outcome;
        }
        outcome.passes++;
        std::vector<bool> chosen(scan.streams.size(), false);
        // Drained as the pass ends, after the router: the next pass counts
        // the descriptors open with none of its outputs holding any.
        const std::unique_ptr<FinishingQueue> finishing = finishing_queue(run);
        GroupRouter router(run, states, true, true, finishing.get());
        router.known_ = &scan;
        router.key_of_ = [&scan](size_t stream) -> const capture::StreamKey & {
            return scan.streams[stream].key;
        };
        for (size_t g : pending) {
            GroupState &s = *states[g];
            s.mode = GroupState::Mode::HELD;
            s.sides_ended = 0;
            for (size_t side = 0; side < s.group.streams.size(); side++) {
                router.place(s.group.streams[side], g, side);
                chosen[s.group.streams[side]] = true;
            }
        }
        capture::run_pass(reader, nullptr, &chosen, scan, router);
        router.end_pass();
        if (finishing != nullptr)
            finishing->drain();
        const std::vector<size_t> left = router.deferred();
        if (!left.empty())
            run.console.detail(run.path, std::to_string(left.size()) +
                                             " outputs past --memory-budget with " +
                                             std::to_string(router.open_outputs()) +
                                             " open at once are left for another pass");
        if (left.size() == pending.size()) {
            // Nothing could be written in this pass: none will be in another.
            for (size_t g : left) {
                GroupState &s = *states[g];
                s.mode = GroupState::Mode::FAILED;
                s.files.refuse(EXIT_IO, run.path,
                               "stream " +
                                   capture::stream_label(scan.streams[s.group.streams[0]].key) +
                                   ": not decoded: its frames do not fit in --memory-budget " +
                                   size_text(run.options.memory_budget) +
                                   " and no output may be opened for it (ulimit -n); raise either");
                outcome.status = std::max(outcome.status, s.files.status());
            }
            break;
        }
        pending = left;
    }
    return outcome;
}

PassesOutcome decode_capture_stream(const CaptureRun &run, capture::CaptureReader &reader,
                                    capture::StreamChooser &chooser, capture::CaptureScan &scan,
                                    GroupStates &states, std::vector<size_t> *clashing,
                                    bool *readable)
{
    PassesOutcome outcome;
    outcome.passes = 1;
    std::set<std::string> taken;
    std::vector<size_t> provisional;  // a mono group for each stream found, by stream
    const std::unique_ptr<FinishingQueue> finishing = finishing_queue(run);
    GroupRouter router(run, states, false, false, finishing.get());
    router.key_of_ = [&scan](size_t stream) -> const capture::StreamKey & {
        return scan.streams[stream].key;
    };
    router.on_new_stream_ = [&](size_t stream) {
        const Group g = mono_group(run, scan, stream);
        if (provisional.size() <= stream)
            provisional.resize(stream + 1, SIZE_MAX);
        provisional[stream] = states.size();
        states.push_back(std::make_unique<GroupState>(run, g));
        router.place(stream, provisional[stream], 0);
    };
    *readable = capture::run_pass(reader, &chooser, nullptr, scan, router) || scan.packets > 0;
    router.end_pass();

    // The streams still held are grouped now that every one is known; the
    // others went on mono, past the budget.
    std::vector<size_t> held_streams;
    for (size_t stream = 0; stream < provisional.size(); stream++) {
        if (provisional[stream] == SIZE_MAX)
            continue;
        const GroupState &s = *states[provisional[stream]];
        if (s.mode == GroupState::Mode::HELD)
            held_streams.push_back(stream);
        else
            taken.insert(s.group.path_of(1));
    }
    std::vector<size_t> audio_streams;
    for (size_t stream : held_streams)
        if (scan.streams[stream].carries_audio)
            audio_streams.push_back(stream);
    const std::vector<Group> groups = plan_groups(run, scan, audio_streams, taken, clashing);
    GroupStates planned;
    std::vector<size_t> to_write;
    for (const Group &g : groups) {
        auto state = std::make_unique<GroupState>(run, g);
        for (size_t side = 0; side < g.streams.size(); side++)
            state->held[side] = std::move(states[provisional[g.streams[side]]]->held[0]);
        planned.push_back(std::move(state));
    }
    // The provisional groups of held streams give way to the planned ones.
    GroupStates kept;
    for (auto &s : states)
        if (s->mode != GroupState::Mode::HELD)
            kept.push_back(std::move(s));
    states = std::move(kept);
    for (auto &s : planned) {
        to_write.push_back(states.size());
        states.push_back(std::move(s));
    }
    GroupRouter writer(run, states, false, false, finishing.get());
    writer.key_of_ = router.key_of_;
    writer.write_held(to_write);
    if (finishing != nullptr)
        finishing->drain();
    for (const auto &s : states)
        outcome.status = std::max(outcome.status, s->files.status());
    return outcome;
}
