// Turning a pass's frames, losses and silences into samples, several
// streams decoded together.
#include "capture/decoding_sink.h"

#include <algorithm>

#include <g729a/g729a.h>

#include "decoder/facade.h"
#include "io/frame_decoding.h"

namespace capture {

// Frames handed to an output in one call at most.
constexpr size_t OUTPUT_BLOCK = 64;
// Samples handed on that a stream keeps in front of the rest before moving
// the rest down.
constexpr size_t COMPACT_AFTER_SAMPLES = 64 * FRAME_SAMPLES;

DecodeQueue::DecodeQueue(size_t held_frames_limit, size_t round_streams)
    : held_frames_limit_(std::max<size_t>(held_frames_limit, 1)),
      round_streams_(std::clamp<size_t>(round_streams, 1, MAX_ROUND_STREAMS))
{
}

DecodeQueue::~DecodeQueue() { G729A_ASSERT(events_.empty() && holding_.empty()); }

void DecodeQueue::flush()
{
    deliver();
    while (!events_.empty()) {
        decode_round(*events_.front().sink);
        deliver();
    }
}

// Queues an event; hands on what can go, and decodes while too many frames
// are held. Whatever stops the oldest event is then its stream's frames.
void DecodeQueue::push(const Event &event)
{
    events_.push_back(event);
    deliver();
    while (held_frames_ >= held_frames_limit_) {
        decode_round(*events_.front().sink);
        deliver();
    }
}

// Counts frames a stream is about to hold.
void DecodeQueue::hold(DecodingSink &sink, size_t frames)
{
    if (sink.held_frames() == 0)
        holding_.push_back(&sink);
    held_frames_ += frames;
}

// Decodes every frame held by first and by the streams that hold the most
// (up to three others), in lanes.
void DecodeQueue::decode_round(DecodingSink &first)
{
    DecodingSink *chosen[MAX_ROUND_STREAMS] = {&first};
    size_t count = 1;
    for (DecodingSink *sink : holding_) {
        if (sink == &first)
            continue;
        // Insertion into the chosen ones after the first, most frames first.
        size_t at = count;
        while (at > 1 && chosen[at - 1]->held_frames() < sink->held_frames())
            at--;
        if (at == round_streams_)
            continue;
        count = std::min(count + 1, round_streams_);
        for (size_t i = count - 1; i > at; i--)
            chosen[i] = chosen[i - 1];
        chosen[at] = sink;
    }

    StreamBlock blocks[MAX_ROUND_STREAMS];
    std::vector<unsigned> flags[MAX_ROUND_STREAMS];
    for (size_t i = 0; i < count; i++) {
        DecodingSink &s = *chosen[i];
        const size_t frames = s.held_frames();
        const size_t end = s.pcm_.size();
        s.pcm_.resize(end + frames * FRAME_SAMPLES);
        s.exact_.resize(end + frames * FRAME_SAMPLES);
        flags[i].resize(frames);
        blocks[i] = StreamBlock{&s.decoder_, s.held_bytes_.data(), s.held_lost_.data(), frames,
                                s.pcm_.data() + end, s.exact_.data() + end, flags[i].data()};
    }
    decode_blocks(blocks, count);
    for (size_t i = 0; i < count; i++) {
        DecodingSink &s = *chosen[i];
        s.count_flags(flags[i].data(), flags[i].size());
        held_frames_ -= s.held_frames();
        s.held_bytes_.clear();
        s.held_lost_.clear();
        holding_.erase(std::find(holding_.begin(), holding_.end(), &s));
    }
}

// Hands on the oldest events, up to one whose frames are not decoded yet.
void DecodeQueue::deliver()
{
    while (!events_.empty()) {
        const Event event = events_.front();
        DecodingSink &sink = *event.sink;
        if (event.kind == Kind::FRAMES && sink.decoded_frames() < event.amount)
            return;
        events_.pop_front();
        switch (event.kind) {
        case Kind::FRAMES:
            sink.deliver_frames(event.amount, event.time_ns);
            break;
        case Kind::SILENCE:
            sink.deliver_silence(event.amount, event.time_ns);
            break;
        case Kind::SPLIT:
            sink.output_.split(event.amount, event.time_ns);
            break;
        case Kind::FINISHED: {
            sink.output_.finished();
            // The callback may destroy the sink, and with it its own copy.
            const std::function<void()> done = std::move(sink.on_finished_);
            if (done)
                done();
            break;
        }
        }
    }
}

DecodingSink::DecodingSink(ChannelOutput &output, DecodeQueue &queue,
                           std::function<void()> on_finished)
    : output_(output), queue_(queue), on_finished_(std::move(on_finished))
{
}

DecodingSink::~DecodingSink() { G729A_ASSERT(held_frames() == 0 && delivered_ == pcm_.size()); }

void DecodingSink::frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns)
{
    G729A_ASSERT(lost || bytes != nullptr);
    if (count == 0)
        return;
    queue_.hold(*this, count);
    if (lost)  // the bytes are not read: the frames are concealed from the state
        held_bytes_.insert(held_bytes_.end(), count * FRAME_BYTES, 0);
    else
        held_bytes_.insert(held_bytes_.end(), bytes, bytes + count * FRAME_BYTES);
    held_lost_.insert(held_lost_.end(), count, lost ? 1 : 0);
    queue_.push({this, DecodeQueue::Kind::FRAMES, count, time_ns});
}

void DecodingSink::silence(uint64_t samples, int64_t time_ns)
{
    queue_.push({this, DecodeQueue::Kind::SILENCE, samples, time_ns});
}

// The next part is decoded as a stream of its own, from a fresh decoder:
// the frames before it are decoded first.
void DecodingSink::split(uint64_t gap_samples, int64_t time_ns)
{
    if (held_frames() > 0)
        queue_.decode_round(*this);
    decoder_.reset();
    queue_.push({this, DecodeQueue::Kind::SPLIT, gap_samples, time_ns});
}

void DecodingSink::finished() { queue_.push({this, DecodeQueue::Kind::FINISHED, 0, 0}); }

void DecodingSink::count_flags(const unsigned *flags, size_t frames)
{
    for (size_t i = 0; i < frames; i++)
        flag_counts_.add(flags[i]);
}

// Hands on the oldest decoded frames, as many calls as they take.
void DecodingSink::deliver_frames(size_t frames, int64_t time_ns)
{
    for (size_t done = 0; done < frames;) {
        const size_t block = std::min(frames - done, OUTPUT_BLOCK);
        output_.audio(pcm_.data() + delivered_, exact_.data() + delivered_, block * FRAME_SAMPLES,
                      time_ns);
        delivered_ += block * FRAME_SAMPLES;
        done += block;
    }
    if (delivered_ == pcm_.size()) {
        pcm_.clear();
        exact_.clear();
        delivered_ = 0;
    } else if (delivered_ >= COMPACT_AFTER_SAMPLES && 2 * delivered_ >= pcm_.size()) {
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<long>(delivered_));
        exact_.erase(exact_.begin(), exact_.begin() + static_cast<long>(delivered_));
        delivered_ = 0;
    }
}

void DecodingSink::deliver_silence(uint64_t samples, int64_t time_ns)
{
    static const int16_t zero_pcm[CLOCK_RATE] = {};
    static const double zero_exact[CLOCK_RATE] = {};
    while (samples > 0) {
        const size_t block = static_cast<size_t>(std::min<uint64_t>(samples, CLOCK_RATE));
        output_.audio(zero_pcm, zero_exact, block, time_ns);
        samples -= block;
    }
}

}  // namespace capture
