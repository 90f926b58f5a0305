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
#include "lsp/lsp_decoder.h"
#include "support.h"
#include "tables/excitation_tables.h"

namespace {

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

// A frame with fixed LSP, codebook and gain fields; the caller picks the lags
// and whether it was lost or failed the parity check.
FrameFields frame_fields(bool lost, bool parity_error, int p1, int p2)
{
    FrameFields f{};
    f.lost = lost;
    f.parity_error = parity_error;
    f.lsp = {0, 0, 0, 0};
    f.subframe[0].lag_index = p1;
    f.subframe[0].codebook_index = 0;  // C1: pulses at 0, 1, 2, 3
    f.subframe[0].signs = 5;           // S1: +1, -1, +1, -1
    f.subframe[0].gain_index = 0;      // GA1 0, GB1 0
    f.subframe[1].lag_index = p2;
    f.subframe[1].codebook_index = 4660;
    f.subframe[1].signs = 9;
    f.subframe[1].gain_index = 0;  // GA2 0, GB2 0
    return f;
}

struct Decoded {
    double synth[FRAME_LEN];
    double lpc[SUBFRAMES * LPC_SET_LEN];
    int lags[SUBFRAMES];
};

// The stage under test with the one in front of it: the LSP decoder gives
// the frame's two LpcSets, from which the excitation is synthesised. Both
// states start reset.
struct Stages {
    LspState lsp;
    ExcitationState excitation;

    Stages() { reset(); }
    void reset()
    {
        lsp_state_reset(lsp);
        excitation_state_reset(excitation);
    }
    Decoded decode(const FrameFields &f)
    {
        Decoded d;
        lsp_frame_coefficients(lsp, f.lsp, f.lost, d.lpc);
        decode_subframes(excitation, f, d.lpc, d.synth, d.lags);
        return d;
    }
};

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
// copy of the excitation state. It shares only the lag decoding, the adaptive
// codebook and the pulse decoding with the code under test, which have tests
// of their own.
struct ReferenceDecoder {
    double excitation[PAST + FRAME_LEN];
    double synthesis_mem[LP_ORDER];
    double gp, gc, factor;
    int32_t last_lag;
    double energy[4];
    uint16_t seed;

    static ReferenceDecoder from_state(const ExcitationState &state)
    {
        ReferenceDecoder r;
        std::memcpy(r.excitation, state.excitation, sizeof r.excitation);
        std::memcpy(r.synthesis_mem, state.synthesis_memory, sizeof r.synthesis_mem);
        r.gp = state.gains.pitch_gain;
        r.gc = state.gains.code_gain;
        r.factor = state.sharpening;
        r.last_lag = state.prev_lag;
        std::memcpy(r.energy, state.gains.energy_history, sizeof r.energy);
        r.seed = state.noise_seed;
        return r;
    }

    void gains(int index, const double *fc, bool lost)
    {
        if (lost) {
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

    // Decodes one frame; a lost frame's pulses are noise draws.
    void frame(const FrameFields &p, const double *lpc, Decoded &out, double *mixed)
    {
        int T = 0, f = 0;
        for (int k = 0; k < 2; k++) {
            const SubframeFields &sub = p.subframe[k];
            const int s = k * SUBFRAME_LEN;
            double *e = excitation + PAST + s;
            const bool decoded = !p.lost && !(k == 0 && p.parity_error);
            if (decoded) {
                decode_pitch_lag(sub.lag_index, 20, 143, s, &T, &f);
                last_lag = T;
            } else {
                T = last_lag;
                f = 0;
                last_lag = last_lag + 1 > 143 ? 143 : last_lag + 1;
            }
            out.lags[k] = T;
            adaptive_excitation(e, T, f, SUBFRAME_LEN);

            int positions = sub.codebook_index, signs = sub.signs;
            if (p.lost) {
                seed = next_seed(seed);
                positions = seed & 0x1FFF;
                seed = next_seed(seed);
                signs = seed & 0xF;
            }
            double fc[SUBFRAME_LEN];
            decode_pulses(signs, positions, fc);
            for (int i = T; i < SUBFRAME_LEN; i++)
                fc[i] = fc[i] + factor * fc[i - T];

            gains(sub.gain_index, fc, p.lost);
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
        Stages stages;
        const double *history = stages.excitation.gains.energy_history;
        const std::array<double, 4> h = {history[0], history[1], history[2], history[3]};
        const Decoded d = stages.decode(frame_fields(false, false, c.p1, 0));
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
        EXPECT_TRUE(same_bits(stages.excitation.excitation + FRAME_AT, expected, SUBFRAME_LEN));

        double synth[SUBFRAME_LEN], mem[LP_ORDER] = {};
        lp_synthesis(d.lpc, expected, synth, mem);
        EXPECT_TRUE(same_bits(d.synth, synth, SUBFRAME_LEN));
    }
}

// Both gains start at zero, so a lost first frame has nothing to extrapolate.
TEST(FirstFrameExcitation, LostFrameRightAfterResetIsSilent)
{
    Stages stages;
    const Decoded d = stages.decode(frame_fields(true, false, P1_LAG_40, 0));
    const double zeros[FRAME_LEN] = {};
    EXPECT_TRUE(same_bits(stages.excitation.excitation + FRAME_AT, zeros, FRAME_LEN));
    EXPECT_TRUE(same_bits(d.synth, zeros, FRAME_LEN));
    EXPECT_EQ(stages.excitation.gains.pitch_gain, 0.0);
    EXPECT_EQ(stages.excitation.gains.code_gain, 0.0);
}

// ---------------------------------------------------------------------------
// Lags: decoded, extrapolated after a parity error or for a lost frame.

struct LagStep {
    bool lost, parity_error;
    int p1, p2;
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
        {"parity error right after reset", {{false, true, P1_LAG_143, 31, 60, 65, 65}}},
        {"lost frame right after reset", {{true, false, P1_LAG_143, 31, 60, 61, 62}}},
        {"decoded 144, then a lost frame",
         {{false, false, P1_LAG_143, 31, 143, 144, 144},
          {true, false, P1_LAG_143, 31, 144, 143, 143}}},
        // The parity-concealed 144 is the base of P2: T_min 134, index 0 gives 133.
        {"decoded 144, then a parity error",
         {{false, false, P1_LAG_143, 31, 143, 144, 144},
          {false, true, P1_LAG_143, 0, 144, 133, 133}}},
        {"lost frame after decoded lags",
         {{false, false, P1_LAG_40, 2, 40, 35, 35}, {true, false, P1_LAG_143, 31, 35, 36, 37},
          {false, false, P1_LAG_39, 2, 39, 34, 34}}},
    };
    for (const LagScenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Stages stages;
        for (size_t n = 0; n < sc.steps.size(); n++) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const LagStep &st = sc.steps[n];
            const Decoded d = stages.decode(frame_fields(st.lost, st.parity_error, st.p1, st.p2));
            EXPECT_EQ(d.lags[0], st.lag1);
            EXPECT_EQ(d.lags[1], st.lag2);
            EXPECT_EQ(stages.excitation.prev_lag, st.prev_lag_after);
        }
    }
}

TEST(SubframeLags, LongRunOfLostFramesGrowsToPitchMaxAndStays)
{
    Stages stages;
    int expected = 60;
    for (int n = 0; n < 50; n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Decoded d = stages.decode(frame_fields(true, false, P1_LAG_40, 0));
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(d.lags[k], expected);
            expected = expected < 143 ? expected + 1 : 143;
        }
        EXPECT_EQ(stages.excitation.prev_lag, expected);
    }
    EXPECT_EQ(expected, 143);
}

// ---------------------------------------------------------------------------
// Codebook indices of a lost frame.

// A lost frame's pulses are the noise source's next four draws: positions
// before signs, the first subframe first; its own codebook fields play no
// part and are left as they were. A pitch gain of 0 stays 0 when
// extrapolated, and the lags of 60 and 61 sharpen nothing, so the excitation
// is the extrapolated code gain times those pulses.
TEST(LostFrameCodebook, PulsesAreNoiseDrawsInOrder)
{
    Stages stages;
    stages.excitation.gains.code_gain = 1000.0;
    stages.excitation.gains.pitch_gain = 0.0;
    uint16_t seed = stages.excitation.noise_seed;
    FrameFields lost = frame_fields(true, false, 77, 13);
    lost.lsp = {1, 100, 17, 9};
    lost.subframe[0] = {77, 8191, 15, 99};
    lost.subframe[1] = {13, 8191, 15, 3};
    const Decoded d = stages.decode(lost);
    for (const SubframeFields &sub : lost.subframe) {
        EXPECT_EQ(sub.codebook_index, 8191) << "the fields were written to";
        EXPECT_EQ(sub.signs, 15) << "the fields were written to";
    }
    ASSERT_EQ(d.lags[0], 60);
    ASSERT_EQ(d.lags[1], 61);

    double gain = 1000.0;
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(::testing::Message() << "subframe " << k);
        seed = next_seed(seed);
        const int positions = seed & 0x1FFF;
        seed = next_seed(seed);
        const int signs = seed & 0xF;
        double pulses[SUBFRAME_LEN], expected[SUBFRAME_LEN];
        decode_pulses(signs, positions, pulses);
        gain = gain * 0.98;
        for (int i = 0; i < SUBFRAME_LEN; i++)
            expected[i] = 0.0 + gain * pulses[i];
        EXPECT_TRUE(same_bits(stages.excitation.excitation + FRAME_AT + k * SUBFRAME_LEN, expected,
                              SUBFRAME_LEN));
    }
    EXPECT_EQ(stages.excitation.noise_seed, seed);

    // A received frame draws nothing, also with a parity error.
    stages.decode(frame_fields(false, true, 77, 13));
    EXPECT_EQ(stages.excitation.noise_seed, seed);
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
        Stages stages;
        FrameFields f = frame_fields(false, false, P1_LAG_40, 2);
        f.subframe[0].gain_index = f.subframe[1].gain_index = c.gain_index;
        stages.decode(f);
        EXPECT_EQ(stages.excitation.gains.pitch_gain, c.gain);
        EXPECT_EQ(stages.excitation.sharpening, c.factor);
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
        Stages stages;
        // A lost frame scales the pitch gain by 0.9 in each subframe, so start
        // from the value that reaches c.gain in the second one.
        stages.excitation.gains.pitch_gain = before_times_0_9(before_times_0_9(c.gain));
        stages.decode(frame_fields(true, false, P1_LAG_40, 0));
        ASSERT_EQ(stages.excitation.gains.pitch_gain, c.gain);
        EXPECT_EQ(stages.excitation.sharpening, c.factor);
    }
}

// ---------------------------------------------------------------------------
// A whole stream: real frames with a parity error and lost frames mixed in,
// checked frame by frame against the reference decoder.

std::vector<FrameFields> stream_fields()
{
    std::vector<FrameFields> frames;
    for (const test_support::CodedFrame &f :
         test_support::coded_frames(test_support::repo_path("samples/en-female-hello.g729a.wav")))
        frames.push_back(unpack_frame(f.data()));
    for (int n : {30, 31, 32, 120, 200})
        frames.at(n).lost = true;
    for (int n : {60, 121, 201})
        frames.at(n).parity_error = true;
    return frames;
}

TEST(DecodeSubframes, MatchesTheReferenceDecoderOverAStream)
{
    const std::vector<FrameFields> frames = stream_fields();
    ASSERT_GT(frames.size(), 300u);
    Stages stages;
    const ExcitationState &state = stages.excitation;
    ReferenceDecoder ref = ReferenceDecoder::from_state(state);
    int short_lags = 0;
    for (size_t n = 0; n < frames.size(); n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        double prev_lsp[LP_ORDER];
        std::memcpy(prev_lsp, stages.lsp.prev_lsp, sizeof prev_lsp);

        const Decoded d = stages.decode(frames[n]);
        Decoded expected;
        double mixed[FRAME_LEN];
        ref.frame(frames[n], d.lpc, expected, mixed);

        // Subframe 1 from the midpoint of the old and new LSPs, subframe 2 from
        // the new ones, which are kept for the next frame.
        double mid[LP_ORDER], lpc[2 * LPC_SET_LEN];
        for (int i = 0; i < LP_ORDER; i++)
            mid[i] = (prev_lsp[i] + stages.lsp.prev_lsp[i]) * 0.5;
        lsp_to_lpc(mid, lpc);
        lsp_to_lpc(stages.lsp.prev_lsp, lpc + LPC_SET_LEN);
        ASSERT_TRUE(same_bits(d.lpc, lpc, 2 * LPC_SET_LEN));

        ASSERT_EQ(d.lags[0], expected.lags[0]);
        ASSERT_EQ(d.lags[1], expected.lags[1]);
        ASSERT_TRUE(same_bits(d.synth, expected.synth, FRAME_LEN));
        ASSERT_TRUE(same_bits(state.excitation, ref.excitation, PAST));
        ASSERT_TRUE(same_bits(state.synthesis_memory, ref.synthesis_mem, LP_ORDER));
        ASSERT_TRUE(same_bits(state.gains.energy_history, ref.energy, 4));
        ASSERT_EQ(bits_of(state.gains.pitch_gain), bits_of(ref.gp));
        ASSERT_EQ(bits_of(state.gains.code_gain), bits_of(ref.gc));
        ASSERT_EQ(bits_of(state.sharpening), bits_of(ref.factor));
        ASSERT_EQ(state.prev_lag, ref.last_lag);
        ASSERT_EQ(state.noise_seed, ref.seed);
        short_lags += (d.lags[0] < 40) + (d.lags[1] < 40);
    }
    // The stream must exercise the pitch sharpening, not only long lags.
    EXPECT_GT(short_lags, 20);
}

TEST(DecodeSubframes, HistoryEndsWithTheFrameExcitationAndMemoryWithItsLastSamples)
{
    const std::vector<FrameFields> frames = stream_fields();
    Stages stages;
    const ExcitationState &state = stages.excitation;
    ReferenceDecoder ref = ReferenceDecoder::from_state(state);
    for (size_t n = 0; n < 40; n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        double old_past[PAST];
        std::memcpy(old_past, state.excitation, sizeof old_past);

        const Decoded d = stages.decode(frames[n]);
        Decoded expected;
        double mixed[FRAME_LEN];
        ref.frame(frames[n], d.lpc, expected, mixed);

        // Positions 0..73 are the older past moved down by 80, 74..153 the
        // frame's final mixed excitation.
        EXPECT_TRUE(same_bits(state.excitation, old_past + FRAME_LEN, FRAME_AT));
        EXPECT_TRUE(same_bits(state.excitation + FRAME_AT, mixed, FRAME_LEN));
        EXPECT_TRUE(same_bits(state.synthesis_memory, d.synth + FRAME_LEN - LP_ORDER, LP_ORDER));
    }
}

// ---------------------------------------------------------------------------
// Reset: every stream starts from the same excitation state.

// Compares two excitation states field by field, bit for bit.
::testing::AssertionResult same_state(const ExcitationState &a, const ExcitationState &b)
{
    if (!same_bits(a.excitation, b.excitation, PAST + FRAME_LEN))
        return ::testing::AssertionFailure() << "excitation differs";
    if (!same_bits(a.synthesis_memory, b.synthesis_memory, LP_ORDER))
        return ::testing::AssertionFailure() << "synthesis memory differs";
    if (!same_bits(a.gains.energy_history, b.gains.energy_history, 4))
        return ::testing::AssertionFailure() << "energy history differs";
    if (bits_of(a.sharpening) != bits_of(b.sharpening) ||
        bits_of(a.gains.pitch_gain) != bits_of(b.gains.pitch_gain) ||
        bits_of(a.gains.code_gain) != bits_of(b.gains.code_gain))
        return ::testing::AssertionFailure() << "sharpening or gains differ";
    if (a.prev_lag != b.prev_lag || a.noise_seed != b.noise_seed)
        return ::testing::AssertionFailure() << "lag or noise seed differs";
    return ::testing::AssertionSuccess();
}

// The starting state: no past excitation or synthesis, sharpening 0.2, lag
// 60, the noise seed 21845, zero gains and -14 dB of past energy.
TEST(ExcitationStateReset, SetsEveryPartToItsStartingValue)
{
    Stages stages;
    for (const FrameFields &f : stream_fields())
        stages.decode(f);
    ExcitationState &state = stages.excitation;
    excitation_state_reset(state);
    const double zeros[PAST + FRAME_LEN] = {};
    EXPECT_TRUE(same_bits(state.excitation, zeros, PAST + FRAME_LEN));
    EXPECT_TRUE(same_bits(state.synthesis_memory, zeros, LP_ORDER));
    EXPECT_EQ(state.sharpening, 0.2);
    EXPECT_EQ(state.prev_lag, 60);
    EXPECT_EQ(state.noise_seed, 21845);
    EXPECT_EQ(state.gains.pitch_gain, 0.0);
    EXPECT_EQ(state.gains.code_gain, 0.0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(state.gains.energy_history[i], -14.0) << "element " << i;
}

// The frame that makes the excitation grow without bound: the largest pitch
// gain (GA 0, GB 5) on the shortest lag (P1 0 with P0 1 for the parity, P2 0)
// in both subframes.
FrameFields growing_frame()
{
    FrameFields f{};
    f.lsp = {0, 20, 0, 0};
    f.subframe[0] = {0, 0, 15, 5};
    f.subframe[1] = {0, 0, 15, 5};
    return f;
}

// After a stream that has driven the excitation to infinities and NaN, with
// lost frames on top, a reset decodes a stream exactly as fresh states do.
TEST(ExcitationStateReset, AfterAnOverflowingStreamDecodesAsFresh)
{
    Stages used;
    FrameFields growing = growing_frame();
    bool overflowed = false;
    for (int n = 0; n < 2000; n++) {
        growing.lost = n % 50 == 49;
        const Decoded d = used.decode(growing);
        for (double v : d.synth)
            overflowed |= !std::isfinite(v);
    }
    ASSERT_TRUE(overflowed);
    bool excitation_overflowed = false;
    for (double v : used.excitation.excitation)
        excitation_overflowed |= !std::isfinite(v);
    ASSERT_TRUE(excitation_overflowed);

    used.reset();
    Stages fresh;
    ASSERT_TRUE(same_state(used.excitation, fresh.excitation));
    const std::vector<FrameFields> frames = stream_fields();
    for (size_t n = 0; n < frames.size(); n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Decoded a = used.decode(frames[n]);
        const Decoded b = fresh.decode(frames[n]);
        ASSERT_TRUE(same_bits(a.synth, b.synth, FRAME_LEN));
        ASSERT_TRUE(same_state(used.excitation, fresh.excitation));
    }
}

}  // namespace
