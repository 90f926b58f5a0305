// The timeline of one RTP stream: packets in capture order become, in RTP
// order, frames to decode, lost frames to conceal, silence of exact length
// and the split of a long gap, handed to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/packet.h"
#include "g729a/decoder.hpp"

namespace capture {

using g729a::FRAME_BYTES;
constexpr size_t SID_BYTES = 2;            // one Annex B SID frame
constexpr uint64_t FRAME_SAMPLES = g729a::FRAME_SAMPLES;  // RTP clock ticks and samples per frame
constexpr uint64_t CLOCK_RATE = g729a::SAMPLE_RATE;      // RTP clock of G.729, and its sample rate
// A gap in the RTP timestamps longer than this ends the output, unless the
// stream's gap rule says otherwise (--max-gap, or a call's stream).
constexpr uint64_t MAX_GAP_SAMPLES = 30 * CLOCK_RATE;
// Frames concealed in one gap at most, whatever the missing packets held;
// the rest of the gap is silence.
constexpr uint64_t MAX_CONCEALED_FRAMES = MAX_GAP_SAMPLES / FRAME_SAMPLES;
// How far a stream's written time may run ahead of its capture time (both
// counted from its first audio packet) through a gap: a timestamp step that
// would take it further is a restart of the timestamps, and the gap is the
// capture time that passed instead.
constexpr uint64_t MAX_LEAD_SAMPLES = CLOCK_RATE;
// A missing packet is waited for while up to this many later ones arrive;
// the next one makes it lost.
constexpr int64_t REORDER_WINDOW = 64;
// A missing packet is also given up once the packets held behind it carry
// this many payload bytes (far above what 64 packets of speech carry).
constexpr size_t MAX_HELD_BYTES = 128 * 1024;
// A sequence number this far ahead of the next one expected, or further
// behind than the history of received ones reaches, is a restart of the
// numbering once the packet after it confirms it.
constexpr int64_t MAX_SEQUENCE_JUMP = 3000;
constexpr int64_t SEQUENCE_HISTORY = 128;

// Samples at 8000 Hz from an earlier capture time to a later one, rounded;
// 0 when the later one is not later.
uint64_t samples_between(int64_t earlier_ns, int64_t later_ns);

// Where a stream's timeline sends what it produces, in order. time_ns is the
// capture time of the packet that produced the event.
class TimelineSink {
public:
    virtual ~TimelineSink() = default;
    // count frames to decode, 10 bytes each from bytes on; lost frames come
    // with bytes == nullptr and are concealed. A timeline that keeps no
    // payload (Timeline::Payload::Counted) also passes nullptr for frames
    // that arrived out of order.
    virtual void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) = 0;
    // samples of digital silence; the decoder is not advanced through them.
    virtual void silence(uint64_t samples, int64_t time_ns) = 0;
    // A gap of gap_samples (more than the stream's gap rule allows) ends this output;
    // what follows starts the next one.
    virtual void split(uint64_t gap_samples, int64_t time_ns) = 0;
    // The stream has no more packets.
    virtual void finished() {}
};

// A sink that ignores everything, for a pass that only counts.
class NullSink : public TimelineSink {
public:
    void frames(const uint8_t *, size_t, bool, int64_t) override {}
    void silence(uint64_t, int64_t) override {}
    void split(uint64_t, int64_t) override {}
};

// What a stream's timeline has seen and produced.
struct TimelineCounts {
    uint64_t frames = 0;           // frames received and passed on to decode
    uint64_t lost_frames = 0;      // frames concealed for missing packets
    uint64_t sid_frames = 0;       // Annex B SID frames, written as silence
    uint64_t silence_samples = 0;  // silence written, SID frames included
    uint64_t duplicates = 0;       // copies of packets already received, dropped
    uint64_t reordered = 0;        // packets put back in order
    uint64_t late = 0;             // packets that came after their place was given up, dropped
    uint64_t other_payload = 0;    // packets of another payload type, filling their place
    uint64_t odd_payloads = 0;     // audio payloads with bytes beyond whole frames and SID, ignored
    uint64_t odd_payload_bytes = 0;  // those bytes, over all such payloads
    uint64_t timestamp_jumps =
        0;  // timestamp steps far ahead of the capture time, taken as restarts
    uint64_t parts = 0;  // outputs: 1 + the gaps that end an output
};

class Timeline {
public:
    // Whether held packets keep their payload bytes (to decode them) or
    // only their lengths (to count, with the same decisions).
    enum class Payload { Kept, Counted };

    // A gap in the audio longer than max_gap_samples ends an output
    // (NEVER_SPLIT: none does).
    Timeline(uint8_t audio_payload_type, Payload payload,
             uint64_t max_gap_samples = MAX_GAP_SAMPLES);

    // Takes the stream's next packet in capture order.
    void add(const RtpPacket &packet, int64_t time_ns, TimelineSink &sink);
    // Passes on every packet still held, at the end of the stream.
    void finish(TimelineSink &sink);

    const TimelineCounts &counts() const { return counts_; }

private:
    struct Held {
        int64_t sequence;  // extended
        uint32_t timestamp;
        uint8_t payload_type;
        int64_t time_ns;
        size_t payload_length;
        std::vector<uint8_t> payload;  // empty when counting
    };

    static Held fields_of(const RtpPacket &packet, int64_t sequence, int64_t time_ns);
    Held to_hold(const RtpPacket &packet, int64_t sequence, int64_t time_ns) const;
    const uint8_t *payload_of(const Held &packet) const;
    int64_t extend_sequence(uint16_t sequence) const;
    void accept(const RtpPacket &packet, int64_t sequence, int64_t time_ns, TimelineSink &sink);
    void hold(const RtpPacket &packet, int64_t sequence, int64_t time_ns);
    void restart(const Held &first, TimelineSink &sink);
    void release(bool all, TimelineSink &sink);
    void emit(const Held &packet, const uint8_t *payload, TimelineSink &sink);
    void emit_audio(const Held &packet, const uint8_t *payload, TimelineSink &sink);
    uint64_t gap_before(const Held &packet);
    void fill_gap(uint64_t gap, int64_t time_ns, TimelineSink &sink);
    bool received(int64_t sequence) const;
    void mark(int64_t sequence, bool was_received);

    uint8_t audio_payload_type_;
    Payload payload_;
    uint64_t max_gap_samples_;
    TimelineCounts counts_;

    bool started_ = false;
    int64_t highest_ = 0;     // highest extended sequence number accepted
    int64_t next_emit_ = 0;   // extended sequence number to pass on next
    std::vector<Held> held_;  // waiting for a missing packet, by sequence
    size_t held_bytes_ = 0;
    uint64_t history_[SEQUENCE_HISTORY / 64] = {};  // received flags, by sequence mod 128

    // A packet far from the expected numbering, waiting for its successor.
    bool has_candidate_ = false;
    Held candidate_;

    bool has_audio_ = false;       // an audio packet has been passed on in this part
    int64_t audio_timestamp_ = 0;  // extended timestamp of the last audio packet
    int64_t next_timestamp_ = 0;   // extended timestamp where the audio written ends
    int64_t missing_packets_ = 0;  // packets lost since the last audio packet
    uint64_t last_frames_ = 0;     // frames of the last audio packet, its SID frame counting as one
    bool last_was_sid_ = false;    // the last audio packet ended with a SID frame: a pause began
    int64_t first_audio_ns_ = 0;   // capture time of the stream's first audio packet
    uint64_t written_ = 0;  // samples from that packet's start to where the audio written ends
    bool renumbered_ = false;      // the numbering restarted since the last audio packet
};

}  // namespace capture
