// Adaptive postfilter: short-term formant emphasis, long-term pitch
// emphasis, tilt compensation and gain control, per 40-sample subframe.
#pragma once

#include "codec.h"

constexpr int RESIDUAL_HISTORY_LEN = PITCH_MAX + SUBFRAME_LEN;

// Residual of the 143 samples before the current subframe, then the current one.
extern double residual_history[RESIDUAL_HISTORY_LEN];
// Outputs of the 1/A(z/0.7) filter before gain control, oldest first.
extern double postfilter_synth_memory[LP_ORDER];
// Only program loading sets these two.
extern double tilt_memory;
extern double smoothed_gain;

void postfilter_init();

// Replaces the 80 samples at synth by their postfiltered form and leaves the
// frame's unfiltered samples 70..79 in the 10 places in front of synth.
void postfilter(double *synth, const double *lpc, const int *lags);

// The tilt compensation factor mu of one subframe, from the impulse response
// of A(z/0.55) / A(z/0.7) with num = A(z/0.55) and den = A(z/0.7).
double tilt_factor(const double *num, const double *den);

// tilt_factor of both subframes, num and den each holding two LpcSets; the
// same arithmetic as two tilt_factor calls, faster.
void tilt_factors(const double *num, const double *den, double mu[2]);

// out = x with a delayed copy at the best lag in lo..hi mixed in, when the
// correlation there is strong enough.
void pitch_postfilter(const double *x, int lo, int hi, int n, double *out);

// x[j] -= mu * x[j-1], in place, continuing from the last call's last input.
void tilt_compensate(double *x, double mu, int n);

// Scales x towards the energy of ref with a smoothed per-sample gain.
void gain_control(const double *ref, double *x, int n);
