// Adaptive postfilter: short-term formant emphasis, long-term pitch
// emphasis, tilt compensation and gain control, per 40-sample subframe.
//
// The stages that are the same arithmetic on every sample are templates over
// T: double, or a vector type whose lanes run as many independent streams
// with the same arithmetic (the lane decoder's form).
#pragma once

#include "codec.h"
#include "energy.h"
#include "forms.h"
#include "lsp/lp_filters.h"

constexpr int RESIDUAL_HISTORY_LEN = PITCH_MAX + SUBFRAME_LEN;
constexpr double GAMMA_NUMERATOR = 0.55;
constexpr double GAMMA_DENOMINATOR = 0.7;
constexpr int IMPULSE_LEN = 22;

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

// mu from the first 22 samples h of the impulse response of
// A(z/0.55) / A(z/0.7): r1 / r0 scaled by 0.8 when r1 is positive.
template <typename T>
inline T tilt_from_impulse(const T *h)
{
    T r0 = T{}, r1 = T{};
    for (int i = 0; i < IMPULSE_LEN; i++)
        r0 = r0 + h[i] * h[i];
    for (int i = 0; i < IMPULSE_LEN - 1; i++)
        r1 = r1 + h[i] * h[i + 1];
    return r1 > 0 ? (r1 * 0.8) / r0 : T{};
}

// Lags the pitch postfilter tries: lo to hi = lo + 6.
constexpr int POSTFILTER_LAGS = 7;

// The lowest lag the pitch postfilter tries around a subframe's integer lag:
// three below it, or 136 when three above it would pass PITCH_MAX.
int postfilter_lowest_lag(int lag);

// out = x with a delayed copy at the best lag in lo..hi (POSTFILTER_LAGS
// lags) mixed in, when the correlation there is strong enough.
void pitch_postfilter(const double *x, int lo, int hi, int n, double *out);

// Correlations of x[0..n-1] with x delayed by lo, lo + 1, ..., lo + 6, each
// summed from 0.0 in ascending j.
void lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS]);

// The seven correlations side by side: r[t] sums x[j] * delayed[j - t] from
// 0.0 in ascending j, delayed being x delayed by the lowest lag.
template <typename T>
inline void delayed_correlations(const T *x, const T *delayed, int n, T r[POSTFILTER_LAGS])
{
    static_assert(POSTFILTER_LAGS == 7, "one accumulator per lag");
    T r0 = T{}, r1 = T{}, r2 = T{}, r3 = T{}, r4 = T{}, r5 = T{}, r6 = T{};
    const T *d = delayed;
    for (int j = 0; j < n; j++) {
        const T v = x[j];
        r0 = r0 + v * d[j];
        r1 = r1 + v * d[j - 1];
        r2 = r2 + v * d[j - 2];
        r3 = r3 + v * d[j - 3];
        r4 = r4 + v * d[j - 4];
        r5 = r5 + v * d[j - 5];
        r6 = r6 + v * d[j - 6];
    }
    r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3, r[4] = r4, r[5] = r5, r[6] = r6;
}

// The largest of the correlations r (best) and the offset from the lowest
// lag of the first lag that has it, lags taken in ascending order. T is
// double with an int offset, or a lane vector with its lane mask: the same
// comparisons in every lane.
template <typename T, typename Offset>
inline void strongest_offset(const T r[POSTFILTER_LAGS], T &best, Offset &offset)
{
    best = T{} - 1e38;
    offset = Offset{};
    for (int t = 0; t < POSTFILTER_LAGS; t++) {
        const auto stronger = r[t] > best;
        best = stronger ? r[t] : best;
        offset = stronger ? Offset{} + t : offset;
    }
}

// The first lag with the largest correlation, lags taken in ascending order
// from lo; *best is that correlation.
int strongest_lag(const double r[POSTFILTER_LAGS], int lo, double *best);

// Both subframes' LpcSets weighted into A(z/0.55) (num) and A(z/0.7) (den).
// T is double or a lane vector.
template <typename T>
inline void weight_lpc_sets(const T *lpc, T *num, T *den)
{
    for (int k = 0; k < SUBFRAMES; k++) {
        const int at = k * LPC_SET_LEN;
        weight_lpc(lpc + at, GAMMA_NUMERATOR, LP_ORDER, num + at);
        weight_lpc(lpc + at, GAMMA_DENOMINATOR, LP_ORDER, den + at);
    }
}

// The energies of the delayed signal (ed) and of x (e0), both from 0.5, in
// one pass.
template <typename T>
inline void pitch_energies(const T *x, const T *delayed, int n, T &ed, T &e0)
{
    ed = T{} + 0.5;
    e0 = T{} + 0.5;
    for (int j = 0; j < n; j++) {
        ed = ed + delayed[j] * delayed[j];
        e0 = e0 + x[j] * x[j];
    }
}

// One of those energies on its own: the same sum.
template <typename T>
inline T pitch_energy(const T *x, int n)
{
    return energy_from(T{} + 0.5, x, n);
}

// Whether the delayed signal is mixed in, given the best correlation and the
// energies, and if so with which weights (w0 for x, w1 for the delayed x).
bool pitch_weights(double best, double ed, double e0, double *w0, double *w1);

// out = w0 x + w1 delayed.
template <typename T, typename W>
inline void pitch_mix(const T *x, const T *delayed, W w0, W w1, int n, T *out)
{
    for (int j = 0; j < n; j++)
        out[j] = w0 * x[j] + w1 * delayed[j];
}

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
template <typename T>
inline void tilt_compensate(T *x, T mu, int n, T *memory)
{
    if (n <= 0)
        return;
    T last_input = x[n - 1];
    for (int j = n - 1; j >= 1; j--)
        x[j] = x[j] - mu * x[j - 1];
    x[0] = x[0] - mu * *memory;
    *memory = last_input;
}

// Scales x towards the energy of ref with a per-sample gain smoothed from
// *smoothed_gain, which it updates.
void gain_control(const double *ref, double *x, int n, double *smoothed_gain);

// The energies of the gain control: of the filtered subframe x (ex) and of
// its unfiltered reference (er), both summed from 0.0 in one pass.
template <typename T>
inline void gain_energies(const T *ref, const T *x, int n, T &ex, T &er)
{
    ex = T{};
    er = T{};
    for (int j = 0; j < n; j++) {
        ex = ex + x[j] * x[j];
        er = er + ref[j] * ref[j];
    }
}

// One sample's step of the smoothed gain towards its target: 0.9 gain + g.
template <typename T>
inline T smoothed_gain_step(T gain, T g)
{
    return gain * 0.9 + g;
}

// The per-sample gain gain = 0.9 gain + g applied to x, sample by sample.
template <typename T>
inline void smooth_gain(T *x, int n, T g, T &gain)
{
    for (int j = 0; j < n; j++) {
        gain = smoothed_gain_step(gain, g);
        x[j] = x[j] * gain;
    }
}

// The factor of the gain control's target g = sqrt(er / ex) * step: 1 - 0.9
// as doubles give it.
constexpr double GAIN_SMOOTHING_STEP = 0.09999999999999998;
