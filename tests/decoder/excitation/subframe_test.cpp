#include "excitation/subframe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream.h"
#include "codec.h"
#include "excitation/fixed_codebook.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"
#include "libm.h"
#include "lsp/lp_filters.h"
#include "support.h"
#include "tables/excitation_tables.h"

namespace {

using Params = std::array<int32_t, FRAME_PARAMS_LEN>;

constexpr int PAST = EXCITATION_HISTORY;  // 154 past excitation samples
constexpr int FRAME_AT = PAST - FRAME_LEN;  // where a frame's excitation lands after the shift

// P1 indices of whole-sample first-subframe lags (3T - 58 for T = 20..85, T + 112 above).
constexpr int P1_LAG_19_PLUS_THIRD = 0;
constexpr int P1_LAG_20_PLUS_THIRD = 3;
constexpr int P1_LAG_39 = 59;
constexpr int P1_LAG_40 = 62;
constexpr int P1_LAG_143 = 255;

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Element-by-element bit comparison, naming the first element that differs.
::testing::AssertionResult same_bits(const double *actual, const double *expected, int n)
{
    for (int i = 0; i < n; i++)
        if (bits_of(actual[i]) != bits_of(expected[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << std::hexfloat << actual[i] << " instead of "
                   << expected[i];
    return ::testing::AssertionSuccess();
}

// A good frame with fixed LSP, codebook and gain fields; the caller picks the lags.
Params frame_params(int bad, int parity, int p1, int p2)
{
    Params p{};
    p[0] = bad;
    p[1] = 0;
    p[2] = 0;
    p[3] = p1;
    p[4] = parity;
    p[5] = 0;     // C1: pulses at 0, 1, 2, 3
    p[6] = 5;     // S1: +1, -1, +1, -1
    p[7] = 0;     // GA1 0, GB1 0
    p[8] = p2;
    p[9] = 4660;  // C2
    p[10] = 9;    // S2
    p[11] = 0;    // GA2 0, GB2 0
    return p;
}

struct Decoded {
    double synth[FRAME_LEN];
    double lpc[2 * LPC_SET_LEN];
    int lags[2];
};

Decoded decode(Params &p)
{
    Decoded d;
    decode_subframes(p.data(), d.synth, d.lpc, d.lags);
    return d;
}

// y = x through 1/A(z), with the ten past outputs in mem (oldest first).
void lp_synthesis(const double *a, const double *x, double *y, double *mem)
{
    double h[LP_ORDER + SUBFRAME_LEN];
    for (int i = 0; i < LP_ORDER; i++)
        h[i] = mem[i];
    for (int i = 0; i < SUBFRAME_LEN; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s - a[k] * h[LP_ORDER + i - k];
        h[LP_ORDER + i] = s;
        y[i] = s;
    }
    for (int i = 0; i < LP_ORDER; i++)
        mem[i] = h[SUBFRAME_LEN + i];
}

uint16_t next_seed(uint16_t seed)
{
    return static_cast<uint16_t>((uint32_t{seed} * 31821u + 13849u) & 0xFFFFu);
}

// The subframe decoder written out step by step, independently, on a
// copy of the module state. It shares only the lag decoding, the adaptive
// codebook and the pulse decoding with the code under test, which have tests
// of their own.
struct ReferenceDecoder {
    double excitation[PAST + FRAME_LEN];
    double synthesis_mem[LP_ORDER];
    double gp, gc, factor;
    int32_t last_lag;
    double energy[4];
    uint16_t seed;

    static ReferenceDecoder from_module_state()
    {
        ReferenceDecoder r;
        std::memcpy(r.excitation, excitation_buffer, sizeof r.excitation);
        std::memcpy(r.synthesis_mem, synthesis_memory, sizeof r.synthesis_mem);
        r.gp = pitch_gain;
        r.gc = code_gain;
        r.factor = sharpening_factor;
        r.last_lag = prev_lag;
        std::memcpy(r.energy, energy_history, sizeof r.energy);
        r.seed = noise_seed;
        return r;
    }

    void gains(int index, const double *fc, int bad)
    {
        if (bad != 0) {
            gp = gp * 0.9;
            if (gp > 0.9)
                gp = 0.9;
            gc = gc * 0.98;
            double v = (0.0 + energy[0] + energy[1] + energy[2] + energy[3]) * 0.25 - 4.0;
            if (v < -14.0)
                v = -14.0;
            energy[3] = energy[2];
            energy[2] = energy[1];
            energy[1] = energy[0];
            energy[0] = v;
            return;
        }
        const int ra = gain_map_a[index >> 4];
        const int rb = gain_map_b[index & 15];
        gp = gain_codebook_a[ra][0] + gain_codebook_b[rb][0];
        double e = 0.01;
        for (int i = 0; i < SUBFRAME_LEN; i++)
            e = e + fc[i] * fc[i];
        double x = 36 - 10 * decoder_log10(e / 40);
        x = x + energy[0] * 0.68;
        x = x + energy[1] * 0.58;
        x = x + energy[2] * 0.34;
        x = x + energy[3] * 0.19;
        const double predicted = decoder_exp10(0.05 * x);
        const double gamma = gain_codebook_a[ra][1] + gain_codebook_b[rb][1];
        gc = gamma * predicted;
        energy[3] = energy[2];
        energy[2] = energy[1];
        energy[1] = energy[0];
        energy[0] = 20 * decoder_log10(gamma);
    }

    // Decodes one frame; p is updated with the noise draws of a bad frame.
    void frame(Params &p, const double *lpc, Decoded &out, double *mixed)
    {
        const int bad = p[0];
        int T = 0, f = 0;
        for (int k = 0; k < 2; k++) {
            const int s = k * SUBFRAME_LEN;
            double *e = excitation + PAST + s;
            const bool decoded = k == 0 ? bad + p[4] == 0 : bad == 0;
            if (decoded) {
                decode_pitch_lag(p[k == 0 ? 3 : 8], 20, 143, s, &T, &f);
                last_lag = T;
            } else {
                T = last_lag;
                f = 0;
                last_lag = last_lag + 1 > 143 ? 143 : last_lag + 1;
            }
            out.lags[k] = T;
            adaptive_excitation(e, T, f, SUBFRAME_LEN);

            const int c_at = k == 0 ? 5 : 9;
            if (bad != 0) {
                seed = next_seed(seed);
                p[c_at] = seed & 0x1FFF;
                seed = next_seed(seed);
                p[c_at + 1] = seed & 0xF;
            }
            double fc[SUBFRAME_LEN];
            decode_pulses(p[c_at + 1], p[c_at], fc);
            for (int i = T; i < SUBFRAME_LEN; i++)
                fc[i] = fc[i] + factor * fc[i - T];

            gains(p[k == 0 ? 7 : 11], fc, bad);
            factor = gp > 0.7945 ? 0.7945 : gp < 0.2 ? 0.2 : gp;

            for (int i = 0; i < SUBFRAME_LEN; i++)
                e[i] = gp * e[i] + gc * fc[i];
            lp_synthesis(lpc + k * LPC_SET_LEN, e, out.synth + s, synthesis_mem);
        }
        std::memcpy(mixed, excitation + PAST, FRAME_LEN * sizeof(double));
        for (int i = 0; i < PAST; i++)
            excitation[i] = excitation[i + FRAME_LEN];
    }
};

// ---------------------------------------------------------------------------
// First frame after init: the adaptive vector is all zero, so the first
// subframe's excitation is the code gain times the sharpened pulses.

struct Pulse {
    int position;
    double value;
};

struct FirstFrameCase {
    const char *name;
    int p1;
    int lag;
    std::vector<Pulse> sharpened;  // every non-zero element of fc after sharpening by 0.2
};

TEST(FirstFrameExcitation, ExcitationIsCodeGainTimesPulsesSharpenedBy0_2)
{
    // C1 = 0 and S1 = 5 put +1, -1, +1, -1 at positions 0 to 3.
    const FirstFrameCase cases[] = {
        {"T 19 sharpens twice: 38 and 39 feed on the already sharpened 19 and 20",
         P1_LAG_19_PLUS_THIRD, 19,
         {{0, 1.0}, {1, -1.0}, {2, 1.0}, {3, -1.0},
          {19, 0.0 + 0.2 * 1.0}, {20, 0.0 + 0.2 * -1.0}, {21, 0.0 + 0.2 * 1.0},
          {22, 0.0 + 0.2 * -1.0},
          {38, 0.0 + 0.2 * (0.0 + 0.2 * 1.0)}, {39, 0.0 + 0.2 * (0.0 + 0.2 * -1.0)}}},
        {"T 20 sharpens once", P1_LAG_20_PLUS_THIRD, 20,
         {{0, 1.0}, {1, -1.0}, {2, 1.0}, {3, -1.0},
          {20, 0.0 + 0.2 * 1.0}, {21, 0.0 + 0.2 * -1.0}, {22, 0.0 + 0.2 * 1.0},
          {23, 0.0 + 0.2 * -1.0}}},
        {"T 39 reaches only the last sample", P1_LAG_39, 39,
         {{0, 1.0}, {1, -1.0}, {2, 1.0}, {3, -1.0}, {39, 0.0 + 0.2 * 1.0}}},
        {"T 40 leaves the pulses alone", P1_LAG_40, 40,
         {{0, 1.0}, {1, -1.0}, {2, 1.0}, {3, -1.0}}},
        {"T 143 leaves the pulses alone", P1_LAG_143, 143,
         {{0, 1.0}, {1, -1.0}, {2, 1.0}, {3, -1.0}}},
    };
    for (const FirstFrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        core_decoder_init();
        const std::array<double, 4> h = {energy_history[0], energy_history[1],
                                         energy_history[2], energy_history[3]};
        Params p = frame_params(0, 0, c.p1, 0);
        const Decoded d = decode(p);
        EXPECT_EQ(d.lags[0], c.lag);

        double fc[SUBFRAME_LEN] = {};
        for (const Pulse &pulse : c.sharpened)
            fc[pulse.position] = pulse.value;

        // Gain index 0 selects codebook rows 5 and 2.
        const double gp = 0.197901 + 0.313871;
        double energy = 0.01;
        for (double v : fc)
            energy = energy + v * v;
        const double x = 36 - 10 * decoder_log10(energy / 40) + h[0] * 0.68 + h[1] * 0.58 +
                         h[2] * 0.34 + h[3] * 0.19;
        const double gc = (1.214512 + 0.072357) * decoder_exp10(0.05 * x);

        double expected[SUBFRAME_LEN];
        for (int i = 0; i < SUBFRAME_LEN; i++)
            expected[i] = gp * 0.0 + gc * fc[i];
        // After the frame the first subframe's excitation sits at FRAME_AT.
        EXPECT_TRUE(same_bits(excitation_buffer + FRAME_AT, expected, SUBFRAME_LEN));

        double synth[SUBFRAME_LEN], mem[LP_ORDER] = {};
        lp_synthesis(d.lpc, expected, synth, mem);
        EXPECT_TRUE(same_bits(d.synth, synth, SUBFRAME_LEN));
    }
}

// Both gains start at zero, so a lost first frame has nothing to extrapolate.
TEST(FirstFrameExcitation, BadFrameRightAfterInitIsSilent)
{
    core_decoder_init();
    Params p = frame_params(1, 0, P1_LAG_40, 0);
    const Decoded d = decode(p);
    const double zeros[FRAME_LEN] = {};
    EXPECT_TRUE(same_bits(excitation_buffer + FRAME_AT, zeros, FRAME_LEN));
    EXPECT_TRUE(same_bits(d.synth, zeros, FRAME_LEN));
    EXPECT_EQ(pitch_gain, 0.0);
    EXPECT_EQ(code_gain, 0.0);
}

// ---------------------------------------------------------------------------
// Lags: decoded, extrapolated after a parity error or for a bad frame.

struct LagStep {
    int bad, parity, p1, p2;
    int lag1, lag2, prev_lag_after;
};

struct LagScenario {
    const char *name;
    std::vector<LagStep> steps;
};

TEST(SubframeLags, FollowDecodingAndConcealment)
{
    const LagScenario scenarios[] = {
        // P1 255 would give 143; P2 31 relative to 60 gives 55 + 10 = 65
        // (66 relative to 61, 144 relative to 143).
        {"parity error right after init", {{0, 1, P1_LAG_143, 31, 60, 65, 65}}},
        {"bad frame right after init", {{1, 0, P1_LAG_143, 31, 60, 61, 62}}},
        {"decoded 144, then a bad frame",
         {{0, 0, P1_LAG_143, 31, 143, 144, 144}, {1, 0, P1_LAG_143, 31, 144, 143, 143}}},
        // The parity-concealed 144 is the base of P2: T_min 134, index 0 gives 133.
        {"decoded 144, then a parity error",
         {{0, 0, P1_LAG_143, 31, 143, 144, 144}, {0, 1, P1_LAG_143, 0, 144, 133, 133}}},
        {"bad frame after decoded lags",
         {{0, 0, P1_LAG_40, 2, 40, 35, 35}, {1, 0, P1_LAG_143, 31, 35, 36, 37},
          {0, 0, P1_LAG_39, 2, 39, 34, 34}}},
    };
    for (const LagScenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        core_decoder_init();
        for (size_t n = 0; n < sc.steps.size(); n++) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const LagStep &st = sc.steps[n];
            Params p = frame_params(st.bad, st.parity, st.p1, st.p2);
            const Decoded d = decode(p);
            EXPECT_EQ(d.lags[0], st.lag1);
            EXPECT_EQ(d.lags[1], st.lag2);
            EXPECT_EQ(prev_lag, st.prev_lag_after);
        }
    }
}

TEST(SubframeLags, LongRunOfBadFramesGrowsToPitchMaxAndStays)
{
    core_decoder_init();
    int expected = 60;
    for (int n = 0; n < 50; n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        Params p = frame_params(1, 0, P1_LAG_40, 0);
        const Decoded d = decode(p);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(d.lags[k], expected);
            expected = expected < 143 ? expected + 1 : 143;
        }
        EXPECT_EQ(prev_lag, expected);
    }
    EXPECT_EQ(expected, 143);
}

// ---------------------------------------------------------------------------
// Codebook indices of a bad frame.

TEST(BadFrameCodebook, ReplacesCodebookIndicesByNoiseDrawsInOrder)
{
    core_decoder_init();
    uint16_t seed = noise_seed;
    Params p = frame_params(1, 0, 77, 13);
    p[1] = 201;
    p[2] = 777;
    p[5] = 8191;
    p[6] = 15;
    p[7] = 99;
    p[9] = 8191;
    p[10] = 15;
    p[11] = 3;
    const Params before = p;
    decode(p);

    // Positions first, then signs, first subframe first.
    const int fields[4] = {5, 6, 9, 10};
    const int masks[4] = {0x1FFF, 0xF, 0x1FFF, 0xF};
    for (int i = 0; i < 4; i++) {
        seed = next_seed(seed);
        EXPECT_EQ(p[fields[i]], seed & masks[i]) << "element " << fields[i];
    }
    EXPECT_EQ(noise_seed, seed);
    for (int i : {0, 1, 2, 3, 4, 7, 8, 11})
        EXPECT_EQ(p[i], before[i]) << "element " << i;

    // A good frame draws nothing and leaves the record as it was.
    Params good = frame_params(0, 1, 77, 13);
    const Params good_before = good;
    decode(good);
    EXPECT_EQ(noise_seed, seed);
    EXPECT_EQ(good, good_before);
}

// ---------------------------------------------------------------------------
// Sharpening factor: the pitch gain limited to 0.2..0.7945.

struct FactorCase {
    const char *name;
    int gain_index;
    double gain, factor;
};

TEST(SharpeningFactor, IsThePitchGainLimitedTo0_2Through0_7945)
{
    const FactorCase cases[] = {
        {"largest gain, rows 5 and 15", 5, 0.197901 + 1.158039, 0.7945},
        {"between the bounds, rows 5 and 2", 0, 0.197901 + 0.313871, 0.197901 + 0.313871},
        {"smallest gain, rows 0 and 0", (5 << 4) | 4, 0.00001 + 0.050466, 0.2},
    };
    for (const FactorCase &c : cases) {
        SCOPED_TRACE(c.name);
        core_decoder_init();
        Params p = frame_params(0, 0, P1_LAG_40, 2);
        p[7] = p[11] = c.gain_index;
        decode(p);
        EXPECT_EQ(pitch_gain, c.gain);
        EXPECT_EQ(sharpening_factor, c.factor);
    }
}

// The double g with g * 0.9 == target; one exists for the targets used here,
// since 0.9 g steps more finely than the doubles near the target.
double before_times_0_9(double target)
{
    double g = target / 0.9;
    for (int step = 0; step < 8 && g * 0.9 != target; step++)
        g = std::nextafter(g, g * 0.9 < target ? 2.0 : 0.0);
    return g;
}

TEST(SharpeningFactor, BoundsAreStrict)
{
    const double hi = 0.7945, lo = 0.2;
    struct {
        double gain, factor;
    } cases[] = {
        {hi, hi},
        {std::nextafter(hi, 1.0), hi},
        {std::nextafter(hi, 0.0), std::nextafter(hi, 0.0)},
        {lo, lo},
        {std::nextafter(lo, 1.0), std::nextafter(lo, 1.0)},
        {std::nextafter(lo, 0.0), lo},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << "pitch gain " << c.gain);
        core_decoder_init();
        // A bad frame scales the pitch gain by 0.9 in each subframe, so start
        // from the value that reaches c.gain in the second one.
        pitch_gain = before_times_0_9(before_times_0_9(c.gain));
        Params p = frame_params(1, 0, P1_LAG_40, 0);
        decode(p);
        ASSERT_EQ(pitch_gain, c.gain);
        EXPECT_EQ(sharpening_factor, c.factor);
    }
}

// ---------------------------------------------------------------------------
// A whole stream: real frames with a parity error and bad frames mixed in,
// checked frame by frame against the reference decoder.

std::vector<Params> stream_params()
{
    std::vector<Params> frames;
    for (const test_support::CodedFrame &f :
         test_support::coded_frames(test_support::repo_path("samples/en-female-hello.g729a.wav"))) {
        Params p{};
        unpack_frame(f.data(), p.data() + 1);
        p[4] = pitch_parity_error(p[3], p[4]);
        frames.push_back(p);
    }
    for (int n : {30, 31, 32, 120, 200})
        frames.at(n)[0] = 1;
    for (int n : {60, 121, 201})
        frames.at(n)[4] = 1;
    return frames;
}

TEST(DecodeSubframes, MatchesTheReferenceDecoderOverAStream)
{
    const std::vector<Params> frames = stream_params();
    ASSERT_GT(frames.size(), 300u);
    core_decoder_init();
    ReferenceDecoder ref = ReferenceDecoder::from_module_state();
    int short_lags = 0;
    for (size_t n = 0; n < frames.size(); n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        double prev_lsp[LP_ORDER];
        std::memcpy(prev_lsp, prev_frame_lsp, sizeof prev_lsp);

        Params p = frames[n];
        const Decoded d = decode(p);
        Params q = frames[n];
        Decoded expected;
        double mixed[FRAME_LEN];
        ref.frame(q, d.lpc, expected, mixed);

        // Subframe 1 from the midpoint of the old and new LSPs, subframe 2 from
        // the new ones, which are kept for the next frame.
        double mid[LP_ORDER], lpc[2 * LPC_SET_LEN];
        for (int i = 0; i < LP_ORDER; i++)
            mid[i] = (prev_lsp[i] + prev_frame_lsp[i]) * 0.5;
        lsp_to_lpc(mid, lpc);
        lsp_to_lpc(prev_frame_lsp, lpc + LPC_SET_LEN);
        ASSERT_TRUE(same_bits(d.lpc, lpc, 2 * LPC_SET_LEN));

        ASSERT_EQ(d.lags[0], expected.lags[0]);
        ASSERT_EQ(d.lags[1], expected.lags[1]);
        ASSERT_EQ(p, q);
        ASSERT_TRUE(same_bits(d.synth, expected.synth, FRAME_LEN));
        ASSERT_TRUE(same_bits(excitation_buffer, ref.excitation, PAST));
        ASSERT_TRUE(same_bits(synthesis_memory, ref.synthesis_mem, LP_ORDER));
        ASSERT_TRUE(same_bits(energy_history, ref.energy, 4));
        ASSERT_EQ(bits_of(pitch_gain), bits_of(ref.gp));
        ASSERT_EQ(bits_of(code_gain), bits_of(ref.gc));
        ASSERT_EQ(bits_of(sharpening_factor), bits_of(ref.factor));
        ASSERT_EQ(prev_lag, ref.last_lag);
        ASSERT_EQ(noise_seed, ref.seed);
        short_lags += (d.lags[0] < 40) + (d.lags[1] < 40);
    }
    // The stream must exercise the pitch sharpening, not only long lags.
    EXPECT_GT(short_lags, 20);
}

TEST(DecodeSubframes, HistoryEndsWithTheFrameExcitationAndMemoryWithItsLastSamples)
{
    const std::vector<Params> frames = stream_params();
    core_decoder_init();
    ReferenceDecoder ref = ReferenceDecoder::from_module_state();
    for (size_t n = 0; n < 40; n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        double old_past[PAST];
        std::memcpy(old_past, excitation_buffer, sizeof old_past);

        Params p = frames[n];
        const Decoded d = decode(p);
        Params q = frames[n];
        Decoded expected;
        double mixed[FRAME_LEN];
        ref.frame(q, d.lpc, expected, mixed);

        // Positions 0..73 are the older past moved down by 80, 74..153 the
        // frame's final mixed excitation.
        EXPECT_TRUE(same_bits(excitation_buffer, old_past + FRAME_LEN, FRAME_AT));
        EXPECT_TRUE(same_bits(excitation_buffer + FRAME_AT, mixed, FRAME_LEN));
        EXPECT_TRUE(same_bits(synthesis_memory, d.synth + FRAME_LEN - LP_ORDER, LP_ORDER));
    }
}

}  // namespace
