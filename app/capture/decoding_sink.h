// Decoding the timelines of a pass's streams: received frames through each
// stream's g729a::Decoder, lost frames concealed by the same decoder, silence
// as exact zeros with the decoder left where it is, and a fresh decoder for
// each part after a split.
//
// The streams of a capture arrive packet by packet, a frame or two at a
// time, interleaved. A DecodeQueue holds their events in arrival order and
// their frames undecoded, then decodes the frames of up to four streams at
// once in the lanes of one vector (decode_blocks), and hands every event on
// in arrival order. What each output receives, call by call and across
// streams, is exactly what decoding each event as it came would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <g729a/decoder.hpp>

#include "capture/call_audio.h"
#include "capture/timeline.h"
#include "io/frame_decoding.h"
#include "io/frame_judgement.h"

namespace capture {

class DecodingSink;

// The events of a pass's streams, in arrival order, and the frames they
// hold back. Every DecodingSink of the queue must have finished and flush()
// been called before the queue goes.
class DecodeQueue {
public:
    // Frames held undecoded over all streams before some are decoded: the
    // larger, the more streams each decoding round finds to put in lanes.
    static constexpr size_t DEFAULT_HELD_FRAMES = 1024;
    // Streams decoded together in a round at most: the lanes of the widest
    // vector form. 1 decodes each stream on its own.
    static constexpr size_t MAX_ROUND_STREAMS = LANE_STREAMS;

    explicit DecodeQueue(size_t held_frames_limit = DEFAULT_HELD_FRAMES,
                         size_t round_streams = MAX_ROUND_STREAMS);
    DecodeQueue(const DecodeQueue &) = delete;
    DecodeQueue &operator=(const DecodeQueue &) = delete;
    ~DecodeQueue();

    // Decodes every frame held and hands every event on.
    void flush();

private:
    friend class DecodingSink;
    enum class Kind { FRAMES, SILENCE, SPLIT, FINISHED };
    struct Event {
        DecodingSink *sink;
        Kind kind;
        uint64_t amount;  // frames, samples of silence, or the gap of a split
        int64_t time_ns;
    };

    void push(const Event &event);
    void hold(DecodingSink &sink, size_t frames);
    void decode_round(DecodingSink &first);
    void deliver();

    size_t held_frames_limit_;
    size_t round_streams_;  // 1 to MAX_ROUND_STREAMS
    std::deque<Event> events_;              // not yet handed on, oldest first
    std::vector<DecodingSink *> holding_;   // streams with frames not yet decoded
    size_t held_frames_ = 0;
};

class DecodingSink : public TimelineSink {
public:
    // Decodes into output through queue; on_finished, when given, runs once
    // the stream's last event has reached the output (and may destroy this).
    DecodingSink(ChannelOutput &output, DecodeQueue &queue, std::function<void()> on_finished = {});
    ~DecodingSink() override;

    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override;
    void silence(uint64_t samples, int64_t time_ns) override;
    void split(uint64_t gap_samples, int64_t time_ns) override;
    void finished() override;

    // LSP repairs the decoder made (a low and a high one in one frame count
    // as two), and frames with a sample that was not finite before rounding;
    // complete once on_finished has run.
    uint64_t lsp_repairs() const { return flag_counts_.lsp_repairs; }
    uint64_t nonfinite_frames() const { return flag_counts_.nonfinite_frames; }
    // Frames received (all-zero ones aside) whose pitch parity fails.
    uint64_t parity_failures() const { return judge_.parity_failures_all(); }

private:
    friend class DecodeQueue;

    size_t held_frames() const { return held_lost_.size(); }
    size_t decoded_frames() const { return (pcm_.size() - delivered_) / FRAME_SAMPLES; }
    void count_flags(const unsigned *flags, size_t frames);
    void deliver_frames(size_t frames, int64_t time_ns);
    void deliver_silence(uint64_t samples, int64_t time_ns);

    ChannelOutput &output_;
    DecodeQueue &queue_;
    std::function<void()> on_finished_;
    g729a::Decoder decoder_;
    // Frames received and not yet decoded: 10 bytes each, and whether lost.
    std::vector<uint8_t> held_bytes_;
    std::vector<uint8_t> held_lost_;
    // Samples decoded and not yet handed on, from delivered_ on.
    std::vector<int16_t> pcm_;
    std::vector<double> exact_;
    size_t delivered_ = 0;
    FlagCounts flag_counts_;
    FrameJudge judge_;  // the frames received, as they arrive
};

}  // namespace capture
