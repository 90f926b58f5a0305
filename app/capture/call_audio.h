// Where a stream's decoded audio goes: one channel's samples and splits, and
// the mixer that places the two sides of a call in one two-channel output by
// capture time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace capture {

// An output file, part by part: frames samples of each channel (one for
// mono, left then right for a call), as AudioSink::write takes them. pcm[c]
// holds channel c's 16-bit samples and exact[c] its doubles before
// rounding; silence is 0 in both.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual void audio(const int16_t *const pcm[], const double *const exact[], size_t frames) = 0;
    // The current part ends after a gap of gap_samples; audio that follows
    // goes to the next part.
    virtual void end_part(uint64_t gap_samples) = 0;
    // No audio follows.
    virtual void finished() = 0;
};

// One channel of decoded audio, with the capture time of the packet it
// came from.
class ChannelOutput {
public:
    virtual ~ChannelOutput() = default;
    virtual void audio(const int16_t *pcm, const double *exact, size_t samples,
                       int64_t time_ns) = 0;
    virtual void split(uint64_t gap_samples, int64_t time_ns) = 0;
    virtual void finished() = 0;
};

// A mono stream's channel, passed straight to its output.
class MonoChannel : public ChannelOutput {
public:
    explicit MonoChannel(AudioOutput &output) : output_(output) {}
    void audio(const int16_t *pcm, const double *exact, size_t samples, int64_t) override
    {
        output_.audio(&pcm, &exact, samples);
    }
    void split(uint64_t gap_samples, int64_t) override { output_.end_part(gap_samples); }
    void finished() override { output_.finished(); }

private:
    AudioOutput &output_;
};

// One of an owner's inputs (a mixer's side, a chain's stream): what it
// receives goes to the owner under its index.
template <class Owner, class Index>
struct IndexedChannel : ChannelOutput {
    Owner *owner = nullptr;
    Index index = 0;
    void audio(const int16_t *pcm, const double *exact, size_t samples, int64_t time_ns) override
    {
        owner->audio(index, pcm, exact, samples, time_ns);
    }
    void split(uint64_t gap_samples, int64_t) override { owner->split(index, gap_samples); }
    void finished() override { owner->finished(index); }
};

// The two sides of a call in one two-channel output, lined up by capture
// time. In the first part the left side starts at the start and the right
// one right_offset_samples later (from the capture times of their first
// audio packets, whatever order the file has them in). A side's gap longer
// than the limit (its split) ends the part for both; in the next part the
// side whose audio comes first starts at the start and the other is placed
// after it by the difference of their capture times. The shorter side is
// padded with silence at the end of a part. Samples are held only while one
// side is ahead of the other; the silence before a side's start is counted,
// not held.
class CallMixer {
public:
    static constexpr int LEFT = 0, RIGHT = 1;

    // left_offset_samples places the left side in the first part likewise
    // (one of the two offsets is 0).
    CallMixer(AudioOutput &output, uint64_t right_offset_samples, uint64_t left_offset_samples = 0);
    ChannelOutput &channel(int side) { return sides_[side].input; }
    // The side has no more audio in the current part (its next is a split
    // or the end): the other side is written against silence from here,
    // rather than held until then.
    void set_idle(int side);

private:
    using Input = IndexedChannel<CallMixer, int>;
    friend Input;
    struct Side {
        Input input;
        uint64_t zeros = 0;        // silence not yet written, before the samples
        std::deque<int16_t> pcm;   // samples not yet written
        std::deque<double> exact;
        bool started = false;      // has audio in the current part
        bool idle = false;         // has no more audio in the current part
        bool ended = false;        // has no more audio at all

        uint64_t held() const { return zeros + pcm.size(); }
    };

    void audio(int side, const int16_t *pcm, const double *exact, size_t samples, int64_t time_ns);
    void split(int side, uint64_t gap_samples);
    void finished(int side);
    void write(bool pad);
    void write_frames(uint64_t frames);

    AudioOutput &output_;
    Side sides_[2];
    bool first_part_ = true;
    uint64_t right_offset_;          // the right side's place in the first part
    uint64_t left_offset_;           // and the left side's
    bool part_started_ = false;
    int64_t part_start_ns_ = 0;      // capture time of a later part's first audio
    bool done_ = false;
};

// Several streams one after another on one channel (a side of a call whose
// SSRC changed, each stream decoded from a fresh decoder): a stream's audio
// follows the one before it, starting where its capture time places it from
// the channel's first audio (the time between them silence, none when it
// would overlap), and the channel finishes when the last stream has. What a
// stream gives while an earlier one is still under way waits for it.
class ChannelChain {
public:
    ChannelChain(ChannelOutput &output, size_t streams);
    ChannelOutput &stream(size_t index) { return *inputs_[index]; }

private:
    struct Event {
        enum Kind { Audio, Split, Finished } kind;
        std::vector<int16_t> pcm;
        std::vector<double> exact;
        int64_t time_ns = 0;
        uint64_t gap_samples = 0;
    };
    using Input = IndexedChannel<ChannelChain, size_t>;
    friend Input;

    void audio(size_t index, const int16_t *pcm, const double *exact, size_t samples,
               int64_t time_ns);
    void split(size_t index, uint64_t gap_samples);
    void finished(size_t index);
    void write_audio(const int16_t *pcm, const double *exact, size_t samples, int64_t time_ns);
    void write_split(uint64_t gap_samples);
    void advance();

    ChannelOutput &output_;
    std::vector<std::unique_ptr<Input>> inputs_;
    std::vector<std::vector<Event>> waiting_;  // by stream, for those after the current one
    size_t current_ = 0;
    bool stream_started_ = false;  // the current stream has given audio
    bool part_started_ = false;
    int64_t part_start_ns_ = 0;  // capture time of the part's first audio
    uint64_t written_ = 0;       // samples written in the part
};

}  // namespace capture
