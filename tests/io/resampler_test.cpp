// Resampling from 8000 Hz: the exact output length, the time alignment, a
// tone's level and frequency kept, channels resampled alike, and resamplers
// on many threads at once resampling as one alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "io/resampler.h"

namespace {

const uint32_t RATES[] = {8001, 11025, 12000, 16000, 22050, 32000, 44100, 48000};

// The whole output for `in`, given in blocks of block_frames sample frames.
std::vector<double> resample(const std::vector<double> &in, uint32_t rate, unsigned channels, size_t block_frames)
{
    Resampler r(rate, channels);
    EXPECT_EQ(r.error(), "");
    std::vector<double> out;
    const size_t frames = in.size() / channels;
    for (size_t at = 0; at < frames; at += block_frames) {
        const size_t n = std::min(block_frames, frames - at);
        EXPECT_TRUE(r.process(in.data() + at * channels, n, out));
    }
    EXPECT_TRUE(r.finish(out));
    return out;
}

TEST(ResampledLength, IsTheInputLengthScaledAndRounded)
{
    EXPECT_EQ(resampled_length(80, 16000), 160u);
    EXPECT_EQ(resampled_length(80, 44100), 441u);
    EXPECT_EQ(resampled_length(80, 22050), 221u);  // 220.5 rounds up
    EXPECT_EQ(resampled_length(3, 12000), 5u);     // 4.5 rounds up
    EXPECT_EQ(resampled_length(12345, 11025), 17013u);
    EXPECT_EQ(resampled_length(0, 48000), 0u);
    EXPECT_EQ(resampled_length(360000000, 48000), 2160000000u);
}

TEST(ResamplerTest, OutputHasExactlyTheRoundedLength)
{
    for (uint32_t rate : RATES)
        for (size_t frames : {0, 1, 3, 80, 81, 8001, 100000})
            for (size_t block : {size_t{80}, size_t{81920}}) {
                std::vector<double> in(frames, 100.0);
                EXPECT_EQ(resample(in, rate, 1, block).size(), resampled_length(frames, rate))
                    << rate << " Hz, " << frames << " samples in blocks of " << block;
            }
}

// An impulse at input sample n comes out at sample n x rate / 8000: the
// resampler's delay is removed.
TEST(ResamplerTest, ImpulseStaysInPlace)
{
    for (uint32_t rate : RATES) {
        const size_t at = 4000;
        std::vector<double> in(8000, 0.0);
        in[at] = 10000.0;
        const std::vector<double> out = resample(in, rate, 1, 800);
        size_t peak = 0;
        for (size_t i = 0; i < out.size(); i++)
            if (std::fabs(out[i]) > std::fabs(out[peak]))
                peak = i;
        const double expected = static_cast<double>(at) * rate / 8000.0;
        EXPECT_LE(std::fabs(static_cast<double>(peak) - expected), 0.5) << rate << " Hz";
    }
}

// A 1 kHz tone keeps its level and its frequency.
TEST(ResamplerTest, ToneKeepsLevelAndFrequency)
{
    const double pi = std::acos(-1.0);
    std::vector<double> in(16000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = 10000.0 * std::sin(2 * pi * 1000.0 * static_cast<double>(i) / 8000.0);
    for (uint32_t rate : RATES) {
        const std::vector<double> out = resample(in, rate, 1, 1024);
        // Away from the ends, the output is the same tone sampled at `rate`.
        double error = 0, signal = 0;
        for (size_t i = rate / 4; i < out.size() - rate / 4; i++) {
            const double ideal = 10000.0 * std::sin(2 * pi * 1000.0 * static_cast<double>(i) / rate);
            error += (out[i] - ideal) * (out[i] - ideal);
            signal += ideal * ideal;
        }
        EXPECT_GT(10 * std::log10(signal / error), 100.0) << rate << " Hz";
    }
}

// Each channel of a two-channel stream is what it would be on its own, bit
// for bit, so a stereo file's channels equal the mono conversions.
TEST(ResamplerTest, StereoChannelsEqualMonoResampling)
{
    std::vector<double> left(12345), right(12345), both;
    for (size_t i = 0; i < left.size(); i++) {
        left[i] = 8000.0 * std::sin(0.01 * static_cast<double>(i * i % 9973));
        right[i] = static_cast<double>(static_cast<int>(i * 7919 % 20001) - 10000);
        both.push_back(left[i]);
        both.push_back(right[i]);
    }
    for (uint32_t rate : {16000u, 44100u}) {
        const std::vector<double> l = resample(left, rate, 1, 81920), r = resample(right, rate, 1, 81920);
        const std::vector<double> lr = resample(both, rate, 2, 81920);
        ASSERT_EQ(lr.size(), 2 * l.size());
        for (size_t i = 0; i < l.size(); i++) {
            ASSERT_EQ(lr[2 * i], l[i]) << rate << " Hz, left " << i;
            ASSERT_EQ(lr[2 * i + 1], r[i]) << rate << " Hz, right " << i;
        }
    }
}

// The first resamplers of the process (ctest runs each test in a process of
// its own), made and run on many threads at once, each give what one alone
// gives: libsoxr sets up the FFT tables they share without a lock, and two
// threads doing it together corrupted them (every output noise, or a crash;
// seen under qemu-aarch64, where threads interleave finer).
TEST(ResamplerTest, FirstResamplersOnManyThreadsAtOnceResampleAlike)
{
    std::vector<double> in(8000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = 8000.0 * std::sin(0.05 * static_cast<double>(i));
    constexpr int THREADS = 8;
    std::vector<std::vector<double>> outs(THREADS);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            started++;
            while (started.load() < THREADS)  // all make their resamplers at once
                std::this_thread::yield();
            outs[t] = resample(in, 16000, 1, 81920);
        });
    for (std::thread &thread : threads)
        thread.join();
    const std::vector<double> alone = resample(in, 16000, 1, 81920);
    for (int t = 0; t < THREADS; t++)
        EXPECT_EQ(outs[t], alone) << "thread " << t;
}

}  // namespace
