// Ordering a stream's packets and turning them into frames, concealment,
// silence and splits.
#include "capture/timeline.h"

#include <algorithm>

namespace capture {

uint64_t samples_between(int64_t earlier_ns, int64_t later_ns)
{
    constexpr uint64_t NS_PER_SECOND = 1000000000;
    const uint64_t ns = later_ns > earlier_ns ? static_cast<uint64_t>(later_ns - earlier_ns) : 0;
    return ns / NS_PER_SECOND * CLOCK_RATE +
           (ns % NS_PER_SECOND * CLOCK_RATE + NS_PER_SECOND / 2) / NS_PER_SECOND;
}

Timeline::Timeline(uint8_t audio_payload_type, Payload payload, uint64_t max_gap_samples)
    : audio_payload_type_(audio_payload_type), payload_(payload), max_gap_samples_(max_gap_samples)
{
}

// A packet's fields as held, without its payload.
Timeline::Held Timeline::fields_of(const RtpPacket &packet, int64_t sequence, int64_t time_ns)
{
    return Held{sequence, packet.timestamp,      packet.payload_type,
                time_ns,  packet.payload_length, {}};
}

// A packet to hold, with its payload bytes when they are kept.
Timeline::Held Timeline::to_hold(const RtpPacket &packet, int64_t sequence, int64_t time_ns) const
{
    Held held = fields_of(packet, sequence, time_ns);
    if (payload_ == Payload::Kept)
        held.payload.assign(packet.payload, packet.payload + packet.payload_length);
    return held;
}

// A held packet's payload bytes, or nullptr when they are not kept.
const uint8_t *Timeline::payload_of(const Held &packet) const
{
    return payload_ == Payload::Kept ? packet.payload.data() : nullptr;
}

// The extended (unwrapped) sequence number closest to the highest one so far.
int64_t Timeline::extend_sequence(uint16_t sequence) const
{
    return highest_ +
           static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(highest_)));
}

bool Timeline::received(int64_t sequence) const
{
    const uint64_t bit = static_cast<uint64_t>(sequence) % SEQUENCE_HISTORY;
    return (history_[bit / 64] >> (bit % 64) & 1) != 0;
}

void Timeline::mark(int64_t sequence, bool was_received)
{
    const uint64_t bit = static_cast<uint64_t>(sequence) % SEQUENCE_HISTORY;
    if (was_received)
        history_[bit / 64] |= uint64_t{1} << (bit % 64);
    else
        history_[bit / 64] &= ~(uint64_t{1} << (bit % 64));
}

void Timeline::add(const RtpPacket &packet, int64_t time_ns, TimelineSink &sink)
{
    if (!started_) {
        started_ = true;
        highest_ = next_emit_ = packet.sequence;
        accept(packet, packet.sequence, time_ns, sink);
        return;
    }
    if (has_candidate_) {
        has_candidate_ = false;
        if (packet.sequence == static_cast<uint16_t>(candidate_.sequence + 1))
            restart(candidate_, sink);
        else
            counts_.late++;  // a stray packet, not a new numbering
    }
    const int64_t sequence = extend_sequence(packet.sequence);
    const int64_t ahead = sequence - next_emit_;
    if (ahead >= MAX_SEQUENCE_JUMP || -ahead > SEQUENCE_HISTORY) {
        candidate_ = to_hold(packet, sequence, time_ns);
        has_candidate_ = true;
        return;
    }
    if (ahead < 0) {
        if (received(sequence))
            counts_.duplicates++;
        else
            counts_.late++;
        return;
    }
    const auto same = std::find_if(held_.begin(), held_.end(),
                                   [&](const Held &h) { return h.sequence == sequence; });
    if (same != held_.end()) {
        counts_.duplicates++;
        return;
    }
    if (sequence < highest_)
        counts_.reordered++;
    accept(packet, sequence, time_ns, sink);
}

// Passes on a packet in its place, or holds it until the ones before it
// arrive or are given up.
void Timeline::accept(const RtpPacket &packet, int64_t sequence, int64_t time_ns,
                      TimelineSink &sink)
{
    highest_ = std::max(highest_, sequence);
    if (sequence == next_emit_ && held_.empty())
        emit(fields_of(packet, sequence, time_ns), packet.payload, sink);
    else
        hold(packet, sequence, time_ns);
    release(false, sink);
}

void Timeline::hold(const RtpPacket &packet, int64_t sequence, int64_t time_ns)
{
    Held held = to_hold(packet, sequence, time_ns);
    const auto at = std::lower_bound(held_.begin(), held_.end(), sequence,
                                     [](const Held &h, int64_t s) { return h.sequence < s; });
    held_.insert(at, std::move(held));
    held_bytes_ += packet.payload_length;
}

// Passes on held packets from the front: each one whose predecessors have
// all been passed on, and, when the window is exceeded (or all is set), the
// first one after a gap, the gap becoming a loss.
void Timeline::release(bool all, TimelineSink &sink)
{
    while (!held_.empty()) {
        const bool in_place = held_.front().sequence == next_emit_;
        const bool give_up =
            all || highest_ - next_emit_ > REORDER_WINDOW || held_bytes_ > MAX_HELD_BYTES;
        if (!in_place && !give_up)
            return;
        Held first = std::move(held_.front());
        held_.erase(held_.begin());
        held_bytes_ -= first.payload_length;
        emit(first, payload_of(first), sink);
    }
}

// Starts the numbering again at a packet far from the old one, confirmed by
// its successor: what was held is passed on, and the gap to it is judged by
// the timestamps alone.
void Timeline::restart(const Held &first, TimelineSink &sink)
{
    release(true, sink);
    highest_ = next_emit_ = first.sequence;
    std::fill(std::begin(history_), std::end(history_), 0);
    renumbered_ = true;
    emit(first, payload_of(first), sink);
}

// Passes on one packet in sequence order; the packets missing before it
// are recorded as lost.
void Timeline::emit(const Held &packet, const uint8_t *payload, TimelineSink &sink)
{
    const int64_t missing = packet.sequence - next_emit_;
    for (int64_t s = std::max(next_emit_, packet.sequence - SEQUENCE_HISTORY); s < packet.sequence;
         s++)
        mark(s, false);
    mark(packet.sequence, true);
    missing_packets_ += missing;
    next_emit_ = packet.sequence + 1;
    if (packet.payload_type != audio_payload_type_) {
        counts_.other_payload++;  // fills its place; its time is silence
        return;
    }
    emit_audio(packet, payload, sink);
}

// An audio packet: the gap before it by its timestamp, then its frames and
// SID frame.
void Timeline::emit_audio(const Held &packet, const uint8_t *payload, TimelineSink &sink)
{
    if (!has_audio_) {
        has_audio_ = true;
        audio_timestamp_ = next_timestamp_ = packet.timestamp;
        first_audio_ns_ = packet.time_ns;
        counts_.parts = 1;
    } else {
        const int32_t step =
            static_cast<int32_t>(packet.timestamp - static_cast<uint32_t>(audio_timestamp_));
        audio_timestamp_ += step;
        const uint64_t gap = gap_before(packet);
        fill_gap(gap, packet.time_ns, sink);
        written_ += gap;
        next_timestamp_ = audio_timestamp_;
    }
    missing_packets_ = 0;
    renumbered_ = false;

    const size_t frames = packet.payload_length / FRAME_BYTES;
    const size_t rest = packet.payload_length % FRAME_BYTES;
    if (frames > 0) {
        sink.frames(payload, frames, false, packet.time_ns);
        counts_.frames += frames;
        next_timestamp_ += static_cast<int64_t>(frames * FRAME_SAMPLES);
        written_ += frames * FRAME_SAMPLES;
    }
    last_frames_ = frames;
    last_was_sid_ = rest == SID_BYTES;
    if (rest == SID_BYTES) {
        sink.silence(FRAME_SAMPLES, packet.time_ns);
        counts_.sid_frames++;
        counts_.silence_samples += FRAME_SAMPLES;
        next_timestamp_ += FRAME_SAMPLES;
        written_ += FRAME_SAMPLES;
        last_frames_++;
    } else if (rest != 0) {
        counts_.odd_payloads++;
        counts_.odd_payload_bytes += rest;
    }
}

// The samples between the audio written and an audio packet: its timestamp's
// distance, unless writing that would run more than MAX_LEAD_SAMPLES ahead of
// the capture time; then the timestamps restarted, and the gap is the
// capture time that passed, in whole frames.
uint64_t Timeline::gap_before(const Held &packet)
{
    const int64_t by_timestamp = audio_timestamp_ - next_timestamp_;
    if (by_timestamp <= 0)
        return 0;
    const uint64_t gap = static_cast<uint64_t>(by_timestamp);
    const uint64_t captured = samples_between(first_audio_ns_, packet.time_ns);
    if (written_ + gap <= captured + MAX_LEAD_SAMPLES)
        return gap;
    counts_.timestamp_jumps++;
    renumbered_ = true;  // nothing to conceal: what the missing packets held is not known
    return captured > written_ ? (captured - written_) / FRAME_SAMPLES * FRAME_SAMPLES : 0;
}

// The time between the audio written and the next audio packet; past the
// stream's gap rule, the end of this output. The frames the missing packets
// held are concealed there, each missing packet holding as many as the
// packet before the gap (at most what the gap holds, and at most
// MAX_CONCEALED_FRAMES); after a SID frame the
// stream was already in a pause, and they are silence. The rest of the gap
// is digital silence.
void Timeline::fill_gap(uint64_t samples, int64_t time_ns, TimelineSink &sink)
{
    if (samples == 0)
        return;
    if (samples > max_gap_samples_) {
        sink.split(samples, time_ns);
        counts_.parts++;
        return;
    }
    uint64_t silent = samples;
    if (missing_packets_ > 0 && !renumbered_ && !last_was_sid_) {
        const uint64_t missing_frames = static_cast<uint64_t>(missing_packets_) * last_frames_;
        const uint64_t lost =
            std::min({missing_frames, samples / FRAME_SAMPLES, MAX_CONCEALED_FRAMES});
        if (lost > 0)
            sink.frames(nullptr, lost, true, time_ns);
        counts_.lost_frames += lost;
        silent = samples - lost * FRAME_SAMPLES;
    }
    if (silent > 0) {
        sink.silence(silent, time_ns);
        counts_.silence_samples += silent;
    }
}

void Timeline::finish(TimelineSink &sink)
{
    release(true, sink);
    if (has_candidate_) {
        has_candidate_ = false;
        counts_.late++;
    }
}

}  // namespace capture
