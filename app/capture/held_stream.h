// A stream's timeline held in memory, its coded frames and all, until its
// output is opened, and handing held streams on: a mono stream's events in
// order, a call's two sides interleaved so that neither runs far ahead of
// the other, with the output of a time-ordered capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/timeline.h"

namespace capture {

class HeldStream : public TimelineSink {
public:
    enum class Kind : uint8_t { FRAMES, LOST, SILENCE, SPLIT, FINISHED };
    // 16 bytes: a packet of speech takes more for its event than for its
    // two frames.
    struct Event {
        int64_t time_ns;
        uint32_t amount;  // frames, samples of silence (at most a gap's), or a split's index
        Kind kind;
    };

    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override;
    void silence(uint64_t samples, int64_t time_ns) override;
    void split(uint64_t gap_samples, int64_t time_ns) override;
    void finished() override;

    // Makes room for a stream known to bring this many frames and events,
    // so that holding it copies nothing as it grows.
    void reserve(size_t frames, size_t events);
    // Memory the events and coded frames take.
    size_t bytes() const
    {
        return coded_.size() + events_.size() * sizeof(Event) +
               split_gaps_.size() * sizeof(uint64_t);
    }
    const std::vector<Event> &events() const { return events_; }
    // Hands event `at` on to sink; coded_at is where its frames lie among
    // the coded bytes, and moves past them.
    void hand_on(size_t at, size_t &coded_at, TimelineSink &sink) const;
    // Lets everything go.
    void clear();

    // Samples an event adds to its output.
    static uint64_t samples_of(const Event &event);

private:
    std::vector<Event> events_;
    std::vector<uint8_t> coded_;        // the received frames, 10 bytes each
    std::vector<uint64_t> split_gaps_;  // the gap of each split, by its index
};

// Hands a group's held streams on to their sinks, an event per step. A
// group has one channel (a mono output) or two (a call's left and right),
// and a channel one stream or several one after another (the SSRCs of a
// call's side, in that order): a channel's streams are handed on in turn,
// each from its first event, the next one once the one before has no more
// held. A call's events go in the order of their capture times where it
// matters (a split, which ends the part for both sides, and the first
// audio of a later part, which places the other side), and otherwise to
// the side that has handed on fewer samples, so that the mixer never holds
// much of one side; the silence a ChannelChain puts before a later stream
// of a channel counts as handed on. A side that has started in the current
// part and whose next event is a split, or comes after the other side's,
// is silent for the rest of the part: idle(side) is called first, so that
// the mixer can write the other side against silence. A stream may hold
// only the first of its events (more come later): only what is held is
// handed on.
class HeldReplay {
public:
    // held[i] goes to sinks[i], on channel channel_of[i] (empty: stream i
    // on channel i); the streams of a channel in the order given.
    HeldReplay(std::vector<const HeldStream *> held, std::vector<TimelineSink *> sinks,
               std::function<void(int side)> idle = {},
               const std::vector<unsigned> &channel_of = {});

    bool done() const;
    // Hands on the next event.
    void step();

private:
    struct Cursor {
        std::vector<size_t> streams;  // the channel's, in turn
        size_t stream = 0;            // the one being handed on, among streams
        size_t event = 0;
        size_t coded = 0;
        uint64_t position = 0;  // samples handed on
        bool started = false;   // has handed on audio in the current part
        bool idle = false;
        bool has_audio = false;        // the channel has handed on audio
        bool stream_audio = false;     // the current stream has
        int64_t first_audio_ns = 0;    // capture time of the channel's first audio
        size_t next_split = SIZE_MAX;  // index of its next split at or after event (or the end);
                                       // SIZE_MAX: not found yet
    };

    const HeldStream &current(int side) const
    {
        const Cursor &c = cursors_[side];
        return *held_[c.streams[c.stream]];
    }
    // Moves a channel's cursor on to its next stream while the current one
    // has no more held.
    void settle(int side);
    bool has_next(int side) const
    {
        const Cursor &c = cursors_[side];
        return c.stream < c.streams.size() && c.event < current(side).events().size();
    }
    const HeldStream::Event &next(int side) const
    {
        return current(side).events()[cursors_[side].event];
    }
    bool before_split(int side);
    size_t next_split(int side);
    int earlier_side() const;
    void hand_on(int side);

    std::vector<const HeldStream *> held_;
    std::vector<TimelineSink *> sinks_;
    std::function<void(int)> idle_;
    std::vector<Cursor> cursors_;  // by channel: one or two
    bool later_part_ = false;      // a split has ended the first part
};

}  // namespace capture
