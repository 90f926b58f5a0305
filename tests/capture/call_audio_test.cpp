// The two sides of a call placed in one two-channel output by capture time,
// part by part.
#include <gtest/gtest.h>

#include <vector>

#include "capture/call_audio.h"

namespace {

using capture::CallMixer;

// Keeps what the mixer writes: each part's two channels.
class PartsOutput : public capture::AudioOutput {
public:
    struct Part {
        std::vector<int16_t> left, right;
        std::vector<double> left_exact, right_exact;
    };
    PartsOutput() : parts(1) {}
    void audio(const int16_t *const pcm[], const double *const exact[], size_t frames) override
    {
        ASSERT_FALSE(done);
        Part &part = parts.back();
        part.left.insert(part.left.end(), pcm[CallMixer::LEFT], pcm[CallMixer::LEFT] + frames);
        part.right.insert(part.right.end(), pcm[CallMixer::RIGHT], pcm[CallMixer::RIGHT] + frames);
        part.left_exact.insert(part.left_exact.end(), exact[CallMixer::LEFT], exact[CallMixer::LEFT] + frames);
        part.right_exact.insert(part.right_exact.end(), exact[CallMixer::RIGHT], exact[CallMixer::RIGHT] + frames);
        written += frames;
    }
    void end_part(uint64_t) override { parts.emplace_back(); }
    void finished() override
    {
        ASSERT_FALSE(done);
        done = true;
    }
    std::vector<Part> parts;
    size_t written = 0;
    bool done = false;
};

constexpr int64_t MS = 1000000;

// samples values value, value + 1, ... with exact values a quarter above.
void send(capture::ChannelOutput &channel, int16_t value, size_t samples, int64_t time_ns)
{
    std::vector<int16_t> pcm;
    std::vector<double> exact;
    for (size_t i = 0; i < samples; i++) {
        pcm.push_back(static_cast<int16_t>(value + i));
        exact.push_back(value + i + 0.25);
    }
    channel.audio(pcm.data(), exact.data(), samples, time_ns);
}

std::vector<int16_t> run_of(int16_t value, size_t samples)
{
    std::vector<int16_t> v;
    for (size_t i = 0; i < samples; i++)
        v.push_back(static_cast<int16_t>(value + i));
    return v;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> zeros(size_t n) { return std::vector<int16_t>(n, 0); }

TEST(CallMixer, PlacesTheRightSideAtItsOffsetAndPadsTheShorter)
{
    PartsOutput out;
    CallMixer mixer(out, 80);
    // The right side's audio may come first in the file; it goes 80 samples in.
    send(mixer.channel(CallMixer::RIGHT), 5000, 80, 10 * MS);
    send(mixer.channel(CallMixer::LEFT), 1000, 160, 0);
    send(mixer.channel(CallMixer::LEFT), 1160, 80, 20 * MS);
    mixer.channel(CallMixer::LEFT).finished();
    mixer.channel(CallMixer::RIGHT).finished();
    ASSERT_TRUE(out.done);
    ASSERT_EQ(out.parts.size(), 1u);
    EXPECT_EQ(out.parts[0].left, run_of(1000, 240));
    EXPECT_EQ(out.parts[0].right, zeros(80) + run_of(5000, 80) + zeros(80));
    EXPECT_EQ(out.parts[0].left_exact[7], 1007.25);
    EXPECT_EQ(out.parts[0].right_exact[80], 5000.25);
    EXPECT_EQ(out.parts[0].right_exact[0], 0.0);
}

TEST(CallMixer, ASideThatHasEndedNoLongerHoldsTheOtherBack)
{
    PartsOutput out;
    CallMixer mixer(out, 0);
    send(mixer.channel(CallMixer::RIGHT), 1, 80, 0);
    send(mixer.channel(CallMixer::LEFT), 100, 80, 0);
    EXPECT_EQ(out.written, 80u);
    mixer.channel(CallMixer::LEFT).finished();
    send(mixer.channel(CallMixer::RIGHT), 81, 800, 10 * MS);
    EXPECT_EQ(out.written, 880u);  // written at once, not held
    EXPECT_FALSE(out.done);
    mixer.channel(CallMixer::RIGHT).finished();
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.parts[0].left, run_of(100, 80) + zeros(800));
    EXPECT_EQ(out.parts[0].right, run_of(1, 880));
}

TEST(CallMixer, ASplitEndsThePartAndBothSidesArePlacedAgain)
{
    PartsOutput out;
    CallMixer mixer(out, 0);
    capture::ChannelOutput &left = mixer.channel(CallMixer::LEFT), &right = mixer.channel(CallMixer::RIGHT);
    send(left, 10, 80, 0);
    send(right, 20, 160, 0);
    // The left side comes back after 40 s, the right went on meanwhile.
    send(right, 180, 80, 20 * MS);
    left.split(320000, 40000 * MS);
    // In the new part the first to come starts it: here the right side.
    send(right, 40, 80, 40005 * MS);
    send(left, 30, 80, 40010 * MS);  // 5 ms later: 40 samples in
    left.finished();
    right.finished();
    ASSERT_EQ(out.parts.size(), 2u);
    EXPECT_EQ(out.parts[0].left, run_of(10, 80) + zeros(160));
    EXPECT_EQ(out.parts[0].right, run_of(20, 160) + run_of(180, 80));
    EXPECT_EQ(out.parts[1].left, zeros(40) + run_of(30, 80));
    EXPECT_EQ(out.parts[1].right, run_of(40, 80) + zeros(40));
}

TEST(CallMixer, ASplitOfASideWithNothingInThePartIsIgnored)
{
    PartsOutput out;
    CallMixer mixer(out, 40);
    send(mixer.channel(CallMixer::LEFT), 10, 80, 0);
    mixer.channel(CallMixer::RIGHT).split(400000, 50 * MS);
    send(mixer.channel(CallMixer::RIGHT), 20, 80, 5 * MS);
    mixer.channel(CallMixer::RIGHT).finished();
    mixer.channel(CallMixer::LEFT).finished();
    ASSERT_EQ(out.parts.size(), 1u);
    EXPECT_EQ(out.parts[0].right, zeros(40) + run_of(20, 80));
}

}  // namespace
