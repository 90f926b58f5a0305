#include "post/highpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoder_state.h"
#include "support.h"

namespace {

constexpr double kB0 = 0.93980581, kB1 = -1.8795834, kB2 = 0.93980581;
constexpr double kA1 = 1.9330735, kA2 = -0.93589199;

std::vector<double> random_signal(size_t n, unsigned seed)
{
    // Wide amplitudes and offsets, so that a different order of terms rounds
    // differently.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> amplitude(-40000.0, 40000.0);
    std::vector<double> x(n);
    for (double &v : x)
        v = amplitude(rng) * std::ldexp(1.0, static_cast<int>(rng() % 9) - 4);
    return x;
}

using test_support::same_bits;

::testing::AssertionResult same_state(const HighpassState &a, const HighpassState &b)
{
    if (same_bits(a.x[0], b.x[0]) && same_bits(a.x[1], b.x[1]) && same_bits(a.y[0], b.y[0]) &&
        same_bits(a.y[1], b.y[1]))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state " << a.x[0] << ", " << a.x[1] << ", " << a.y[0] << ", "
                                         << a.y[1] << " instead of " << b.x[0] << ", " << b.x[1] << ", "
                                         << b.y[0] << ", " << b.y[1];
}

HighpassState reset_state()
{
    HighpassState state;
    highpass_state_reset(state);
    return state;
}

// Earlier frames that leave the state anything but zero: speech-like
// samples, or samples that have already overflowed.
std::vector<std::vector<double>> earlier_frames()
{
    const double inf = std::numeric_limits<double>::infinity();
    return {random_signal(37, 1),
            {1e308, -1e308, inf, 1.0},
            {3.0, std::nan(""), -2.0},
            {-inf, 5.0}};
}

// Every reset clears the past inputs and outputs, so the first sample after
// it is the input times b0, whatever came before; the whole decoder's reset
// clears its high-pass filter too.
TEST(HighpassFilter, FirstSampleAfterResetIsTheInputTimesB0)
{
    const double inputs[] = {1.0, -1.0, 12345.678, -32768.0, 1e-300, 3.0e9};
    for (const std::vector<double> &earlier : earlier_frames()) {
        for (double x : inputs) {
            HighpassState state = reset_state();
            DecoderState decoder;
            decoder_state_reset(decoder);
            for (HighpassState *s : {&state, &decoder.highpass}) {
                std::vector<double> junk = earlier;
                highpass_filter(*s, junk.data(), static_cast<int>(junk.size()));
            }
            highpass_state_reset(state);
            decoder_state_reset(decoder);
            EXPECT_TRUE(same_state(state, HighpassState{{0.0, 0.0}, {0.0, 0.0}}));
            EXPECT_TRUE(same_state(decoder.highpass, HighpassState{{0.0, 0.0}, {0.0, 0.0}}));
            double sample = x;
            highpass_filter(state, &sample, 1);
            EXPECT_EQ(sample, 0.93980581 * x) << "input " << x << " after " << earlier[0];
        }
    }
}

// After samples that have overflowed, a reset filters a signal bit for bit
// as a fresh state does.
TEST(HighpassFilter, ResetAfterOverflowedSamplesFiltersAsFresh)
{
    const std::vector<double> signal = random_signal(400, 7);
    for (const std::vector<double> &earlier : earlier_frames()) {
        HighpassState used = reset_state();
        std::vector<double> junk = earlier;
        highpass_filter(used, junk.data(), static_cast<int>(junk.size()));
        highpass_state_reset(used);
        HighpassState fresh = reset_state();
        std::vector<double> a = signal, b = signal;
        highpass_filter(used, a.data(), static_cast<int>(a.size()));
        highpass_filter(fresh, b.data(), static_cast<int>(b.size()));
        EXPECT_TRUE(same_bits(a, b)) << "after " << earlier[0];
        EXPECT_TRUE(same_state(used, fresh));
    }
}

// The filter has a small gain at 0 Hz, the ratio of its coefficient sums,
// rather than a zero: a constant input settles at about a hundredth of itself.
TEST(HighpassFilter, ConstantInputSettlesAtTheCoefficientSumRatio)
{
    HighpassState state = reset_state();
    std::vector<double> x(4000, 1000.0);
    highpass_filter(state, x.data(), static_cast<int>(x.size()));
    const double ratio = (0.93980581 + 0.93980581 - 1.8795834) / (1 - 1.9330735 + 0.93589199);
    EXPECT_NEAR(ratio, 0.01, 0.0001);
    EXPECT_NEAR(x.back(), 1000.0 * ratio, 1e-6);
    EXPECT_NEAR(x[x.size() - 2], 1000.0 * ratio, 1e-6);
}

TEST(HighpassFilter, CountOfZeroOrLessTouchesNothing)
{
    for (int count : {0, -1, -80}) {
        HighpassState state = reset_state();
        std::vector<double> warmup = random_signal(80, 2);
        highpass_filter(state, warmup.data(), 80);
        const HighpassState state_before = state;
        std::vector<double> samples = random_signal(80, 3);
        const std::vector<double> original = samples;

        highpass_filter(state, samples.data(), count);

        EXPECT_TRUE(same_bits(samples, original)) << "count " << count;
        EXPECT_TRUE(same_state(state, state_before)) << "count " << count;
    }
}

// Consecutive calls filter one continuous signal, however it is cut.
TEST(HighpassFilter, SplittingIntoPiecesGivesTheSameBits)
{
    const std::vector<double> signal = random_signal(480, 4);
    HighpassState whole_state = reset_state();
    std::vector<double> whole = signal;
    highpass_filter(whole_state, whole.data(), static_cast<int>(whole.size()));

    const std::vector<std::vector<int>> cuts = {
        {80, 80, 80, 80, 80, 80},
        {1, 479},
        {479, 1},
        {1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 247},
        {40, 0, 40, 0, 0, 400},
        {2, 3, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 57, 47},
    };
    for (const std::vector<int> &pieces : cuts) {
        HighpassState state = reset_state();
        std::vector<double> split = signal;
        size_t start = 0;
        for (int n : pieces) {
            highpass_filter(state, split.data() + start, n);
            start += static_cast<size_t>(n);
        }
        ASSERT_EQ(start, signal.size());
        EXPECT_TRUE(same_bits(split, whole)) << "cut into " << pieces.size() << " pieces";
        EXPECT_TRUE(same_state(state, whole_state)) << "cut into " << pieces.size() << " pieces";
    }
}

// y[n] = a2*y[n-2] + b0*x[n] + b1*x[n-1] + a1*y[n-1] + b2*x[n-2], summed
// from left to right, and the state kept as x[n-1], x[n-2], y[n-1], y[n-2].
TEST(HighpassFilter, SumsTheTermsInTheirStatedOrder)
{
    const std::vector<double> x = random_signal(800, 5);
    std::vector<double> expected(x.size());
    std::vector<double> textbook_order(x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double tx1 = 0.0, tx2 = 0.0, ty1 = 0.0, ty2 = 0.0;
    for (size_t n = 0; n < x.size(); n++) {
        double y = kA2 * y2;
        y = y + kB0 * x[n];
        y = y + kB1 * x1;
        y = y + kA1 * y1;
        y = y + kB2 * x2;
        expected[n] = y;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y;

        const double t = kB0 * x[n] + kB1 * tx1 + kB2 * tx2 + kA1 * ty1 + kA2 * ty2;
        textbook_order[n] = t;
        tx2 = tx1;
        tx1 = x[n];
        ty2 = ty1;
        ty1 = t;
    }
    // The signal is only a discriminating one if another order of the same
    // terms rounds to different bits somewhere.
    ASSERT_FALSE(same_bits(expected, textbook_order));

    HighpassState state = reset_state();
    std::vector<double> y = x;
    for (size_t start = 0; start < y.size(); start += 80)
        highpass_filter(state, y.data() + start, 80);
    for (size_t n = 0; n < y.size(); n++)
        ASSERT_EQ(y[n], expected[n]) << "sample " << n;

    EXPECT_EQ(state.x[0], x1);
    EXPECT_EQ(state.x[1], x2);
    EXPECT_EQ(state.y[0], y1);
    EXPECT_EQ(state.y[1], y2);
}

}  // namespace
