// Decoding of the pitch and code gains, with the MA-predicted code energy.
#pragma once

// Quantised code energies (dB) of the last four subframes, newest first; only
// program loading sets them.
extern double energy_history[4];

// Sets *pitch_gain and *code_gain from the 7-bit index (GA high 3 bits, GB low
// 4) and the sharpened code vector, or extrapolates them for a lost frame.
void decode_gains(int index, const double *code, int length, int bad_frame,
                  double *pitch_gain, double *code_gain);

// The code gain the energy history predicts for this code vector.
void predict_code_gain(const double *history, const double *code, int length,
                       double *predicted);

void energy_history_update(double *history, double gamma);

// Shifts in the mean of the history lowered by 4 dB, floored at -14 dB.
void energy_history_attenuate(double *history);
