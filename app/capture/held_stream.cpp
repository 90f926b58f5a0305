// Holding a stream's events and frames, and handing held streams on.
#include "capture/held_stream.h"

#include <algorithm>

#include "decoder/facade.h"

namespace capture {

void HeldStream::frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns)
{
    if (count == 0)
        return;
    G729A_ASSERT(count <= UINT32_MAX);
    events_.push_back(
        Event{time_ns, static_cast<uint32_t>(count), lost ? Kind::LOST : Kind::FRAMES});
    if (!lost)
        coded_.insert(coded_.end(), bytes, bytes + count * FRAME_BYTES);
}

void HeldStream::reserve(size_t frames, size_t events)
{
    coded_.reserve(frames * FRAME_BYTES);
    events_.reserve(events);
}

void HeldStream::silence(uint64_t samples, int64_t time_ns)
{
    // A call's pause (a hold) may pass what one event holds: several then.
    for (; samples > UINT32_MAX; samples -= UINT32_MAX)
        events_.push_back(Event{time_ns, UINT32_MAX, Kind::SILENCE});
    events_.push_back(Event{time_ns, static_cast<uint32_t>(samples), Kind::SILENCE});
}

void HeldStream::split(uint64_t gap_samples, int64_t time_ns)
{
    events_.push_back(Event{time_ns, static_cast<uint32_t>(split_gaps_.size()), Kind::SPLIT});
    split_gaps_.push_back(gap_samples);
}

void HeldStream::finished()
{
    const int64_t time_ns = events_.empty() ? 0 : events_.back().time_ns;
    events_.push_back(Event{time_ns, 0, Kind::FINISHED});
}

uint64_t HeldStream::samples_of(const Event &event)
{
    switch (event.kind) {
    case Kind::FRAMES:
    case Kind::LOST: return event.amount * FRAME_SAMPLES;
    case Kind::SILENCE: return event.amount;
    default: return 0;
    }
}

void HeldStream::hand_on(size_t at, size_t &coded_at, TimelineSink &sink) const
{
    const Event &e = events_[at];
    switch (e.kind) {
    case Kind::FRAMES:
        sink.frames(coded_.data() + coded_at, static_cast<size_t>(e.amount), false, e.time_ns);
        coded_at += static_cast<size_t>(e.amount) * FRAME_BYTES;
        break;
    case Kind::LOST: sink.frames(nullptr, static_cast<size_t>(e.amount), true, e.time_ns); break;
    case Kind::SILENCE: sink.silence(e.amount, e.time_ns); break;
    case Kind::SPLIT: sink.split(split_gaps_[e.amount], e.time_ns); break;
    case Kind::FINISHED: sink.finished(); break;
    }
}

void HeldStream::clear()
{
    std::vector<Event>().swap(events_);
    std::vector<uint8_t>().swap(coded_);
    std::vector<uint64_t>().swap(split_gaps_);
}

HeldReplay::HeldReplay(std::vector<const HeldStream *> held, std::vector<TimelineSink *> sinks,
                       std::function<void(int side)> idle, const std::vector<unsigned> &channel_of)
    : held_(std::move(held)), sinks_(std::move(sinks)), idle_(std::move(idle))
{
    G729A_ASSERT(held_.size() == sinks_.size() && !held_.empty());
    G729A_ASSERT(channel_of.empty() || channel_of.size() == held_.size());
    for (size_t i = 0; i < held_.size(); i++) {
        const size_t channel = channel_of.empty() ? i : channel_of[i];
        if (cursors_.size() <= channel)
            cursors_.resize(channel + 1);
        cursors_[channel].streams.push_back(i);
    }
    G729A_ASSERT(cursors_.size() <= 2);
    for (const Cursor &c : cursors_)
        G729A_ASSERT(!c.streams.empty());
    for (int side = 0; side < static_cast<int>(cursors_.size()); side++)
        settle(side);
}

void HeldReplay::settle(int side)
{
    Cursor &c = cursors_[side];
    while (c.stream + 1 < c.streams.size() && c.event >= current(side).events().size()) {
        c.stream++;
        c.event = c.coded = 0;
        c.stream_audio = false;
        c.next_split = SIZE_MAX;
    }
}

bool HeldReplay::done() const
{
    for (size_t side = 0; side < cursors_.size(); side++)
        if (has_next(static_cast<int>(side)))
            return false;
    return true;
}

// The side whose next event was captured first (the left one on a tie), of
// those with events left.
int HeldReplay::earlier_side() const
{
    if (!has_next(1))
        return 0;
    if (!has_next(0))
        return 1;
    return next(1).time_ns < next(0).time_ns ? 1 : 0;
}

// Whether a side's next event comes before the next split of either side,
// in capture order: only then may it be handed on ahead of the other side.
bool HeldReplay::before_split(int side)
{
    if (!has_next(side) || next(side).kind == HeldStream::Kind::SPLIT)
        return false;
    const int other = 1 - side;
    if (!has_next(other))
        return true;
    // The other side's next split, if any: events of this side captured
    // after it belong to a later part.
    const size_t split = next_split(other);
    const std::vector<HeldStream::Event> &events = current(other).events();
    if (split == events.size())
        return true;
    return next(side).time_ns < events[split].time_ns ||
           (side == 0 && next(side).time_ns == events[split].time_ns);
}

// The index of a side's next split in its current stream from its cursor
// on, found once for each.
size_t HeldReplay::next_split(int side)
{
    Cursor &c = cursors_[side];
    const std::vector<HeldStream::Event> &events = current(side).events();
    if (c.next_split == SIZE_MAX || c.next_split < c.event) {
        c.next_split = c.event;
        while (c.next_split < events.size() && events[c.next_split].kind != HeldStream::Kind::SPLIT)
            c.next_split++;
    }
    return c.next_split;
}

void HeldReplay::step()
{
    if (cursors_.size() == 1) {
        hand_on(0);
        return;
    }
    const bool ahead[2] = {before_split(0), before_split(1)};
    int side;
    if (!ahead[0] && !ahead[1]) {
        side = earlier_side();  // a split, or the end
    } else if (ahead[0] && ahead[1]) {
        // The first audio of a later part places the other side: in capture
        // order. Otherwise the side behind goes first.
        const bool part_unstarted = later_part_ && !cursors_[0].started && !cursors_[1].started;
        side =
            part_unstarted ? earlier_side() : (cursors_[1].position < cursors_[0].position ? 1 : 0);
    } else {
        side = ahead[0] ? 0 : 1;
        // The other side's next event is a split, or comes after one: it
        // has nothing more in this part. (With none held, more may come.)
        Cursor &other = cursors_[1 - side];
        if (has_next(1 - side) && other.started && !other.idle && idle_) {
            other.idle = true;
            idle_(1 - side);
        }
    }
    hand_on(side);
}

void HeldReplay::hand_on(int side)
{
    Cursor &c = cursors_[side];
    const HeldStream::Event &e = next(side);
    switch (e.kind) {
    case HeldStream::Kind::SPLIT:
        if (c.started) {  // the part ends for both
            later_part_ = true;
            for (Cursor &each : cursors_)
                each.started = each.idle = false;
        }
        break;
    case HeldStream::Kind::FINISHED: break;
    default:
        if (!c.has_audio) {
            c.has_audio = true;
            c.first_audio_ns = e.time_ns;
        } else if (!c.stream_audio && c.stream > 0) {
            // A later stream of the channel starts where its capture time
            // places it, as the chain places it.
            c.position = std::max(c.position, samples_between(c.first_audio_ns, e.time_ns));
        }
        c.stream_audio = true;
        c.started = true;
        c.idle = false;
        c.position += HeldStream::samples_of(e);
    }
    const size_t stream = c.streams[c.stream];
    held_[stream]->hand_on(c.event, c.coded, *sinks_[stream]);
    c.event++;
    settle(side);
}

}  // namespace capture
