// Adaptive postfilter: short-term formant emphasis, long-term pitch
// emphasis, tilt compensation and gain control, per 40-sample subframe.
#pragma once

#include "codec.h"
#include "forms.h"

constexpr int RESIDUAL_HISTORY_LEN = PITCH_MAX + SUBFRAME_LEN;

// What the postfilter carries from subframe to subframe.
struct PostfilterState {
    // Residual of the 143 samples before the current subframe, then the
    // current one from PITCH_MAX on.
    double residual[RESIDUAL_HISTORY_LEN];
    double synth_memory[LP_ORDER];  // outputs of 1/A(z/0.7) before gain control, oldest first
    double tilt_memory;             // the last input of the tilt compensation
    double smoothed_gain;           // the gain control's per-sample gain
};

// Zero histories and a smoothed gain of 1.
void postfilter_state_reset(PostfilterState &state);

// Replaces the 80 samples at synth by their postfiltered form and leaves the
// frame's unfiltered samples 70..79 in the 10 places in front of synth.
void postfilter(PostfilterState &state, double *synth, const double *lpc, const int *lags);

// The tilt compensation factors mu of both subframes, from the impulse
// responses of A(z/0.55) / A(z/0.7), num and den each holding two LpcSets
// (num = A(z/0.55), den = A(z/0.7)).
void tilt_factors(const double *num, const double *den, double mu[2]);

// Lags the pitch postfilter tries: lo to hi = lo + 6.
constexpr int POSTFILTER_LAGS = 7;

// out = x with a delayed copy at the best lag in lo..hi (POSTFILTER_LAGS
// lags) mixed in, when the correlation there is strong enough.
void pitch_postfilter(const double *x, int lo, int hi, int n, double *out);

// Correlations of x[0..n-1] with x delayed by lo, lo + 1, ..., lo + 6, each
// summed from 0.0 in ascending j.
void lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS]);

namespace reference {
// The tilt factor of one subframe, its impulse response through
// synthesis_filter; tilt_factors is two of these.
double tilt_factor(const double *num, const double *den);
void tilt_factors(const double *num, const double *den, double mu[2]);
// One correlation after another.
void lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS]);
}  // namespace reference

// x[j] -= mu * x[j-1], in place, continuing from the last call's last input,
// which *memory holds.
void tilt_compensate(double *x, double mu, int n, double *memory);

// Scales x towards the energy of ref with a per-sample gain smoothed from
// *smoothed_gain, which it updates.
void gain_control(const double *ref, double *x, int n, double *smoothed_gain);
