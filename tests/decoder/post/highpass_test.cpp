#include "post/highpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(HighpassFilter, FirstSampleAfterInitIsTheInputTimesB0)
{
    const double inputs[] = {1.0, -1.0, 12345.678, -32768.0, 1e-300, 3.0e9};
    for (double x : inputs) {
        std::vector<double> junk = random_signal(37, 1);
        highpass_filter(junk.data(), static_cast<int>(junk.size()));  // state from earlier frames
        highpass_init();
        double sample = x;
        highpass_filter(&sample, 1);
        EXPECT_EQ(sample, 0.93980581 * x) << "input " << x;
    }
}

// The filter has a small gain at 0 Hz, the ratio of its coefficient sums,
// rather than a zero: a constant input settles at about a hundredth of itself.
TEST(HighpassFilter, ConstantInputSettlesAtTheCoefficientSumRatio)
{
    highpass_init();
    std::vector<double> x(4000, 1000.0);
    highpass_filter(x.data(), static_cast<int>(x.size()));
    const double ratio = (0.93980581 + 0.93980581 - 1.8795834) / (1 - 1.9330735 + 0.93589199);
    EXPECT_NEAR(ratio, 0.01, 0.0001);
    EXPECT_NEAR(x.back(), 1000.0 * ratio, 1e-6);
    EXPECT_NEAR(x[x.size() - 2], 1000.0 * ratio, 1e-6);
}

TEST(HighpassFilter, CountOfZeroOrLessTouchesNothing)
{
    for (int count : {0, -1, -80}) {
        highpass_init();
        std::vector<double> warmup = random_signal(80, 2);
        highpass_filter(warmup.data(), 80);
        double state_before[4];
        std::memcpy(state_before, highpass_state, sizeof state_before);
        std::vector<double> samples = random_signal(80, 3);
        const std::vector<double> original = samples;

        highpass_filter(samples.data(), count);

        EXPECT_TRUE(same_bits(samples, original)) << "count " << count;
        EXPECT_EQ(std::memcmp(highpass_state, state_before, sizeof state_before), 0)
            << "count " << count;
    }
}

// Consecutive calls filter one continuous signal, however it is cut.
TEST(HighpassFilter, SplittingIntoPiecesGivesTheSameBits)
{
    const std::vector<double> signal = random_signal(480, 4);
    highpass_init();
    std::vector<double> whole = signal;
    highpass_filter(whole.data(), static_cast<int>(whole.size()));

    const std::vector<std::vector<int>> cuts = {
        {80, 80, 80, 80, 80, 80},
        {1, 479},
        {479, 1},
        {1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 247},
        {40, 0, 40, 0, 0, 400},
        {2, 3, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 57, 47},
    };
    for (const std::vector<int> &pieces : cuts) {
        highpass_init();
        std::vector<double> split = signal;
        size_t start = 0;
        for (int n : pieces) {
            highpass_filter(split.data() + start, n);
            start += static_cast<size_t>(n);
        }
        ASSERT_EQ(start, signal.size());
        EXPECT_TRUE(same_bits(split, whole)) << "cut into " << pieces.size() << " pieces";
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

    highpass_init();
    std::vector<double> y = x;
    for (size_t start = 0; start < y.size(); start += 80)
        highpass_filter(y.data() + start, 80);
    for (size_t n = 0; n < y.size(); n++)
        ASSERT_EQ(y[n], expected[n]) << "sample " << n;

    EXPECT_EQ(highpass_state[0], x1);
    EXPECT_EQ(highpass_state[1], x2);
    EXPECT_EQ(highpass_state[2], y1);
    EXPECT_EQ(highpass_state[3], y2);
}

}  // namespace
