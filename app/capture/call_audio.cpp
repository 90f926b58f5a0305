// Placing the two sides of a call in one two-channel output.
#include "capture/call_audio.h"

#include <algorithm>

#include "capture/streams.h"

namespace capture {

// Frames written to the output at a time.
constexpr size_t MIX_BLOCK = 1024;

CallMixer::CallMixer(AudioOutput &output, uint64_t right_offset_samples,
                     uint64_t left_offset_samples)
    : output_(output), right_offset_(right_offset_samples), left_offset_(left_offset_samples)
{
    for (int side : {LEFT, RIGHT}) {
        sides_[side].input.owner = this;
        sides_[side].input.index = side;
    }
}

void CallMixer::audio(int side, const int16_t *pcm, const double *exact, size_t samples,
                      int64_t time_ns)
{
    Side &s = sides_[side];
    if (!s.started) {
        // Nothing is written before both sides have started (or one has
        // ended), so the offset from the part's start is from here.
        s.started = true;
        uint64_t offset = 0;
        if (first_part_) {
            offset = side == RIGHT ? right_offset_ : left_offset_;
        } else if (!part_started_) {
            part_started_ = true;
            part_start_ns_ = time_ns;
        } else {
            offset = samples_between(part_start_ns_, time_ns);
        }
        s.zeros = offset;
    }
    s.idle = false;
    s.pcm.insert(s.pcm.end(), pcm, pcm + samples);
    s.exact.insert(s.exact.end(), exact, exact + samples);
    write(false);
}

void CallMixer::split(int side, uint64_t gap_samples)
{
    if (!sides_[side].started)
        return;  // nothing of it in this part yet: its next audio starts it here
    write(true);
    output_.end_part(gap_samples);
    for (Side &s : sides_)
        s.started = s.idle = false;
    first_part_ = false;
    part_started_ = false;
}

void CallMixer::set_idle(int side)
{
    sides_[side].idle = true;
    write(false);
}

void CallMixer::finished(int side)
{
    sides_[side].ended = true;
    if (sides_[LEFT].ended && sides_[RIGHT].ended && !done_) {
        done_ = true;
        write(true);
        output_.finished();
        return;
    }
    write(false);
}

// Writes the frames both sides have; a side that has ended, or with pad
// set any side, is taken as silence beyond what it holds.
void CallMixer::write(bool pad)
{
    size_t ready[2];
    for (int side : {LEFT, RIGHT}) {
        const Side &s = sides_[side];
        const bool silent_beyond = pad || s.ended || s.idle;
        ready[side] = silent_beyond ? UINT64_MAX : s.held();
    }
    uint64_t frames = std::min(ready[LEFT], ready[RIGHT]);
    if (frames == UINT64_MAX)
        frames = std::max(sides_[LEFT].held(), sides_[RIGHT].held());
    write_frames(frames);
}

// Writes frames of both channels: each side's counted silence, then its
// samples, then silence where it runs out.
void CallMixer::write_frames(uint64_t frames)
{
    int16_t pcm[2][MIX_BLOCK];
    double exact[2][MIX_BLOCK];
    const int16_t *const pcm_of[2] = {pcm[LEFT], pcm[RIGHT]};
    const double *const exact_of[2] = {exact[LEFT], exact[RIGHT]};
    while (frames > 0) {
        const size_t block = static_cast<size_t>(std::min<uint64_t>(frames, MIX_BLOCK));
        for (int side : {LEFT, RIGHT}) {
            Side &s = sides_[side];
            const size_t zeros = static_cast<size_t>(std::min<uint64_t>(block, s.zeros));
            s.zeros -= zeros;
            const size_t have = std::min(block - zeros, s.pcm.size());
            for (size_t i = 0; i < block; i++) {
                const bool sample = i >= zeros && i - zeros < have;
                pcm[side][i] = sample ? s.pcm[i - zeros] : 0;
                exact[side][i] = sample ? s.exact[i - zeros] : 0.0;
            }
            s.pcm.erase(s.pcm.begin(), s.pcm.begin() + static_cast<long>(have));
            s.exact.erase(s.exact.begin(), s.exact.begin() + static_cast<long>(have));
        }
        output_.audio(pcm_of, exact_of, block);
        frames -= block;
    }
}

ChannelChain::ChannelChain(ChannelOutput &output, size_t streams)
    : output_(output), waiting_(streams)
{
    for (size_t i = 0; i < streams; i++) {
        inputs_.push_back(std::make_unique<Input>());
        inputs_.back()->owner = this;
        inputs_.back()->index = i;
    }
}

void ChannelChain::write_audio(const int16_t *pcm, const double *exact, size_t samples,
                               int64_t time_ns)
{
    if (!part_started_) {
        part_started_ = true;
        part_start_ns_ = time_ns;
    } else if (!stream_started_) {
        static const int16_t zero_pcm[MIX_BLOCK] = {};
        static const double zero_exact[MIX_BLOCK] = {};
        const uint64_t at = samples_between(part_start_ns_, time_ns);
        for (uint64_t pad = at > written_ ? at - written_ : 0; pad > 0;) {
            const size_t block = static_cast<size_t>(std::min<uint64_t>(pad, MIX_BLOCK));
            output_.audio(zero_pcm, zero_exact, block, time_ns);
            written_ += block;
            pad -= block;
        }
    }
    stream_started_ = true;
    output_.audio(pcm, exact, samples, time_ns);
    written_ += samples;
}

void ChannelChain::write_split(uint64_t gap_samples)
{
    output_.split(gap_samples, 0);
    part_started_ = false;
    stream_started_ = false;
    written_ = 0;
}

void ChannelChain::audio(size_t index, const int16_t *pcm, const double *exact, size_t samples,
                         int64_t time_ns)
{
    if (index == current_) {
        write_audio(pcm, exact, samples, time_ns);
        return;
    }
    waiting_[index].push_back(Event{Event::Audio, std::vector<int16_t>(pcm, pcm + samples),
                                    std::vector<double>(exact, exact + samples), time_ns, 0});
}

void ChannelChain::split(size_t index, uint64_t gap_samples)
{
    if (index == current_)
        write_split(gap_samples);
    else
        waiting_[index].push_back(Event{Event::Split, {}, {}, 0, gap_samples});
}

void ChannelChain::finished(size_t index)
{
    if (index == current_)
        advance();
    else
        waiting_[index].push_back(Event{Event::Finished, {}, {}, 0, 0});
}

// The current stream has finished: the next one's waiting events are
// written, and so on while they finish too.
void ChannelChain::advance()
{
    for (;;) {
        current_++;
        stream_started_ = false;
        if (current_ >= inputs_.size()) {
            output_.finished();
            return;
        }
        std::vector<Event> events = std::move(waiting_[current_]);
        waiting_[current_].clear();
        bool ended = false;
        for (Event &event : events) {
            switch (event.kind) {
            case Event::Audio:
                write_audio(event.pcm.data(), event.exact.data(), event.pcm.size(), event.time_ns);
                break;
            case Event::Split: write_split(event.gap_samples); break;
            case Event::Finished: ended = true; break;
            }
        }
        if (!ended)
            return;
    }
}

}  // namespace capture
