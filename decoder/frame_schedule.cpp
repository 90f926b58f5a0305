#include "frame_schedule.h"

#include <cmath>

#include "assertion.h"
#include "double_pair.h"
#include "excitation/pitch.h"
#include "excitation/subframe.h"
#include "lsp/lp_filters.h"
#include "post/highpass.h"
#include "post/postfilter.h"
#include "vectors.h"

void reference::synthesise_frame(DecoderState &state, const FrameFields &fields,
                                 const double *lpc)
{
    int lags[SUBFRAMES];
    double *const speech = state.speech + LP_ORDER;
    decode_subframes(state.excitation, fields, lpc, speech, lags);
    postfilter(state.postfilter, speech, lpc, lags);
    highpass_filter(state.highpass, speech, FRAME_LEN);
}

namespace {

// The residual of the PITCH_MAX samples before the frame, then the frame's.
constexpr int FRAME_RESIDUAL_LEN = PITCH_MAX + FRAME_LEN;

// The next output of a 10-tap all-pole recurrence whose outputs are stored
// up to y[-1]: x less a[k] times y[-k] for k = 1..10 in ascending k, as
// synthesis_filter takes them, with the newest output, the one on the
// chain from output to output, taken from a register. T is double, or a
// pair of doubles whose lanes run two such recurrences side by side.
template <typename T>
inline T all_pole_next(const T *a, T x, T newest, const T *y)
{
    T s = x - a[1] * newest;
#pragma GCC unroll 10
    for (int k = 2; k <= LP_ORDER; k++)
        s = s - a[k] * y[-k];
    return s;
}

// Outputs x[0] and x[1] of residual_filter in the two lanes of a pair, each
// x[i] plus a[k] times x[i - k] in ascending k. The samples were stored one
// at a time by the synthesis a moment before, so each pair is read as two
// single loads (load_pair_of_singles).
inline double_pair residual_pair_next(const double *a, const double *x)
{
    double_pair s = load_pair_of_singles(x);
#pragma GCC unroll 10
    for (int k = 1; k <= LP_ORDER; k++)
        s = s + double_pair{a[k], a[k]} * load_pair_of_singles(x - k);
    return s;
}

// The sums one subframe's postfilter takes from its residual and its
// synthesised samples, added sample by sample as they appear, each from its
// own start in ascending order: the seven lag correlations (the residual
// times the residual delayed by the lowest lag plus t), the energy of the
// residual delayed by each of those lags and of the residual itself (from
// 0.5, the pitch postfilter's), and the energy of the synthesised samples
// (from 0.0, the gain control's). The pitch postfilter needs the energy of
// the delayed residual only at the lag it picks from the correlations; all
// seven are summed here so that the pick need not wait for another pass.
// Pairs of lags share a pair of lanes: lane 0 holds the odd offset.
struct SubframeSums {
    double_pair correlation_10{}, correlation_32{}, correlation_54{};
    double correlation_6 = 0.0;
    double_pair delayed_energy_10{0.5, 0.5}, delayed_energy_32{0.5, 0.5},
        delayed_energy_54{0.5, 0.5};
    double delayed_energy_6 = 0.5;
    double_pair own_energies{0.5, 0.0};  // the residual's, the synthesised samples'

    // Adds residual sample v, whose delayed copies end at delayed[0] (the
    // lowest lag) and reach back to delayed[-6], and synthesised sample s.
    void add(double v, const double *delayed, double s)
    {
        const double_pair vv = {v, v};
        const double_pair d10 = load_pair(delayed - 1), d32 = load_pair(delayed - 3),
                          d54 = load_pair(delayed - 5);
        const double d6 = delayed[-6];
        correlation_10 = correlation_10 + vv * d10;
        correlation_32 = correlation_32 + vv * d32;
        correlation_54 = correlation_54 + vv * d54;
        correlation_6 = correlation_6 + v * d6;
        delayed_energy_10 = delayed_energy_10 + d10 * d10;
        delayed_energy_32 = delayed_energy_32 + d32 * d32;
        delayed_energy_54 = delayed_energy_54 + d54 * d54;
        delayed_energy_6 = delayed_energy_6 + d6 * d6;
        const double_pair own = {v, s};
        own_energies = own_energies + own * own;
    }
};

// How the pitch postfilter treats one subframe's residual: mixed with its
// copy delayed by lag with weights w0 and w1, or taken as it is.
struct PitchChoice {
    int lag;
    bool mixed;
    double w0, w1;
};

// The choice pitch_postfilter makes from the same sums.
PitchChoice pitch_choice(const SubframeSums &sums, int lowest_lag)
{
    const double r[POSTFILTER_LAGS] = {
        sums.correlation_10[1], sums.correlation_10[0], sums.correlation_32[1],
        sums.correlation_32[0], sums.correlation_54[1], sums.correlation_54[0],
        sums.correlation_6};
    const double ed[POSTFILTER_LAGS] = {
        sums.delayed_energy_10[1], sums.delayed_energy_10[0], sums.delayed_energy_32[1],
        sums.delayed_energy_32[0], sums.delayed_energy_54[1], sums.delayed_energy_54[0],
        sums.delayed_energy_6};
    double best;
    int offset;
    strongest_offset(r, best, offset);
    PitchChoice choice{lowest_lag + offset, false, 0.0, 0.0};
    choice.mixed = pitch_weights(best, ed[offset], sums.own_energies[0], &choice.w0, &choice.w1);
    return choice;
}

// Sample i of the pitch postfilter's output for residual x.
inline double pitch_output(const PitchChoice &choice, const double *x, int i)
{
    return choice.mixed ? choice.w0 * x[i] + choice.w1 * x[i - choice.lag] : x[i];
}

// The gain control of one subframe, from the energies of its postfiltered
// samples (ex) and of its synthesised ones (er): whether the samples are
// scaled, and the step g of the smoothed gain.
struct GainStep {
    bool scaled;
    double g;
};

GainStep gain_step(double ex, double er)
{
    if (ex == 0)
        return {false, 0.0};
    return {true, er == 0 ? 0.0 : std::sqrt(er / ex) * GAIN_SMOOTHING_STEP};
}

// The high-pass filter's memory, held in variables across the frame.
struct Highpass {
    double x1, x2, y1, y2;

    double next(double x0)
    {
        const double y0 = highpass_output(x0, x1, x2, y1, y2);
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
        return y0;
    }
};

// Postfiltered sample q through the gain control's smoothing (gain carries
// the smoothed gain), then the high-pass filter.
inline double gain_and_highpass(double q, const GainStep &step, double &gain, Highpass &highpass)
{
    if (step.scaled) {
        gain = gain * 0.9 + step.g;
        q = q * gain;
    }
    return highpass.next(q);
}

}  // namespace

void synthesise_frame(DecoderState &state, const FrameFields &fields, const double *lpc)
{
    if constexpr (plain_forms_only)
        return reference::synthesise_frame(state, fields, lpc);
    ExcitationState &excitation = state.excitation;
    PostfilterState &post = state.postfilter;
    // speech[-10..-1] are the last frame's unfiltered samples 70..79.
    double *const speech = state.speech + LP_ORDER;

    double num[SUBFRAMES * LPC_SET_LEN], den[SUBFRAMES * LPC_SET_LEN];
    weight_lpc_sets(lpc, num, den);

    // The histories followed by the frame's samples, so that no history
    // moves between the subframes.
    double residual[FRAME_RESIDUAL_LEN];
    vec_copy(post.residual, residual, PITCH_MAX);
    double *const residual_0 = residual + PITCH_MAX;
    double *const residual_1 = residual_0 + SUBFRAME_LEN;
    double synth[LP_ORDER + FRAME_LEN];  // 1/A(z): its memory, then its outputs
    vec_copy(excitation.synthesis_memory, synth, LP_ORDER);
    double *const synth_out = synth + LP_ORDER;
    double filtered[LP_ORDER + FRAME_LEN];  // 1/A(z/0.7): its memory, then its outputs
    vec_copy(post.synth_memory, filtered, LP_ORDER);
    double *const filtered_out = filtered + LP_ORDER;

    constexpr int ADAPTIVE_BLOCK = 8;  // adaptive-codebook outputs that never read one another

    // Subframe 0's excitation, its adaptive-codebook vector beside the
    // impulse responses of A(z/0.55) / A(z/0.7) of both subframes (one in
    // each lane of a pair, from zero memory), which give the tilt factors.
    int lag = 0, fraction_0;
    subframe_lag(excitation, fields, 0, &lag, &fraction_0);
    const int lowest_lag_0 = postfilter_lowest_lag(lag);
    double code_0[SUBFRAME_LEN];
    code_vector(excitation, fields, 0, lag, code_0);
    excitation_gains(excitation, fields, 0, fields.lost ? 0.0 : code_energy(code_0, SUBFRAME_LEN));
    double *const excitation_0 = excitation.excitation + EXCITATION_HISTORY;
    G729A_ASSERT(lag >= 18 && lag <= PITCH_MAX + 1);
    const AdaptiveTaps taps_0 = adaptive_taps(excitation_0, lag, fraction_0);
    double_pair impulse_den[LPC_SET_LEN], impulse[LP_ORDER + IMPULSE_LEN] = {};
    for (int k = 0; k < LPC_SET_LEN; k++)
        impulse_den[k] = double_pair{den[k], den[LPC_SET_LEN + k]};
    double_pair *const impulse_out = impulse + LP_ORDER;
    double_pair newest_impulse = {0.0, 0.0};
    constexpr int IMPULSE_STEPS_PER_BLOCK = 4;
    static_assert(IMPULSE_STEPS_PER_BLOCK * SUBFRAME_LEN / ADAPTIVE_BLOCK <= IMPULSE_LEN,
                  "every block of subframe 0's adaptive codebook beside the impulse responses");
    for (int i = 0; i < IMPULSE_LEN; i++) {
        const double_pair x = i < LPC_SET_LEN ? double_pair{num[i], num[LPC_SET_LEN + i]}
                                              : double_pair{0.0, 0.0};
        newest_impulse = all_pole_next(impulse_den, x, newest_impulse, impulse_out + i);
        impulse_out[i] = newest_impulse;
        if (i % IMPULSE_STEPS_PER_BLOCK == IMPULSE_STEPS_PER_BLOCK - 1 &&
            i < IMPULSE_STEPS_PER_BLOCK * SUBFRAME_LEN / ADAPTIVE_BLOCK)
            adaptive_excitation_block<double_pair, ADAPTIVE_BLOCK / 2>(
                excitation_0, taps_0.b, taps_0.back, taps_0.ahead,
                (i + 1) / IMPULSE_STEPS_PER_BLOCK * ADAPTIVE_BLOCK - ADAPTIVE_BLOCK);
    }
    const double_pair tilt = tilt_from_impulse(impulse_out);
    const double mu[SUBFRAMES] = {tilt[0], tilt[1]};
    mix_excitation(excitation, 0, code_0);
    // Subframe 1's lag and fixed-codebook vector; its adaptive-codebook
    // vector follows beside subframe 0's synthesis, eight outputs at a time.
    int fraction_1;
    subframe_lag(excitation, fields, 1, &lag, &fraction_1);
    const int lowest_lag_1 = postfilter_lowest_lag(lag);
    double code_1[SUBFRAME_LEN];
    code_vector(excitation, fields, 1, lag, code_1);
    double *const excitation_1 = excitation_0 + SUBFRAME_LEN;
    G729A_ASSERT(lag >= 18 && lag <= PITCH_MAX + 1);
    const AdaptiveTaps taps_1 = adaptive_taps(excitation_1, lag, fraction_1);

    // Subframe 0's LP synthesis, its residual and its sums, beside subframe
    // 1's adaptive-codebook vector.
    SubframeSums sums_0;
    double newest = synth[LP_ORDER - 1];
    // Two samples a step: their residual outputs in the lanes of a pair.
    static_assert(SUBFRAME_LEN % 2 == 0 && ADAPTIVE_BLOCK % 2 == 0, "two samples a step");
    for (int i = 0; i < SUBFRAME_LEN; i += 2) {
        for (int m = i; m < i + 2; m++) {
            newest = all_pole_next(lpc, excitation_0[m], newest, synth_out + m);
            synth_out[m] = newest;
            speech[m] = newest;
        }
        const double_pair v = residual_pair_next(num, speech + i);
        store_pair(residual_0 + i, v);
        sums_0.add(v[0], residual_0 + i - lowest_lag_0, speech[i]);
        sums_0.add(v[1], residual_0 + i + 1 - lowest_lag_0, speech[i + 1]);
        if ((i + 2) % ADAPTIVE_BLOCK == 0)
            adaptive_excitation_block<double_pair, ADAPTIVE_BLOCK / 2>(
                excitation_1, taps_1.b, taps_1.back, taps_1.ahead, i + 2 - ADAPTIVE_BLOCK);
    }

    excitation_gains(excitation, fields, 1, fields.lost ? 0.0 : code_energy(code_1, SUBFRAME_LEN));
    const double pitch_gain_1 = excitation.gains.pitch_gain;
    const double code_gain_1 = excitation.gains.code_gain;
    const PitchChoice pitch_0 = pitch_choice(sums_0, lowest_lag_0);

    // Subframe 1's excitation mixed, its LP synthesis, residual and sums
    // beside subframe 0's pitch postfilter, tilt compensation and postfilter synthesis. The two
    // recurrences run in the two lanes of a pair: 1/A(z) of subframe 1 in
    // lane 0, 1/A(z/0.7) of subframe 0 in lane 1.
    double_pair both_a[LPC_SET_LEN], both[LP_ORDER + SUBFRAME_LEN];
    for (int k = 0; k < LPC_SET_LEN; k++)
        both_a[k] = double_pair{lpc[LPC_SET_LEN + k], den[k]};
    for (int k = 0; k < LP_ORDER; k++)
        both[k] = double_pair{synth_out[SUBFRAME_LEN - LP_ORDER + k], filtered[k]};
    double_pair *const both_out = both + LP_ORDER;
    double_pair newest_both = both[LP_ORDER - 1];
    SubframeSums sums_1;
    double filtered_energy_0 = 0.0;
    double tilt_input = post.tilt_memory;
    for (int i = 0; i < SUBFRAME_LEN; i += 2) {
        for (int m = i; m < i + 2; m++) {
            const double p = pitch_output(pitch_0, residual_0, m);
            const double t = p - mu[0] * tilt_input;
            tilt_input = p;
            const double x =
                mixed_excitation(pitch_gain_1, excitation_1[m], code_gain_1, code_1[m]);
            excitation_1[m] = x;
            newest_both = all_pole_next(both_a, double_pair{x, t}, newest_both, both_out + m);
            both_out[m] = newest_both;
            const double o = newest_both[1];
            synth_out[SUBFRAME_LEN + m] = newest_both[0];
            speech[SUBFRAME_LEN + m] = newest_both[0];
            filtered_out[m] = o;
            filtered_energy_0 = filtered_energy_0 + o * o;
        }
        const int at = SUBFRAME_LEN + i;
        const double_pair v = residual_pair_next(num + LPC_SET_LEN, speech + at);
        store_pair(residual_1 + i, v);
        sums_1.add(v[0], residual_1 + i - lowest_lag_1, speech[at]);
        sums_1.add(v[1], residual_1 + i + 1 - lowest_lag_1, speech[at + 1]);
    }
    double newest_filtered = filtered_out[SUBFRAME_LEN - 1];

    const GainStep gain_0 = gain_step(filtered_energy_0, sums_0.own_energies[1]);
    const PitchChoice pitch_1 = pitch_choice(sums_1, lowest_lag_1);

    // Subframe 1's pitch postfilter, tilt compensation and postfilter
    // synthesis beside subframe 0's gain control and high-pass.
    double gain = post.smoothed_gain;
    Highpass highpass{state.highpass.x[0], state.highpass.x[1], state.highpass.y[0],
                      state.highpass.y[1]};
    double filtered_energy_1 = 0.0;
    for (int i = 0; i < SUBFRAME_LEN; i++) {
        const int at = SUBFRAME_LEN + i;
        const double p = pitch_output(pitch_1, residual_1, i);
        const double t = p - mu[1] * tilt_input;
        tilt_input = p;
        const double o = all_pole_next(den + LPC_SET_LEN, t, newest_filtered, filtered_out + at);
        filtered_out[at] = o;
        newest_filtered = o;
        filtered_energy_1 = filtered_energy_1 + o * o;

        speech[i] = gain_and_highpass(filtered_out[i], gain_0, gain, highpass);
    }
    if (!gain_0.scaled)
        gain = 0.0;

    // The next frame's residual starts from the unfiltered samples 70..79.
    vec_copy(speech + FRAME_LEN - LP_ORDER, speech - LP_ORDER, LP_ORDER);
    const GainStep gain_1 = gain_step(filtered_energy_1, sums_1.own_energies[1]);
    for (int i = SUBFRAME_LEN; i < FRAME_LEN; i++)
        speech[i] = gain_and_highpass(filtered_out[i], gain_1, gain, highpass);
    if (!gain_1.scaled)
        gain = 0.0;

    // The state as the plain schedule leaves it.
    vec_copy(synth_out + FRAME_LEN - LP_ORDER, excitation.synthesis_memory, LP_ORDER);
    excitation_frame_end(excitation);
    vec_copy(residual + FRAME_LEN, post.residual, PITCH_MAX);
    vec_copy(residual_1, post.residual + PITCH_MAX, SUBFRAME_LEN);
    vec_copy(filtered_out + FRAME_LEN - LP_ORDER, post.synth_memory, LP_ORDER);
    post.tilt_memory = tilt_input;
    post.smoothed_gain = gain;
    state.highpass = HighpassState{{highpass.x1, highpass.x2}, {highpass.y1, highpass.y2}};
}
