#include "gains.h"

#include <cmath>

#include "libm.h"
#include "tables/excitation_tables.h"

void gain_state_reset(GainState &state)
{
    state.pitch_gain = 0.0;
    state.code_gain = 0.0;
    for (double &e : state.energy_history)
        e = -14.0;
}

void decode_gains(GainState &state, int index, const double *code, int length, bool lost)
{
    decode_gains_from_energy(state, index, lost ? 0.0 : code_energy(code, length), length, lost);
}

static void energy_history_shift(double *history);

void decode_gains_from_energy(GainState &state, int index, double energy, int length, bool lost)
{
    if (lost) {
        state.pitch_gain = state.pitch_gain * 0.9;
        if (state.pitch_gain > 0.9)
            state.pitch_gain = 0.9;
        state.code_gain = state.code_gain * 0.98;
        energy_history_attenuate(state.energy_history);
        return;
    }
    int ra = gain_map_a[(index >> 4) & 7];
    int rb = gain_map_b[index & 15];
    state.pitch_gain = gain_codebook_a[ra][0] + gain_codebook_b[rb][0];
    double predicted;
    predict_code_gain_from_energy(state.energy_history, energy, length, &predicted);
    double gamma = gain_codebook_a[ra][1] + gain_codebook_b[rb][1];
    state.code_gain = gamma * predicted;
    energy_history_shift(state.energy_history);
    state.energy_history[0] = gamma_decibels(ra, rb);
}

const GammaDecibels &gamma_decibels_table()
{
    // Built on first use with the decoder's own log10, so that every entry
    // is the value energy_history_update gives for that gamma; the same for
    // the whole run, as the choice of log10 is.
    static const GammaDecibels table = [] {
        GammaDecibels t;
        for (int ra = 0; ra < GAIN_ROWS_A; ra++)
            for (int rb = 0; rb < GAIN_ROWS_B; rb++)
                t.decibels[ra][rb] =
                    20 * decoder_log10(gain_codebook_a[ra][1] + gain_codebook_b[rb][1]);
        return t;
    }();
    return table;
}

void predict_code_gain(const double *history, const double *code, int length,
                       double *predicted)
{
    predict_code_gain_from_energy(history, code_energy(code, length), length, predicted);
}

void predict_code_gain_from_energy(const double *history, double energy, int length,
                                   double *predicted)
{
    double x = 36 - 10 * decoder_log10(energy / length);
    for (int i = 0; i < 4; i++)
        x = x + history[i] * energy_predictor[i];
    *predicted = decoder_exp10(0.05 * x);
}

static void energy_history_shift(double *history)
{
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
}

void energy_history_update(double *history, double gamma)
{
    energy_history_shift(history);
    history[0] = 20 * decoder_log10(gamma);
}

void energy_history_attenuate(double *history)
{
    double mean = (0.0 + history[0] + history[1] + history[2] + history[3]) * 0.25;
    double v = mean - 4.0;
    if (v < -14.0)
        v = -14.0;
    energy_history_shift(history);
    history[0] = v;
}
