// Decoding of the pitch and code gains, with the MA-predicted code energy.
#pragma once

#include "energy.h"
#include "tables/excitation_tables.h"

// The gains of the last subframe and the code-energy predictor's memory.
struct GainState {
    double pitch_gain;
    double code_gain;
    double energy_history[4];  // quantised code energies (dB), newest first
};

// Gains 0 and every past energy at -14 dB.
void gain_state_reset(GainState &state);

// Sets the pitch and code gain from the 7-bit index (GA high 3 bits, GB low
// 4) and the sharpened code vector, or extrapolates them for a lost frame
// (code is then not read).
void decode_gains(GainState &state, int index, const double *code, int length, bool lost);

// decode_gains given the code vector's energy (code_energy) rather than the
// vector; the energy is not read for a lost frame.
void decode_gains_from_energy(GainState &state, int index, double energy, int length, bool lost);

// The code gain the energy history predicts for this code vector.
void predict_code_gain(const double *history, const double *code, int length,
                       double *predicted);

// The same from the code vector's energy.
void predict_code_gain_from_energy(const double *history, double energy, int length,
                                   double *predicted);

// The energy of a code vector as the gain prediction takes it: 0.01 plus
// the squares in ascending order. T is double or a lane vector.
template <typename T>
inline T code_energy(const T *code, int length)
{
    return energy_from(T{} + 0.01, code, length);
}

void energy_history_update(double *history, double gamma);

// 20 log10(gamma) for each of the 128 gammas the codebooks give (row ra of
// the first plus row rb of the second): exactly what energy_history_update
// stores for them, without a log10 per subframe.
struct GammaDecibels {
    double decibels[GAIN_ROWS_A][GAIN_ROWS_B];
};
const GammaDecibels &gamma_decibels_table();

inline double gamma_decibels(int ra, int rb) { return gamma_decibels_table().decibels[ra][rb]; }

// Shifts in the mean of the history lowered by 4 dB, floored at -14 dB.
void energy_history_attenuate(double *history);
