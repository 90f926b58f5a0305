#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "codec.h"
#include "excitation/pitch.h"
#include "tables/excitation_tables.h"

namespace {

// Interpolation weights at k/3 samples from the interpolated point.
constexpr double kH[31] = {
    0.898517,  0.769271,  0.448635,  0.095915,  -0.134333, -0.178528, -0.084919, 0.036952,
    0.095533,  0.068936,  0.0,       -0.050404, -0.050835, -0.014169, 0.023083,  0.033543,
    0.016774,  -0.007466, -0.01934,  -0.013755, 0.0,       0.0094,    0.009029,  0.002381,
    -0.003658, -0.005027, -0.002405, 0.00105,   0.00278,   0.002145,  0.0,
};

TEST(PitchInterpFilter, HoldsTheInterpolationWeights)
{
    for (int k = 0; k < 31; k++)
        EXPECT_EQ(pitch_interp_filter[k], kH[k]) << "k = " << k;
}

struct Lag {
    int T;
    int f;
};

struct FirstLagCase {
    int index;
    Lag lag;
};

TEST(DecodePitchLag, FirstSubframeExamples)
{
    const FirstLagCase cases[] = {
        {0, {19, +1}},  {1, {20, -1}},  {2, {20, 0}},    {3, {20, +1}},
        {196, {85, -1}}, {197, {85, 0}}, {255, {143, 0}},
    };
    for (const FirstLagCase &c : cases) {
        int T = 77;  // ignored on entry by the first-subframe decoding
        int f = 5;
        decode_pitch_lag(c.index, PITCH_MIN, PITCH_MAX, 0, &T, &f);
        EXPECT_EQ(T, c.lag.T) << "index " << c.index;
        EXPECT_EQ(f, c.lag.f) << "index " << c.index;
    }
}

// Delays in thirds of a sample: a third more per index up to 197 (85 whole
// samples), a whole sample more per index after it, so no two indices share a
// delay.
TEST(DecodePitchLag, FirstSubframeDelaysRiseWithTheIndex)
{
    int previous = 0;
    for (int index = 0; index < 256; index++) {
        int T = 0, f = 0;
        decode_pitch_lag(index, PITCH_MIN, PITCH_MAX, 0, &T, &f);
        ASSERT_GE(f, -1);
        ASSERT_LE(f, 1);
        const int thirds = 3 * T + f;
        if (index == 0)
            EXPECT_EQ(thirds, 3 * 19 + 1);
        else
            EXPECT_EQ(thirds - previous, index <= 197 ? 1 : 3) << "index " << index;
        previous = thirds;
    }
}

struct SecondLagCase {
    int t_in;
    int index;
    Lag lag;
};

TEST(DecodePitchLag, SecondSubframeRelativeToFirst)
{
    const SecondLagCase cases[] = {
        // Index 2 yields T_min itself, which shows the clamping of the range.
        {19, 2, {20, 0}},  {20, 2, {20, 0}},   {25, 2, {20, 0}},   {26, 2, {21, 0}},
        {138, 2, {133, 0}}, {139, 2, {134, 0}}, {140, 2, {134, 0}}, {144, 2, {134, 0}},
        // The whole range around T_min 55.
        {60, 0, {54, +1}}, {60, 1, {55, -1}}, {60, 2, {55, 0}}, {60, 3, {55, +1}},
        {60, 29, {64, 0}}, {60, 30, {64, +1}}, {60, 31, {65, -1}},
        // Ends of the lag range reachable by the second subframe.
        {19, 0, {19, +1}}, {144, 31, {144, -1}}, {139, 31, {144, -1}},
    };
    for (const SecondLagCase &c : cases) {
        int T = c.t_in;
        int f = 5;
        decode_pitch_lag(c.index, PITCH_MIN, PITCH_MAX, 40, &T, &f);
        EXPECT_EQ(T, c.lag.T) << "T_in " << c.t_in << ", index " << c.index;
        EXPECT_EQ(f, c.lag.f) << "T_in " << c.t_in << ", index " << c.index;
    }
}

// Excitation with 154 past samples in front of the subframe and a sentinel
// after it.
struct Excitation {
    static constexpr int kPast = PITCH_MAX + INTERP_LEN;
    std::array<double, kPast + SUBFRAME_LEN + 1> buf{};

    double *x() { return buf.data() + kPast; }
    double &at(int n) { return buf[kPast + n]; }
};

// The vector, evaluated directly from its definition, in place and in order:
// pairs of products summed first, then added to the running sum.
void reference_excitation(double *x, int T, int f, int length)
{
    const int D = f == 1 ? T + 1 : T;
    const int p = f == 1 ? 2 : -f;
    for (int j = 0; j < length; j++) {
        double s = 0.0;
        for (int i = 0; i < 10; i++) {
            const double pair = x[j - D - i] * kH[p + 3 * i] + x[j - D + 1 + i] * kH[3 - p + 3 * i];
            s = s + pair;
        }
        x[j] = s;
    }
}

void fill_random_past(Excitation &e, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-8000.0, 8000.0);
    for (int n = -Excitation::kPast; n < 0; n++)
        e.at(n) = dist(gen);
}

struct ImpulseCase {
    int f;
    std::vector<std::pair<int, int>> taps;  // output j and the k of h[k] it equals
};

// A single 1.0 at x[-60] with T = 60 makes each output one weight of the filter.
TEST(AdaptiveExcitation, ImpulseAtTheLagGivesTheFilterWeights)
{
    std::vector<ImpulseCase> cases(3);
    cases[0].f = 0;
    cases[1].f = +1;
    cases[2].f = -1;
    cases[1].taps.push_back({0, 1});
    for (int j = 0; j < 10; j++) {
        cases[0].taps.push_back({j, 3 * j});
        cases[1].taps.push_back({j + 1, 3 * (j + 1) - 1});
        cases[2].taps.push_back({j, 3 * j + 1});
    }
    for (const ImpulseCase &c : cases) {
        Excitation e;
        e.at(-60) = 1.0;
        std::fill(e.x(), e.x() + SUBFRAME_LEN, 99.0);  // stale contents
        adaptive_excitation(e.x(), 60, c.f, SUBFRAME_LEN);
        std::array<double, SUBFRAME_LEN> expected{};
        for (auto [j, k] : c.taps)
            expected[j] = kH[k];
        for (int j = 0; j < SUBFRAME_LEN; j++)
            EXPECT_EQ(e.at(j), expected[j]) << "f = " << c.f << ", j = " << j;
    }
}

// With T = 19, f = +1 (a delay of 20) output 10 onwards reads outputs of the
// same call: from an impulse at x[-20], x[0] = h[2] and x[10] = h[28] * x[0].
TEST(AdaptiveExcitation, ShortLagReadsItsOwnOutput)
{
    Excitation e;
    e.at(-20) = 1.0;
    std::fill(e.x(), e.x() + SUBFRAME_LEN, 99.0);
    adaptive_excitation(e.x(), 19, +1, SUBFRAME_LEN);
    for (int j = 0; j < 10; j++)
        EXPECT_EQ(e.at(j), kH[2 + 3 * j]) << "j = " << j;
    EXPECT_EQ(e.at(10), kH[28] * kH[2]);
}

// A separate-buffer evaluation reads the stale subframe instead of the new
// outputs; the in-place result must not depend on those stale contents.
TEST(AdaptiveExcitation, ShortLagDiffersFromSeparateBufferEvaluation)
{
    Excitation in_place;
    fill_random_past(in_place, 7);
    Excitation stale = in_place;
    std::fill(in_place.x(), in_place.x() + SUBFRAME_LEN, 0.0);
    std::fill(stale.x(), stale.x() + SUBFRAME_LEN, 500.0);

    Excitation separate = stale;
    std::array<double, SUBFRAME_LEN> out;
    for (int j = 0; j < SUBFRAME_LEN; j++) {
        double s = 0.0;
        for (int i = 0; i < 10; i++)
            s = s + (separate.at(j - 20 - i) * kH[2 + 3 * i] + separate.at(j - 19 + i) * kH[1 + 3 * i]);
        out[j] = s;
    }

    adaptive_excitation(in_place.x(), 19, +1, SUBFRAME_LEN);
    adaptive_excitation(stale.x(), 19, +1, SUBFRAME_LEN);
    for (int j = 0; j < SUBFRAME_LEN; j++) {
        EXPECT_EQ(stale.at(j), in_place.at(j)) << "j = " << j;
        if (j < 10)
            EXPECT_EQ(in_place.at(j), out[j]) << "j = " << j;
        else
            EXPECT_NE(in_place.at(j), out[j]) << "j = " << j;
    }
}

TEST(AdaptiveExcitation, MatchesDirectEvaluationForEveryLag)
{
    for (int T = 19; T <= 144; T++) {
        for (int f = -1; f <= 1; f++) {
            Excitation e;
            fill_random_past(e, 1000u + static_cast<unsigned>(3 * T + f));
            std::fill(e.x(), e.x() + SUBFRAME_LEN, -321.0);
            Excitation expected = e;
            reference_excitation(expected.x(), T, f, SUBFRAME_LEN);
            adaptive_excitation(e.x(), T, f, SUBFRAME_LEN);
            ASSERT_EQ(0, std::memcmp(e.buf.data(), expected.buf.data(), sizeof e.buf))
                << "T = " << T << ", f = " << f;
        }
    }
}

TEST(AdaptiveExcitation, ZeroPastGivesZeroVectorForEveryLag)
{
    for (int T = 19; T <= 144; T++) {
        for (int f = -1; f <= 1; f++) {
            Excitation e;
            std::fill(e.x(), e.x() + SUBFRAME_LEN, 42.0);
            adaptive_excitation(e.x(), T, f, SUBFRAME_LEN);
            for (int j = 0; j < SUBFRAME_LEN; j++)
                ASSERT_EQ(e.at(j), 0.0) << "T = " << T << ", f = " << f << ", j = " << j;
        }
    }
}

// The fast form takes lengths that 8 divides, the plain loop any length.
TEST(AdaptiveExcitation, WritesExactlyLengthSamples)
{
    for (int length : {-1, 0, 1, 8, SUBFRAME_LEN}) {
        Excitation e;
        fill_random_past(e, 3);
        std::fill(e.x(), e.x() + SUBFRAME_LEN + 1, 77.0);
        Excitation before = e;
        if (length > 0 && length % 8 == 0)
            adaptive_excitation(e.x(), 60, 0, length);
        else
            reference::adaptive_excitation(e.x(), 60, 0, length);
        const int written = std::max(length, 0);
        for (int n = -Excitation::kPast; n <= SUBFRAME_LEN; n++) {
            if (n >= 0 && n < written)
                EXPECT_NE(e.at(n), 77.0) << "length " << length << ", n = " << n;
            else
                EXPECT_EQ(e.at(n), before.at(n)) << "length " << length << ", n = " << n;
        }
    }
}

}  // namespace
