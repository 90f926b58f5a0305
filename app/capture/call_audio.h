// Where a stream's decoded audio goes: one channel's samples and splits, and
// the mixer that places the two sides of a call in one two-channel output by
// capture time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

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

    CallMixer(AudioOutput &output, uint64_t right_offset_samples);
    ChannelOutput &channel(int side) { return sides_[side].input; }
    // The side has no more audio in the current part (its next is a split
    // or the end): the other side is written against silence from here,
    // rather than held until then.
    void set_idle(int side);

private:
    struct Input : ChannelOutput {
        CallMixer *mixer = nullptr;
        int side = 0;
        void audio(const int16_t *pcm, const double *exact, size_t samples,
                   int64_t time_ns) override
        {
            mixer->audio(side, pcm, exact, samples, time_ns);
        }
        void split(uint64_t gap_samples, int64_t) override { mixer->split(side, gap_samples); }
        void finished() override { mixer->finished(side); }
    };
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
    bool part_started_ = false;
    int64_t part_start_ns_ = 0;      // capture time of a later part's first audio
    bool done_ = false;
};

}  // namespace capture
