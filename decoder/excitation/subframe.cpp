#include "subframe.h"

#include "excitation/fixed_codebook.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"
#include "lsp/lp_filters.h"
#include "vectors.h"

void excitation_state_reset(ExcitationState &state)
{
    vec_zero(state.excitation, EXCITATION_HISTORY + FRAME_LEN);
    vec_zero(state.synthesis_memory, LP_ORDER);
    state.sharpening = 0.2;
    state.prev_lag = 60;
    state.noise_seed = NOISE_SEED_START;
    gain_state_reset(state.gains);
}

// The lag of a subframe that cannot be decoded: the last one, which then
// grows by one sample up to PITCH_MAX.
static int extrapolate_lag(ExcitationState &state)
{
    int T = state.prev_lag;
    state.prev_lag = state.prev_lag + 1;
    if (state.prev_lag > PITCH_MAX)
        state.prev_lag = PITCH_MAX;
    return T;
}

void subframe_lag(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                  int *fraction)
{
    int T = *lag, f = 0;
    const bool lag_received = !fields.lost && !(k == 0 && fields.parity_error);
    if (lag_received) {
        decode_pitch_lag(fields.subframe[k].lag_index, PITCH_MIN, PITCH_MAX, k * SUBFRAME_LEN, &T,
                         &f);
        state.prev_lag = T;
    } else {
        T = extrapolate_lag(state);
    }
    *lag = T;
    *fraction = f;
}

void excitation_adaptive(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                         AdaptiveExcitationForm adaptive)
{
    int f;
    subframe_lag(state, fields, k, lag, &f);
    adaptive(state.excitation + EXCITATION_HISTORY + k * SUBFRAME_LEN, *lag, f, SUBFRAME_LEN);
}

PulseIndices excitation_pulse_indices(ExcitationState &state, const FrameFields &fields, int k)
{
    // A lost frame's pulses come from the noise source.
    if (fields.lost) {
        const int position_index = noise_next(state.noise_seed) & 0x1FFF;
        const int sign_index = noise_next(state.noise_seed) & 0xF;
        return {position_index, sign_index};
    }
    return {fields.subframe[k].codebook_index, fields.subframe[k].signs};
}

void code_vector(ExcitationState &state, const FrameFields &fields, int k, int T,
                 double fc[SUBFRAME_LEN])
{
    const PulseIndices pulses = excitation_pulse_indices(state, fields, k);
    decode_pulses(pulses.signs, pulses.positions, fc);

    // Pitch sharpening, in place: for T < 20 it feeds on itself.
    for (int i = T; i < SUBFRAME_LEN; i++)
        fc[i] = fc[i] + state.sharpening * fc[i - T];
}

void excitation_vectors(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                        AdaptiveExcitationForm adaptive, double fc[SUBFRAME_LEN])
{
    excitation_adaptive(state, fields, k, lag, adaptive);
    code_vector(state, fields, k, *lag, fc);
}

void excitation_gains(ExcitationState &state, const FrameFields &fields, int k, double fc_energy)
{
    GainState &g = state.gains;
    decode_gains_from_energy(g, fields.subframe[k].gain_index, fc_energy, SUBFRAME_LEN,
                             fields.lost);

    state.sharpening = g.pitch_gain;
    if (g.pitch_gain > 0.7945)
        state.sharpening = 0.7945;
    else if (g.pitch_gain < 0.2)
        state.sharpening = 0.2;
}

void excitation_mix(ExcitationState &state, const FrameFields &fields, int k, const double *fc,
                    double fc_energy)
{
    excitation_gains(state, fields, k, fc_energy);
    mix_excitation(state, k, fc);
}

void mix_excitation(ExcitationState &state, int k, const double *fc)
{
    // The gains in locals: the excitation buffer lies in the same state.
    const double pitch_gain = state.gains.pitch_gain, code_gain = state.gains.code_gain;
    double *e = state.excitation + EXCITATION_HISTORY + k * SUBFRAME_LEN;
    for (int i = 0; i < SUBFRAME_LEN; i++)
        e[i] = mixed_excitation(pitch_gain, e[i], code_gain, fc[i]);
}

void decode_excitation(ExcitationState &state, const FrameFields &fields, int k, int *lag)
{
    double fc[SUBFRAME_LEN];
    excitation_vectors(state, fields, k, lag, adaptive_excitation, fc);
    excitation_mix(state, fields, k, fc, fields.lost ? 0.0 : code_energy(fc, SUBFRAME_LEN));
}

void excitation_frame_end(ExcitationState &state)
{
    vec_copy(state.excitation + FRAME_LEN, state.excitation, EXCITATION_HISTORY);
}

void decode_subframes(ExcitationState &state, const FrameFields &fields, const double *lpc,
                      double *synth, int lags[SUBFRAMES])
{
    int lag = 0;
    for (int k = 0; k < SUBFRAMES; k++) {
        decode_excitation(state, fields, k, &lag);
        lags[k] = lag;
        synthesis_filter(lpc + k * LPC_SET_LEN,
                         state.excitation + EXCITATION_HISTORY + k * SUBFRAME_LEN,
                         synth + k * SUBFRAME_LEN, SUBFRAME_LEN, state.synthesis_memory, 1);
    }
    excitation_frame_end(state);
}
