#include "post/postfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "decoder_state.h"
#include "support.h"

namespace {

using test_support::same_bits;

// Uniform doubles from a fixed engine; the mapping is written out so that the
// values do not depend on the standard library's distributions.
class Random {
public:
    explicit Random(uint64_t seed) : rng_(seed) {}
    double uniform(double lo, double hi)
    {
        return lo + (hi - lo) * (static_cast<double>(rng_() >> 11) * 0x1p-53);
    }
    int integer(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint64_t>(hi - lo + 1)); }
    std::vector<double> values(size_t n, double amplitude)
    {
        std::vector<double> v(n);
        for (double &x : v)
            x = uniform(-amplitude, amplitude);
        return v;
    }

private:
    std::mt19937_64 rng_;
};

// A stable A(z), from random reflection coefficients by the step-up
// recursion; its spectrum ranges from flat to sharply peaked and from low-
// to high-pass.
void random_lpc(Random &rng, double *a)
{
    a[0] = 1.0;
    for (int i = 1; i <= 10; i++)
        a[i] = 0.0;
    for (int m = 1; m <= 10; m++) {
        const double k = rng.uniform(-0.95, 0.95);
        double previous[11];
        std::memcpy(previous, a, sizeof previous);
        for (int i = 1; i < m; i++)
            a[i] = previous[i] + k * previous[m - i];
        a[m] = k;
    }
}

// ---------------------------------------------------------------------------
// A reference postfilter, written out plainly stage by stage with arrays of
// its own, every sum taken over ascending indices. It shares no code with the
// postfilter, so a comparison bit for bit pins down the order of operations.

enum class LongTerm { kCopy, kFixedWeights, kGeneralWeights };

// Long-term postfilter over x[0..n-1], reading back to x[-hi].
LongTerm reference_long_term(const double *x, int lo, int hi, int n, double *out, int *chosen)
{
    double best = -1e38;
    int lag = lo;
    for (int t = lo; t <= hi; t++) {
        double r = 0.0;
        for (int j = 0; j < n; j++)
            r = r + x[j] * x[j - t];
        if (r > best) {
            best = r;
            lag = t;
        }
    }
    *chosen = lag;
    double ed = 0.5, e0 = 0.5;
    for (int j = 0; j < n; j++)
        ed = ed + x[j - lag] * x[j - lag];
    for (int j = 0; j < n; j++)
        e0 = e0 + x[j] * x[j];
    const double r = best < 0.0 ? 0.0 : best;
    if (0.5 * e0 * ed > r * r) {
        for (int j = 0; j < n; j++)
            out[j] = x[j];
        return LongTerm::kCopy;
    }
    double w0 = 0.6666666666666666, w1 = 0.3333333333333333;
    const bool fixed = r > ed;
    if (!fixed) {
        w1 = (0.5 * r) * (1.0 / (ed + 0.5 * r));
        w0 = 1.0 - w1;
    }
    for (int j = 0; j < n; j++)
        out[j] = w0 * x[j] + w1 * x[j - lag];
    return fixed ? LongTerm::kFixedWeights : LongTerm::kGeneralWeights;
}

struct Reference {
    double residual[143] = {};  // residual of the 143 samples before the subframe
    double memory[10] = {};     // last outputs of 1/A(z/0.7), oldest first
    double tilt = 0.0;
    double gain = 1.0;
    double history[10] = {};    // unfiltered samples in front of the frame

    // What the last frame did in each subframe.
    int lag[2] = {};
    LongTerm long_term[2] = {};
    double mu[2] = {};
    double r1[2] = {};
};

void reference_frame(Reference &st, const double *frame, const double *lpc, const int *lags,
                     double *out)
{
    double x[90];
    std::memcpy(x, st.history, sizeof st.history);
    std::memcpy(x + 10, frame, 80 * sizeof(double));
    for (int k = 0; k < 2; k++) {
        const double *s = x + 10 + 40 * k;
        const double *a = lpc + 11 * k;

        int lo = lags[k] - 3, hi = lags[k] + 3;
        if (hi > 143) {
            lo = 137;
            hi = 143;
        }

        double num[11], den[11];
        num[0] = den[0] = a[0];
        double p55 = 1.0, p7 = 1.0;
        for (int i = 1; i <= 10; i++) {
            p55 = p55 * 0.55;
            p7 = p7 * 0.7;
            num[i] = a[i] * p55;
            den[i] = a[i] * p7;
        }

        double residual[183];
        std::memcpy(residual, st.residual, sizeof st.residual);
        for (int j = 0; j < 40; j++) {
            double v = s[j];
            for (int i = 1; i <= 10; i++)
                v = v + num[i] * s[j - i];
            residual[143 + j] = v;
        }

        double p[40];
        st.long_term[k] = reference_long_term(residual + 143, lo, hi, 40, p, &st.lag[k]);

        // Impulse response of A(z/0.55)/A(z/0.7): num then zeros through the
        // all-pole filter, behind ten zero outputs.
        double h[32] = {};
        for (int i = 0; i < 22; i++) {
            double v = i <= 10 ? num[i] : 0.0;
            for (int m = 1; m <= 10; m++)
                v = v - den[m] * h[10 + i - m];
            h[10 + i] = v;
        }
        double r0 = 0.0, r1 = 0.0;
        for (int i = 0; i < 22; i++)
            r0 = r0 + h[10 + i] * h[10 + i];
        for (int i = 0; i < 21; i++)
            r1 = r1 + h[10 + i] * h[11 + i];
        const double mu = r1 > 0.0 ? (r1 * 0.8) / r0 : 0.0;
        st.mu[k] = mu;
        st.r1[k] = r1;

        double tilted[40];
        for (int j = 0; j < 40; j++)
            tilted[j] = p[j] - mu * (j == 0 ? st.tilt : p[j - 1]);
        st.tilt = p[39];

        double y[50];
        std::memcpy(y, st.memory, sizeof st.memory);
        for (int j = 0; j < 40; j++) {
            double v = tilted[j];
            for (int m = 1; m <= 10; m++)
                v = v - den[m] * y[10 + j - m];
            y[10 + j] = v;
        }
        std::memcpy(st.memory, y + 40, sizeof st.memory);

        double ex = 0.0, er = 0.0;
        for (int j = 0; j < 40; j++)
            ex = ex + y[10 + j] * y[10 + j];
        for (int j = 0; j < 40; j++)
            er = er + s[j] * s[j];
        double *o = out + 40 * k;
        if (ex == 0.0) {
            st.gain = 0.0;
            std::memcpy(o, y + 10, 40 * sizeof(double));
        } else {
            const double g = er == 0.0 ? 0.0 : std::sqrt(er / ex) * (1.0 - 0.9);
            for (int j = 0; j < 40; j++) {
                st.gain = st.gain * 0.9 + g;
                o[j] = y[10 + j] * st.gain;
            }
        }

        std::memcpy(st.residual, residual + 40, sizeof st.residual);
    }
    std::memcpy(st.history, frame + 70, sizeof st.history);
}

// The postfilter's state, reset, and its synthesis buffer: ten history
// samples, then the frame.
struct UnderTest {
    PostfilterState state;
    std::array<double, 90> buffer{};

    UnderTest() { postfilter_state_reset(state); }
    double *frame() { return buffer.data() + 10; }
};

// Starts both from the same state: the reference's values are put into the
// postfilter's after postfilter_state_reset.
void start_from(const Reference &st, UnderTest &ut)
{
    postfilter_state_reset(ut.state);
    std::memcpy(ut.state.residual, st.residual, sizeof st.residual);
    std::memcpy(ut.state.synth_memory, st.memory, sizeof st.memory);
    ut.state.tilt_memory = st.tilt;
    ut.state.smoothed_gain = st.gain;
    std::memcpy(ut.buffer.data(), st.history, sizeof st.history);
}

void expect_same_state(const Reference &st, UnderTest &ut, const double *expected_out, int frame)
{
    EXPECT_TRUE(same_bits(ut.frame(), expected_out, 80)) << "output, frame " << frame;
    EXPECT_TRUE(same_bits(ut.buffer.data(), st.history, 10)) << "history, frame " << frame;
    EXPECT_TRUE(same_bits(ut.state.residual, st.residual, 143)) << "residual, frame " << frame;
    EXPECT_TRUE(same_bits(ut.state.synth_memory, st.memory, 10)) << "memory, frame " << frame;
    EXPECT_EQ(ut.state.tilt_memory, st.tilt) << "frame " << frame;
    EXPECT_EQ(ut.state.smoothed_gain, st.gain) << "frame " << frame;
}

// Runs one frame through both and compares everything the postfilter keeps.
void run_both(Reference &st, UnderTest &ut, const double *samples, const double *lpc,
              const int *lags, int frame)
{
    double expected[80];
    reference_frame(st, samples, lpc, lags, expected);
    std::memcpy(ut.frame(), samples, 80 * sizeof(double));
    postfilter(ut.state, ut.frame(), lpc, lags);
    expect_same_state(st, ut, expected, frame);
}

// Voiced-like frames: a random waveform repeated at a pitch period near the
// lag handed in, with noise and sudden changes of level, so that every branch
// of the long-term postfilter is taken.
struct SpeechLike {
    explicit SpeechLike(uint64_t seed) : rng(seed) {}

    void next_frame(double *samples, double *lpc, int *lags)
    {
        static const int edge_lags[] = {19, 20, 22, 139, 140, 141, 142, 143, 144};
        for (int k = 0; k < 2; k++) {
            random_lpc(rng, lpc + 11 * k);
            if (period == 0 || rng.integer(0, 3) == 0) {
                // A new pitch: the lag handed in is within 3 of the new
                // period, and the samples before it follow the old one.
                lags[k] = rng.integer(0, 1) ? edge_lags[rng.integer(0, 8)] : rng.integer(19, 144);
                period = lags[k] + rng.integer(-3, 3);
                wave = rng.values(static_cast<size_t>(period), 1.0);
            } else {
                lags[k] = std::min(std::max(period + rng.integer(-3, 3), 19), 144);
            }
            level = std::fmin(std::fmax(level * std::exp(rng.uniform(-1.5, 1.5)), 10.0), 30000.0);
            const double noise = rng.integer(0, 3) == 0 ? rng.uniform(0.0, 2.0) : rng.uniform(0.0, 0.2);
            for (int j = 0; j < 40; j++, t++)
                samples[40 * k + j] =
                    level * (wave[static_cast<size_t>(t % period)] + rng.uniform(-noise, noise));
        }
    }

    Random rng;
    int period = 0;
    long t = 0;
    double level = 1000.0;
    std::vector<double> wave;
};

// ---------------------------------------------------------------------------
// State

// The state a reset gives, by the postfilter's own reset and by the whole
// decoder's: zero histories, unit gain, no tilt, and (in the decoder) ten
// zeros in front of the frame.
void expect_reset(const PostfilterState &state)
{
    for (double v : state.residual)
        EXPECT_EQ(v, 0.0);
    for (double v : state.synth_memory)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(state.smoothed_gain, 1.0);
    EXPECT_EQ(state.tilt_memory, 0.0);
}

TEST(PostfilterState, ResetClearsTheHistoriesAndSetsUnitGainAndNoTilt)
{
    PostfilterState postfilter_state;
    DecoderState decoder;
    decoder_state_reset(decoder);
    for (PostfilterState *state : {&postfilter_state, &decoder.postfilter}) {
        for (double &v : state->residual)
            v = 5.0;
        for (double &v : state->synth_memory)
            v = -3.0;
        state->smoothed_gain = 0.25;
        state->tilt_memory = 123.0;
    }
    for (double &v : decoder.speech)
        v = 7.0;

    postfilter_state_reset(postfilter_state);
    decoder_state_reset(decoder);

    {
        SCOPED_TRACE("postfilter_state_reset");
        expect_reset(postfilter_state);
    }
    {
        SCOPED_TRACE("decoder_state_reset");
        expect_reset(decoder.postfilter);
        for (double v : decoder.speech)
            EXPECT_EQ(v, 0.0);
    }
}

// A stream's first frame after a reset: zero histories, unit gain, no tilt,
// and ten zeros in front of the frame.
TEST(PostfilterState, FirstFrameStartsFromZerosUnitGainAndNoTilt)
{
    SpeechLike speech(1);
    double samples[80], lpc[22];
    int lags[2];
    UnderTest ut;
    speech.next_frame(samples, lpc, lags);
    std::memcpy(ut.frame(), samples, sizeof samples);
    postfilter(ut.state, ut.frame(), lpc, lags);  // leaves every history non-zero

    postfilter_state_reset(ut.state);
    ut.buffer.fill(0.0);
    Reference st;  // zeros, gain 1.0, tilt 0.0
    for (int frame = 0; frame < 3; frame++) {
        speech.next_frame(samples, lpc, lags);
        run_both(st, ut, samples, lpc, lags, frame);
    }
}

// After frames of overflowed samples (infinities, then NaN) have left NaN in
// every history, a reset postfilters as a fresh state does, bit for bit.
TEST(PostfilterState, ResetAfterOverflowedFramesFiltersAsFresh)
{
    SpeechLike speech(3);
    double samples[80], lpc[22];
    int lags[2];
    UnderTest ut;
    const double inf = std::numeric_limits<double>::infinity();
    for (int frame = 0; frame < 4; frame++) {
        speech.next_frame(samples, lpc, lags);
        samples[10] = frame < 2 ? inf : std::nan("");
        samples[50] = -inf;
        std::memcpy(ut.frame(), samples, sizeof samples);
        postfilter(ut.state, ut.frame(), lpc, lags);
    }
    ASSERT_TRUE(std::isnan(ut.state.smoothed_gain));
    ASSERT_TRUE(std::isnan(ut.state.synth_memory[9]));

    postfilter_state_reset(ut.state);
    ut.buffer.fill(0.0);
    Reference st;
    for (int frame = 0; frame < 10; frame++) {
        speech.next_frame(samples, lpc, lags);
        run_both(st, ut, samples, lpc, lags, frame);
        if (testing::Test::HasFailure())
            return;
    }
}

// ---------------------------------------------------------------------------
// The whole frame

TEST(Postfilter, MatchesTheReferenceBitForBitFrameByFrame)
{
    SpeechLike speech(2024);
    Reference st;
    UnderTest ut;
    start_from(st, ut);
    int copies = 0, fixed = 0, general = 0, no_tilt = 0, tilt = 0;
    for (int frame = 0; frame < 400; frame++) {
        double samples[80], lpc[22];
        int lags[2];
        speech.next_frame(samples, lpc, lags);
        run_both(st, ut, samples, lpc, lags, frame);
        if (testing::Test::HasFailure())
            return;
        for (int k = 0; k < 2; k++) {
            copies += st.long_term[k] == LongTerm::kCopy;
            fixed += st.long_term[k] == LongTerm::kFixedWeights;
            general += st.long_term[k] == LongTerm::kGeneralWeights;
            no_tilt += st.r1[k] < 0.0;
            tilt += st.mu[k] > 0.0;
        }
    }
    // The comparison means something only if every branch was taken.
    EXPECT_GT(copies, 20);
    EXPECT_GT(fixed, 20);
    EXPECT_GT(general, 20);
    EXPECT_GT(no_tilt, 20);
    EXPECT_GT(tilt, 20);
}

// The search range is the lag +-3, moved down to 137..143 when the lag + 3
// passes 143, and never clamped below. Pulses spaced by `period` correlate at
// that lag alone, so the long-term stage filters exactly when the period is
// in the range. With A(z) = 1 the residual is the signal itself and only the
// long-term stage and the gain control act.
struct LagRangeCase {
    int lag;
    int period;
    bool in_range;
};

TEST(Postfilter, SearchesTheLagPlusOrMinusThreeWithinAtMost143)
{
    const LagRangeCase cases[] = {
        {19, 16, true},    {19, 22, true},    {19, 15, false},   {19, 23, false},
        {136, 133, true},  {136, 139, true},  {136, 140, false}, {140, 137, true},
        {140, 143, true},  {140, 136, false}, {141, 137, true},  {141, 144, false},
        {142, 143, true},  {142, 136, false}, {143, 137, true},  {143, 144, false},
        {144, 137, true},  {144, 143, true},  {144, 136, false}, {144, 144, false},
    };
    double flat[22] = {};
    flat[0] = flat[11] = 1.0;
    for (const LagRangeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag << ", period " << c.period);
        // Pulses of rising height at every n = 144 (mod period) of 223
        // samples: 143 of residual history, then the frame.
        double signal[223] = {};
        for (int n = 144 % c.period; n < 223; n += c.period)
            signal[n] = 1000.0 + n;
        Reference st;
        std::memcpy(st.residual, signal, sizeof st.residual);
        UnderTest ut;
        start_from(st, ut);
        const int lags[2] = {c.lag, c.lag};
        run_both(st, ut, signal + 143, flat, lags, 0);

        EXPECT_EQ(st.long_term[0] != LongTerm::kCopy, c.in_range);
        if (c.in_range) {
            EXPECT_EQ(st.lag[0], c.period);
        }
    }
}

// Subframe 1's residual is taken from subframe 0's samples as synthesised,
// and the next frame gets the unfiltered samples 70..79 as history.
TEST(Postfilter, WorksOnTheUnfilteredSamples)
{
    SpeechLike speech(5);
    double samples[80], lpc[22];
    int lags[2];
    speech.next_frame(samples, lpc, lags);
    UnderTest ut;
    for (int i = 0; i < 10; i++)
        ut.buffer[static_cast<size_t>(i)] = 100.0 * (i + 1);
    double unfiltered[90];
    std::memcpy(ut.frame(), samples, sizeof samples);
    std::memcpy(unfiltered, ut.buffer.data(), sizeof unfiltered);

    postfilter(ut.state, ut.frame(), lpc, lags);

    // After the frame's two shifts, entries 63..102 hold subframe 0's
    // residual and 103..142 subframe 1's.
    for (int k = 0; k < 2; k++) {
        const double *a = lpc + 11 * k;
        const double *s = unfiltered + 10 + 40 * k;
        for (int j = 0; j < 40; j++) {
            double r = s[j], g = 1.0;
            for (int i = 1; i <= 10; i++) {
                g = g * 0.55;
                r = r + a[i] * g * s[j - i];
            }
            EXPECT_EQ(ut.state.residual[63 + 40 * k + j], r) << "subframe " << k << ", j " << j;
        }
    }
    EXPECT_TRUE(same_bits(ut.buffer.data(), samples + 70, 10));
    EXPECT_FALSE(same_bits(ut.frame() + 70, samples + 70, 10));  // the frame itself is filtered
}

// The synthesis memory holds the 1/A(z/0.7) outputs before the gain
// control scales them: a frame run with a tiny running gain leaves the same
// memory as with unit gain, though its output is smaller.
TEST(Postfilter, SynthesisMemoryHoldsTheOutputsBeforeGainControl)
{
    SpeechLike speech(6);
    double samples[80], lpc[22];
    int lags[2];
    Reference warm;
    UnderTest ut;
    start_from(warm, ut);
    for (int frame = 0; frame < 3; frame++) {
        speech.next_frame(samples, lpc, lags);
        run_both(warm, ut, samples, lpc, lags, frame);
    }
    speech.next_frame(samples, lpc, lags);

    double memory[2][10], output[2][80];
    const double gains[2] = {1.0, 1e-3};
    for (int run = 0; run < 2; run++) {
        Reference st = warm;
        st.gain = gains[run];
        start_from(st, ut);
        std::memcpy(ut.frame(), samples, sizeof samples);
        postfilter(ut.state, ut.frame(), lpc, lags);
        std::memcpy(memory[run], ut.state.synth_memory, sizeof memory[run]);
        std::memcpy(output[run], ut.frame(), sizeof output[run]);
    }
    EXPECT_TRUE(same_bits(memory[0], memory[1], 10));
    EXPECT_LT(std::fabs(output[1][0]), std::fabs(output[0][0]));
}

// ---------------------------------------------------------------------------
// Long-term postfilter

// A residual of 40 current samples behind `back` samples of history, all zero
// unless set.
struct Residual {
    static constexpr int back = 143;
    double buffer[back + 40] = {};
    double &operator[](int j) { return buffer[back + j]; }
    double operator[](int j) const { return buffer[back + j]; }
    const double *x() const { return buffer + back; }
};

double delayed_energy(const Residual &r, int lag)
{
    double ed = 0.5;
    for (int j = 0; j < 40; j++)
        ed = ed + r.x()[j - lag] * r.x()[j - lag];
    return ed;
}

double correlation(const Residual &r, int lag)
{
    double c = 0.0;
    for (int j = 0; j < 40; j++)
        c = c + r.x()[j] * r.x()[j - lag];
    return c;
}

TEST(PitchPostfilter, EqualCorrelationsKeepTheSmallerLag)
{
    struct TieCase {
        int lo, hi, smaller, larger;
    };
    const TieCase cases[] = {{47, 53, 48, 52}, {47, 53, 47, 53}, {57, 63, 60, 61}};
    for (const TieCase &c : cases) {
        // Only x[0] is non-zero now, so the two lags correlate equally. The 7
        // five samples after the smaller lag's pulse correlates at a lag
        // outside the range and reaches the output only through that lag.
        Residual r;
        r[0] = 100.0;
        r[-c.smaller] = 100.0;
        r[-c.larger] = 100.0;
        r[5 - c.smaller] = 7.0;
        ASSERT_EQ(correlation(r, c.smaller), correlation(r, c.larger));
        double out[40];
        pitch_postfilter(r.x(), c.lo, c.hi, 40, out);

        const double ed = delayed_energy(r, c.smaller), R = correlation(r, c.smaller);
        const double w1 = 0.5 * R * (1.0 / (ed + 0.5 * R)), w0 = 1.0 - w1;
        for (int j = 0; j < 40; j++)
            EXPECT_EQ(out[j], w0 * r[j] + w1 * r[j - c.smaller])
                << "tie of " << c.smaller << " and " << c.larger << ", j " << j;
    }
}

// The residual passes unchanged when 0.5 * e0 * ed exceeds R^2, R taken as 0
// when negative; at equality it is filtered.
TEST(PitchPostfilter, PassesTheResidualUnchangedWithoutEnoughCorrelation)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, double>> samples;
        bool filtered;
    };
    const Case cases[] = {
        {"all zeros", {}, false},
        {"every correlation negative",
         {{0, 100.0}, {-47, -100.0}, {-48, -100.0}, {-49, -100.0}, {-50, -100.0}, {-51, -100.0},
          {-52, -100.0}, {-53, -100.0}},
         false},
        // R^2 = 1e8 against 0.5 * 20000.5 * 10000.5.
        {"current energy twice the delayed", {{0, 100.0}, {1, 100.0}, {-50, 100.0}}, false},
        // R = 3, e0 = 1.5, ed = 0.5 + 9 + 2.25 + 0.25 = 12: 0.5 * e0 * ed = 9 = R^2.
        {"exactly at the threshold", {{0, 1.0}, {-50, 3.0}, {-49, 1.5}, {-48, 0.5}}, true},
        {"a little more delayed energy", {{0, 1.0}, {-50, 3.0}, {-49, 1.5}, {-48, 0.75}}, false},
    };
    for (const Case &c : cases) {
        Residual r;
        for (const auto &[j, v] : c.samples)
            r[j] = v;
        double out[40];
        pitch_postfilter(r.x(), 47, 53, 40, out);
        EXPECT_EQ(!same_bits(out, r.x(), 40), c.filtered) << c.what;
    }
}

// Random residuals whose delayed samples at lag 60 are a scaled copy of the
// current ones plus noise, so that lag 60 wins the search of 57..63.
Residual correlated_residual(Random &rng, double scale)
{
    Residual r;
    for (int j = -Residual::back; j < 40; j++)
        r[j] = rng.uniform(-1000.0, 1000.0);
    for (int j = 0; j < 40; j++)
        r[j - 60] = scale * r[j] + rng.uniform(-50.0, 50.0);
    return r;
}

// A correlation above the delayed energy holds the weights at the doubles
// nearest 2/3 and 1/3, not at 1 - 1/3 nor at the general formula's value.
TEST(PitchPostfilter, StrongCorrelationUsesTheFixedWeights)
{
    Random rng(8);
    bool differs_from_one_minus = false;
    for (int trial = 0; trial < 20; trial++) {
        const Residual r = correlated_residual(rng, 0.3);
        ASSERT_GT(correlation(r, 60), delayed_energy(r, 60));
        double out[40];
        pitch_postfilter(r.x(), 57, 63, 40, out);
        for (int j = 0; j < 40; j++) {
            const double expected = 0.6666666666666666 * r.x()[j] + 0.3333333333333333 * r.x()[j - 60];
            EXPECT_EQ(out[j], expected) << "trial " << trial << ", j " << j;
            differs_from_one_minus |=
                expected != (1.0 - 0.3333333333333333) * r.x()[j] + 0.3333333333333333 * r.x()[j - 60];
        }
    }
    EXPECT_TRUE(differs_from_one_minus);
}

// Otherwise w1 = 0.5R * (1 / (ed + 0.5R)), a multiplication by a reciprocal
// that rounds differently from the plain quotient, and w0 = 1 - w1.
TEST(PitchPostfilter, ModerateCorrelationWeighsByTheReciprocalForm)
{
    Random rng(9);
    bool differs_from_quotient = false;
    for (int trial = 0; trial < 40; trial++) {
        const Residual r = correlated_residual(rng, rng.uniform(1.05, 1.5));
        const double ed = delayed_energy(r, 60), c = correlation(r, 60);
        ASSERT_LE(c, ed);
        const double w1 = 0.5 * c * (1.0 / (ed + 0.5 * c)), w0 = 1.0 - w1;
        differs_from_quotient |= w1 != 0.5 * c / (ed + 0.5 * c);
        double out[40];
        pitch_postfilter(r.x(), 57, 63, 40, out);
        for (int j = 0; j < 40; j++)
            EXPECT_EQ(out[j], w0 * r.x()[j] + w1 * r.x()[j - 60]) << "trial " << trial << ", j " << j;
    }
    EXPECT_TRUE(differs_from_quotient);
}

// ---------------------------------------------------------------------------
// Tilt compensation

// y[j] = x[j] - mu * x[j-1] with the inputs, not the outputs, as x[j-1];
// x[-1] is the last call's last input, and this call's last input is kept.
TEST(TiltCompensate, SubtractsTheScaledPreviousInputAndKeepsTheLastInput)
{
    Random rng(10);
    for (double mu : {0.0, 0.31, 0.79}) {
        const std::vector<double> x = rng.values(40, 20000.0);
        double memory = -777.0;
        std::vector<double> y = x;
        tilt_compensate(y.data(), mu, 40, &memory);
        for (int j = 0; j < 40; j++)
            EXPECT_EQ(y[static_cast<size_t>(j)],
                      x[static_cast<size_t>(j)] - mu * (j == 0 ? -777.0 : x[static_cast<size_t>(j - 1)]))
                << "mu " << mu << ", j " << j;
        EXPECT_EQ(memory, x[39]) << "mu " << mu;
        if (mu == 0.0) {
            EXPECT_TRUE(same_bits(y.data(), x.data(), 40));
        }
    }
}

// ---------------------------------------------------------------------------
// Gain control

// x is scaled sample by sample by the running gain, which moves by
// gain * 0.9 + g with g = sqrt(er/ex) times the double 1 - 0.9, not 0.1.
TEST(GainControl, ScalesBySmoothedGainTowardsTheReferenceEnergy)
{
    Random rng(11);
    bool differs_from_tenth = false;
    for (double start : {1.0, 0.0, 2.5, 1e-3}) {
        const std::vector<double> ref = rng.values(40, 8000.0);
        const std::vector<double> x = rng.values(40, 30000.0);
        double ex = 0.0, er = 0.0;
        for (double v : x)
            ex = ex + v * v;
        for (double v : ref)
            er = er + v * v;
        const double g = std::sqrt(er / ex) * (1.0 - 0.9);
        differs_from_tenth |= g != std::sqrt(er / ex) * 0.1;

        double smoothed_gain = start;
        std::vector<double> y = x;
        gain_control(ref.data(), y.data(), 40, &smoothed_gain);
        double gain = start;
        for (size_t j = 0; j < 40; j++) {
            gain = gain * 0.9 + g;
            EXPECT_EQ(y[j], x[j] * gain) << "start " << start << ", j " << j;
        }
        EXPECT_EQ(smoothed_gain, gain) << "start " << start;
    }
    EXPECT_TRUE(differs_from_tenth);
}

// A silent postfiltered subframe stays as it is and drops the running gain
// to 0, so the next subframe's first sample is scaled by its g alone.
TEST(GainControl, SilentSubframeZeroesTheGainAndTheNextStartsFromItsG)
{
    Random rng(12);
    const std::vector<double> ref = rng.values(40, 8000.0);
    std::vector<double> silent(40, 0.0);
    silent[7] = -0.0;
    double smoothed_gain = 0.8;
    gain_control(ref.data(), silent.data(), 40, &smoothed_gain);
    EXPECT_EQ(smoothed_gain, 0.0);
    EXPECT_TRUE(std::signbit(silent[7]));
    for (double v : silent)
        EXPECT_EQ(v, 0.0);

    const std::vector<double> x = rng.values(40, 30000.0);
    double ex = 0.0, er = 0.0;
    for (double v : x)
        ex = ex + v * v;
    for (double v : ref)
        er = er + v * v;
    const double g = std::sqrt(er / ex) * (1.0 - 0.9);
    std::vector<double> y = x;
    gain_control(ref.data(), y.data(), 40, &smoothed_gain);
    EXPECT_EQ(y[0], x[0] * g);
    EXPECT_EQ(y[1], x[1] * (g * 0.9 + g));
}

// A silent reference gives g = 0: the running gain decays by 0.9 a sample.
TEST(GainControl, SilentReferenceDecaysTheGainByPointNinePerSample)
{
    Random rng(13);
    const std::vector<double> ref(40, 0.0);
    const std::vector<double> x = rng.values(40, 30000.0);
    double smoothed_gain = 1.5;
    std::vector<double> y = x;
    gain_control(ref.data(), y.data(), 40, &smoothed_gain);
    double gain = 1.5;
    for (size_t j = 0; j < 40; j++) {
        gain = gain * 0.9;
        EXPECT_EQ(y[j], x[j] * gain) << "j " << j;
    }
    EXPECT_EQ(smoothed_gain, gain);
}

}  // namespace
