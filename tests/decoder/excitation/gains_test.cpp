#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "codec.h"
#include "decoder_state.h"
#include "excitation/gains.h"
#include "excitation/subframe.h"
#include "libm.h"
#include "tables/excitation_tables.h"

namespace {

using History = std::array<double, 4>;

TEST(GainTables, HoldTheQuantiserValues)
{
    const double codebook_a[8][2] = {
        {0.00001, 0.185084},  {0.094719, 0.296035}, {0.111779, 0.613122}, {0.003516, 0.65978},
        {0.117258, 1.134277}, {0.197901, 1.214512}, {0.021772, 1.801288}, {0.163457, 3.3157},
    };
    const double codebook_b[16][2] = {
        {0.050466, 0.244769}, {0.121711, 0.00001},  {0.313871, 0.072357}, {0.375977, 0.292399},
        {0.49387, 0.59341},   {0.556641, 0.064087}, {0.645363, 0.362118}, {0.706138, 0.14611},
        {0.809357, 0.397579}, {0.866379, 0.199087}, {0.923602, 0.599938}, {0.925376, 1.742757},
        {0.942028, 0.029027}, {0.983459, 0.414166}, {1.055892, 0.227186}, {1.158039, 0.724592},
    };
    const int map_a[8] = {5, 1, 7, 4, 2, 0, 6, 3};
    const int map_b[16] = {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8};
    const double predictor[4] = {0.68, 0.58, 0.34, 0.19};

    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 2; c++)
            EXPECT_EQ(gain_codebook_a[r][c], codebook_a[r][c]) << "row " << r << ", column " << c;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 2; c++)
            EXPECT_EQ(gain_codebook_b[r][c], codebook_b[r][c]) << "row " << r << ", column " << c;
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(gain_map_a[i], map_a[i]) << "GA " << i;
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(gain_map_b[i], map_b[i]) << "GB " << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(energy_predictor[i], predictor[i]) << "coefficient " << i;
}

// The predicted code gain, evaluated term by term in the defined order.
double reference_prediction(const History &h, const double *code, int length)
{
    double energy = 0.01;
    for (int i = 0; i < length; i++)
        energy = energy + code[i] * code[i];
    double x = 36 - 10 * decoder_log10(energy / length);
    x = x + h[0] * 0.68;
    x = x + h[1] * 0.58;
    x = x + h[2] * 0.34;
    x = x + h[3] * 0.19;
    return decoder_exp10(0.05 * x);
}

std::array<double, SUBFRAME_LEN> four_pulses()
{
    std::array<double, SUBFRAME_LEN> code{};
    code[10] = 1.0;
    code[26] = 1.0;
    code[12] = -1.0;
    code[18] = 1.0;
    return code;
}

// A vector of irregular values; with this seed summing its energy in another
// order changes the predicted gain in its last bits.
std::array<double, SUBFRAME_LEN> irregular_code()
{
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> dist(-1.6, 1.6);
    std::array<double, SUBFRAME_LEN> code;
    for (double &v : code)
        v = dist(gen);
    return code;
}

const History kStartHistory = {-14.0, -14.0, -14.0, -14.0};

// Every entry of the table the history takes its newest value from is what
// energy_history_update stores for that gamma: all 128 of them.
TEST(GammaDecibels, EveryEntryIsTheDecibelsTheHistoryStores)
{
    for (int ra = 0; ra < GAIN_ROWS_A; ra++)
        for (int rb = 0; rb < GAIN_ROWS_B; rb++) {
            double history[4] = {};
            energy_history_update(history, gain_codebook_a[ra][1] + gain_codebook_b[rb][1]);
            const double entry = gamma_decibels(ra, rb);
            EXPECT_EQ(std::memcmp(&entry, &history[0], sizeof entry), 0)
                << "rows " << ra << ", " << rb << ": " << entry << " against " << history[0];
        }
}

TEST(PredictCodeGain, StartupHistoryExamples)
{
    const std::array<double, SUBFRAME_LEN> pulses = four_pulses();
    const std::array<double, SUBFRAME_LEN> silence{};
    double predicted = 0.0;

    predict_code_gain(kStartHistory.data(), pulses.data(), SUBFRAME_LEN, &predicted);
    EXPECT_EQ(predicted, reference_prediction(kStartHistory, pulses.data(), SUBFRAME_LEN));
    EXPECT_NEAR(predicted, 11.1, 0.05);

    // E is 0.01 for an all-zero vector, so the logarithm stays finite.
    predict_code_gain(kStartHistory.data(), silence.data(), SUBFRAME_LEN, &predicted);
    EXPECT_EQ(predicted, reference_prediction(kStartHistory, silence.data(), SUBFRAME_LEN));
    EXPECT_NEAR(predicted, 223.0, 0.5);
}

// Distinct history values show that coefficient i weights element i of the
// history passed in.
TEST(PredictCodeGain, WeightsEachHistoryElementByItsCoefficient)
{
    const History histories[] = {
        {-3.5, 1.25, -8.0, 6.0},
        {6.0, -8.0, 1.25, -3.5},
        {-14.7, 2.0, -14.0, 9.75},
    };
    const std::array<double, SUBFRAME_LEN> code = irregular_code();
    for (const History &h : histories) {
        double predicted = 0.0;
        predict_code_gain(h.data(), code.data(), SUBFRAME_LEN, &predicted);
        EXPECT_EQ(predicted, reference_prediction(h, code.data(), SUBFRAME_LEN))
            << "history " << h[0] << ", " << h[1] << ", " << h[2] << ", " << h[3];
    }
}

struct GainIndexCase {
    int index;
    double pitch_a, pitch_b;  // column 0 of the two selected rows
    double gamma_a, gamma_b;  // column 1 of the two selected rows
};

TEST(DecodeGains, GoodFrameIndexExamples)
{
    const GainIndexCase cases[] = {
        {0, 0.197901, 0.313871, 1.214512, 0.072357},    // rows 5 and 2
        {5, 0.197901, 1.158039, 1.214512, 0.724592},    // rows 5 and 15, largest pitch gain
        {86, 0.00001, 0.121711, 0.185084, 0.00001},     // rows 0 and 1, smallest gamma
        {127, 0.003516, 0.809357, 0.65978, 0.397579},   // rows 3 and 8
    };
    const History history = {-3.5, 1.25, -8.0, 6.0};
    const std::array<double, SUBFRAME_LEN> code = irregular_code();
    for (const GainIndexCase &c : cases) {
        GainState state;
        gain_state_reset(state);
        std::copy(history.begin(), history.end(), state.energy_history);
        state.pitch_gain = state.code_gain = 7.0;  // the previous gains play no part
        decode_gains(state, c.index, code.data(), SUBFRAME_LEN, false);

        const double gamma = c.gamma_a + c.gamma_b;
        EXPECT_EQ(state.pitch_gain, c.pitch_a + c.pitch_b) << "index " << c.index;
        EXPECT_EQ(state.code_gain, gamma * reference_prediction(history, code.data(), SUBFRAME_LEN))
            << "index " << c.index;
        EXPECT_EQ(state.energy_history[0], 20 * decoder_log10(gamma)) << "index " << c.index;
        EXPECT_EQ(state.energy_history[1], -3.5) << "index " << c.index;
        EXPECT_EQ(state.energy_history[2], 1.25) << "index " << c.index;
        EXPECT_EQ(state.energy_history[3], -8.0) << "index " << c.index;
    }
}

// A reset state holds -14 dB four times and both gains at 0; the first
// subframe predicts from that history.
TEST(DecodeGains, FirstSubframeUsesStartupHistory)
{
    GainState state;
    gain_state_reset(state);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(state.energy_history[i], -14.0) << "element " << i;
    EXPECT_EQ(state.pitch_gain, 0.0);
    EXPECT_EQ(state.code_gain, 0.0);

    const std::array<double, SUBFRAME_LEN> pulses = four_pulses();
    decode_gains(state, 0, pulses.data(), SUBFRAME_LEN, false);
    const double gamma = 1.214512 + 0.072357;
    const double predicted = reference_prediction(kStartHistory, pulses.data(), SUBFRAME_LEN);
    EXPECT_EQ(state.code_gain, gamma * predicted);
    EXPECT_NEAR(predicted, 11.1, 0.05);
}

// The -14 floor belongs to the lost-frame update only.
TEST(DecodeGains, GoodFrameMayStoreBelowMinus14)
{
    GainState state;
    gain_state_reset(state);
    const std::array<double, SUBFRAME_LEN> pulses = four_pulses();
    decode_gains(state, 86, pulses.data(), SUBFRAME_LEN, false);
    EXPECT_EQ(state.energy_history[0], 20 * decoder_log10(0.185084 + 0.00001));
    EXPECT_LT(state.energy_history[0], -14.0);
    EXPECT_NEAR(state.energy_history[0], -14.7, 0.05);

    decode_gains(state, 86, pulses.data(), SUBFRAME_LEN, true);
    EXPECT_EQ(state.energy_history[0], -14.0);
    EXPECT_LT(state.energy_history[1], -14.0);
}

struct BadFrameCase {
    double previous_pitch;
    double pitch;
};

TEST(DecodeGains, BadFrameExtrapolatesFromPreviousGains)
{
    const BadFrameCase cases[] = {
        {1.2, 0.9},        // 1.08 is limited to 0.9
        {1.05, 0.9},       // 0.945, just above the limit
        {1.0, 1.0 * 0.9},  // exactly 0.9, not above the limit
        {0.5, 0.5 * 0.9},  // 0.45
    };
    for (const BadFrameCase &c : cases) {
        const History before = {2.0, 4.0, 6.0, 8.0};
        GainState state;
        gain_state_reset(state);
        std::copy(before.begin(), before.end(), state.energy_history);
        state.pitch_gain = c.previous_pitch;
        state.code_gain = 100.0;
        // Neither the index nor the code vector is read on a lost frame.
        decode_gains(state, 127, nullptr, SUBFRAME_LEN, true);
        EXPECT_EQ(state.pitch_gain, c.pitch) << "previous pitch gain " << c.previous_pitch;
        EXPECT_EQ(state.code_gain, 100.0 * 0.98);
        EXPECT_EQ(state.code_gain, 98.0);
        const History after = {1.0, 2.0, 4.0, 6.0};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(state.energy_history[i], after[i]) << "element " << i;
    }
}

struct AttenuateCase {
    History before;
    History after;
};

TEST(EnergyHistoryAttenuate, ShiftsInLoweredMeanWithFloor)
{
    const AttenuateCase cases[] = {
        {{-14.0, -14.0, -14.0, -14.0}, {-14.0, -14.0, -14.0, -14.0}},  // -18 floored
        {{2.0, 4.0, 6.0, 8.0}, {1.0, 2.0, 4.0, 6.0}},
        {{-10.0, -12.0, -14.0, -14.0}, {-14.0, -10.0, -12.0, -14.0}},  // -16.5 floored
    };
    for (const AttenuateCase &c : cases) {
        History h = c.before;
        energy_history_attenuate(h.data());
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(h[i], c.after[i]) << "from " << c.before[0] << ", element " << i;
    }

    // A mean that is not a round number, summed in the defined order.
    History h = {3.7, -0.3, 11.1, 0.9};
    const double v = (0.0 + h[0] + h[1] + h[2] + h[3]) * 0.25 - 4.0;
    energy_history_attenuate(h.data());
    EXPECT_EQ(h[0], v);
    EXPECT_EQ(h[1], 3.7);
    EXPECT_EQ(h[2], -0.3);
    EXPECT_EQ(h[3], 11.1);
}

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Every reset brings back the starting history and zero gains, wherever the
// gain state was left: by its own reset, the excitation state's and the whole
// decoder's.
TEST(GainState, EveryResetRestoresTheStartingHistoryAndGains)
{
    const std::array<double, SUBFRAME_LEN> code = irregular_code();
    GainState gains;
    ExcitationState excitation;
    DecoderState decoder;
    gain_state_reset(gains);
    excitation_state_reset(excitation);
    decoder_state_reset(decoder);
    struct Reset {
        const char *name;
        GainState *state;
    };
    const Reset resets[] = {{"gain_state_reset", &gains},
                            {"excitation_state_reset", &excitation.gains},
                            {"decoder_state_reset", &decoder.excitation.gains}};
    for (const Reset &r : resets) {
        decode_gains(*r.state, 127, code.data(), SUBFRAME_LEN, false);
        decode_gains(*r.state, 5, code.data(), SUBFRAME_LEN, false);
        decode_gains(*r.state, 0, nullptr, SUBFRAME_LEN, true);
        ASSERT_NE(r.state->energy_history[0], -14.0);
        ASSERT_NE(r.state->pitch_gain, 0.0);
        ASSERT_NE(r.state->code_gain, 0.0);
    }

    gain_state_reset(gains);
    excitation_state_reset(excitation);
    decoder_state_reset(decoder);
    for (const Reset &r : resets) {
        SCOPED_TRACE(r.name);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r.state->energy_history[i], -14.0) << "element " << i;
        EXPECT_EQ(r.state->pitch_gain, 0.0);
        EXPECT_EQ(r.state->code_gain, 0.0);
    }
}

// After loud subframes have filled the history and a code vector that is not
// finite has left the code gain NaN, which a lost subframe carries on, a
// reset decodes as a fresh state does.
TEST(GainState, ResetAfterNonFiniteGainsDecodesAsFresh)
{
    const std::array<double, SUBFRAME_LEN> code = irregular_code();
    std::array<double, SUBFRAME_LEN> hostile = code;
    hostile[3] = std::numeric_limits<double>::quiet_NaN();
    GainState used;
    gain_state_reset(used);
    for (int n = 0; n < 4; n++)
        decode_gains(used, 5, code.data(), SUBFRAME_LEN, false);  // the largest gamma
    decode_gains(used, 77, hostile.data(), SUBFRAME_LEN, false);
    decode_gains(used, 0, nullptr, SUBFRAME_LEN, true);
    ASSERT_TRUE(std::isnan(used.code_gain));
    ASSERT_GT(used.energy_history[3], 0.0);

    gain_state_reset(used);
    GainState fresh;
    gain_state_reset(fresh);
    for (int index : {127, 5, 86}) {
        SCOPED_TRACE(::testing::Message() << "index " << index);
        decode_gains(used, index, code.data(), SUBFRAME_LEN, false);
        decode_gains(fresh, index, code.data(), SUBFRAME_LEN, false);
        EXPECT_EQ(bits_of(used.pitch_gain), bits_of(fresh.pitch_gain));
        EXPECT_EQ(bits_of(used.code_gain), bits_of(fresh.code_gain));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(bits_of(used.energy_history[i]), bits_of(fresh.energy_history[i]))
                << "element " << i;
    }
}

}  // namespace
