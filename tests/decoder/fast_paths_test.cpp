// The faster forms of the hot stages give bit for bit what their plain
// loops give, on random states and signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec.h"
#include "decoder_state.h"
#include "excitation/pitch.h"
#include "lsp/lp_filters.h"
#include "pcm.h"
#include "post/postfilter.h"
#include "support.h"
#include "vectors.h"

namespace {

// Signal-like values with a wide spread of magnitudes and both signs.
class RandomSignal {
public:
    explicit RandomSignal(uint32_t seed) : engine_(seed) {}
    double next()
    {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        std::uniform_int_distribution<int> exponent(-8, 15);
        return std::ldexp(mantissa(engine_), exponent(engine_));
    }
    void fill(double *v, int n)
    {
        for (int i = 0; i < n; i++)
            v[i] = next();
    }
    // A stable-ish LpcSet: the coefficients of random ascending LSPs.
    void lpc(double *a)
    {
        std::uniform_real_distribution<double> gap(0.05, 0.5);
        double lsf = 0.0, lsp[LP_ORDER];
        for (double &v : lsp) {
            lsf += gap(engine_);
            v = std::cos(std::fmin(lsf, 3.1));
        }
        lsp_to_lpc(lsp, a);
    }

private:
    std::mt19937 engine_;
};

using test_support::same_bits;

TEST(FastPaths, SynthesisFilterMatchesItsPlainLoop)
{
    RandomSignal random(1);
    for (int trial = 0; trial < 400; trial++) {
        const int n = 1 + trial % SUBFRAME_LEN;
        const int update = trial & 1;
        double a[LPC_SET_LEN], x[SUBFRAME_LEN], mem[LP_ORDER];
        random.lpc(a);
        random.fill(x, n);
        random.fill(mem, LP_ORDER);
        double y_fast[SUBFRAME_LEN], y_plain[SUBFRAME_LEN], mem_fast[LP_ORDER], mem_plain[LP_ORDER];
        std::memcpy(mem_fast, mem, sizeof mem);
        std::memcpy(mem_plain, mem, sizeof mem);
        synthesis_filter(a, x, y_fast, n, mem_fast, update);
        reference::synthesis_filter(a, x, y_plain, n, mem_plain, update);
        ASSERT_TRUE(same_bits(y_fast, y_plain, n)) << "trial " << trial;
        ASSERT_TRUE(same_bits(mem_fast, mem_plain, LP_ORDER)) << "trial " << trial;
    }
}

TEST(FastPaths, SynthesisFilterInPlaceWithMemoryInsideMatchesItsPlainLoop)
{
    // The postfilter's impulse response: in place, memory in the zeroed tail.
    RandomSignal random(2);
    for (int trial = 0; trial < 100; trial++) {
        double a[LPC_SET_LEN], fast[22] = {}, plain[22] = {};
        random.lpc(a);
        random.fill(fast, LPC_SET_LEN);
        std::memcpy(plain, fast, sizeof fast);
        synthesis_filter(a, fast, fast, 22, fast + LPC_SET_LEN, 0);
        reference::synthesis_filter(a, plain, plain, 22, plain + LPC_SET_LEN, 0);
        ASSERT_TRUE(same_bits(fast, plain, 22)) << "trial " << trial;
    }
}

TEST(FastPaths, ResidualFilterMatchesItsPlainLoop)
{
    RandomSignal random(3);
    for (int trial = 0; trial < 400; trial++) {
        const int n = 8 * (1 + trial % 5);
        double a[LPC_SET_LEN], x[LP_ORDER + SUBFRAME_LEN];
        random.lpc(a);
        random.fill(x, LP_ORDER + n);
        double fast[SUBFRAME_LEN], plain[SUBFRAME_LEN];
        residual_filter(a, x + LP_ORDER, fast, n);
        reference::residual_filter(a, x + LP_ORDER, plain, n);
        ASSERT_TRUE(same_bits(fast, plain, n)) << "trial " << trial;
    }
}

TEST(FastPaths, AdaptiveExcitationMatchesItsPlainLoopForEveryLag)
{
    RandomSignal random(4);
    constexpr int HISTORY = PITCH_MAX + INTERP_LEN;
    for (int T = 19; T <= 144; T++) {
        for (int f = -1; f <= 1; f++) {
            for (int length : {40, 16}) {
                double fast[HISTORY + SUBFRAME_LEN], plain[HISTORY + SUBFRAME_LEN];
                random.fill(fast, HISTORY + SUBFRAME_LEN);
                std::memcpy(plain, fast, sizeof fast);
                adaptive_excitation(fast + HISTORY, T, f, length);
                reference::adaptive_excitation(plain + HISTORY, T, f, length);
                ASSERT_TRUE(same_bits(fast, plain, HISTORY + SUBFRAME_LEN))
                    << "T " << T << " f " << f << " length " << length;
            }
        }
    }
}

TEST(FastPaths, BothTiltFactorsAtOnceMatchOneAtATime)
{
    RandomSignal random(5);
    for (int trial = 0; trial < 200; trial++) {
        double lpc[2 * LPC_SET_LEN], num[2 * LPC_SET_LEN], den[2 * LPC_SET_LEN];
        random.lpc(lpc);
        random.lpc(lpc + LPC_SET_LEN);
        for (int k = 0; k < 2; k++) {
            weight_lpc(lpc + k * LPC_SET_LEN, 0.55, LP_ORDER, num + k * LPC_SET_LEN);
            weight_lpc(lpc + k * LPC_SET_LEN, 0.7, LP_ORDER, den + k * LPC_SET_LEN);
        }
        double both[2];
        tilt_factors(num, den, both);
        for (int k = 0; k < 2; k++) {
            const double one =
                reference::tilt_factor(num + k * LPC_SET_LEN, den + k * LPC_SET_LEN);
            ASSERT_TRUE(same_bits(&both[k], &one, 1)) << "trial " << trial << " subframe " << k;
        }
    }
}

TEST(FastPaths, SevenCorrelationsAtOnceMatchOneAtATime)
{
    RandomSignal random(7);
    for (int lo = PITCH_MAX - 6; lo >= 16; lo -= 3) {
        double x[PITCH_MAX + SUBFRAME_LEN];
        random.fill(x, PITCH_MAX + SUBFRAME_LEN);
        double fast[POSTFILTER_LAGS], plain[POSTFILTER_LAGS];
        lag_correlations(x + PITCH_MAX, lo, SUBFRAME_LEN, fast);
        reference::lag_correlations(x + PITCH_MAX, lo, SUBFRAME_LEN, plain);
        ASSERT_TRUE(same_bits(fast, plain, POSTFILTER_LAGS)) << "lags from " << lo;
    }
}

TEST(FastPaths, CopyMatchesItsElementLoopForEveryOverlap)
{
    for (int offset = -12; offset <= 12; offset++) {
        for (int n : {0, 1, 10, 143}) {
            double fast[200], plain[200];
            for (int i = 0; i < 200; i++)
                fast[i] = plain[i] = i;
            vec_copy(fast + 30, fast + 30 + offset, n);
            reference::vec_copy(plain + 30, plain + 30 + offset, n);
            ASSERT_TRUE(same_bits(fast, plain, 200)) << "offset " << offset << " n " << n;
        }
    }
}

TEST(FastPaths, BranchFreeConversionMatchesTheRoundingRule)
{
    // The rule as stated: add or subtract one half by the sign, then clamp.
    auto plain = [](double x) { return reference::pcm16_from_double(x); };
    std::mt19937_64 engine(6);
    std::uniform_real_distribution<double> wide(-40000.0, 40000.0);
    for (int i = 0; i < 1000000; i++) {
        const double x = i % 2 ? wide(engine) : std::round(wide(engine) * 2.0) / 2.0;
        ASSERT_EQ(pcm16_from_double(x), plain(x)) << "x = " << x;
    }
    for (double x : {0.0, -0.0, 4.9e-324, -4.9e-324, 0.49999999999999994, -0.49999999999999994})
        EXPECT_EQ(pcm16_from_double(x), plain(x)) << "x = " << x;
}

// The frame's conversion, two samples a vector, against the rule sample by
// sample: each edge of the rounding and the clamps, infinities and NaN, at
// both places of a vector, then random frames.
TEST(FastPaths, FrameConversionMatchesTheRoundingRule)
{
    const double edges[] = {0.0, -0.0, 4.9e-324, -4.9e-324, 0.49999999999999994,
                            -0.49999999999999994, 0.5, -0.5, 1.5, -1.5, 32766.5, -32767.5,
                            32767.0, -32768.0, 32767.49999999999, -32768.49999999999, 32767.5,
                            -32768.5, 40000.0, -40000.0, 3e9, -3e9, 1e300, -1e300,
                            HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")};
    std::vector<double> values(edges, edges + std::size(edges));
    std::mt19937_64 engine(80);
    std::uniform_real_distribution<double> wide(-40000.0, 40000.0);
    while (values.size() < 100 * FRAME_LEN)
        values.push_back(values.size() % 2 ? wide(engine) : std::round(wide(engine) * 2.0) / 2.0);
    for (int shift = 0; shift < 2; shift++) {
        for (size_t first = 0; first + FRAME_LEN <= values.size(); first += FRAME_LEN) {
            double frame[FRAME_LEN] = {};
            for (int i = 0; i < FRAME_LEN; i++)
                frame[i] = values[first + (i + shift) % FRAME_LEN];
            int16_t out[FRAME_LEN];
            frame_to_pcm16(frame, out);
            for (int i = 0; i < FRAME_LEN; i++)
                ASSERT_EQ(out[i], reference::pcm16_from_double(frame[i])) << "x = " << frame[i];
        }
    }
}

}  // namespace
