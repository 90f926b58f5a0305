#include "postfilter.h"

#include <cassert>
#include <cmath>

#include "double_pair.h"
#include "lsp/lp_filters.h"

constexpr double GAMMA_NUMERATOR = 0.55;
constexpr double GAMMA_DENOMINATOR = 0.7;
constexpr int IMPULSE_LEN = 22;

void postfilter_state_reset(PostfilterState &state)
{
    vec_zero(state.residual, RESIDUAL_HISTORY_LEN);
    vec_zero(state.synth_memory, LP_ORDER);
    state.tilt_memory = 0.0;
    state.smoothed_gain = 1.0;
}

// mu from the first 22 samples h of the impulse response of
// A(z/0.55) / A(z/0.7): r1 / r0 scaled by 0.8 when r1 is positive.
static double tilt_from_impulse(const double *h)
{
    double r0 = 0.0, r1 = 0.0;
    for (int i = 0; i < IMPULSE_LEN; i++)
        r0 = r0 + h[i] * h[i];
    for (int i = 0; i < IMPULSE_LEN - 1; i++)
        r1 = r1 + h[i] * h[i + 1];
    return r1 > 0 ? (r1 * 0.8) / r0 : 0.0;
}

double reference::tilt_factor(const double *num, const double *den)
{
    double h[IMPULSE_LEN];
    vec_copy(num, h, LPC_SET_LEN);
    vec_zero(h + LPC_SET_LEN, IMPULSE_LEN - LPC_SET_LEN);
    synthesis_filter(den, h, h, IMPULSE_LEN, h + LPC_SET_LEN, 0);
    return tilt_from_impulse(h);
}

void reference::tilt_factors(const double *num, const double *den, double mu[2])
{
    mu[0] = tilt_factor(num, den);
    mu[1] = tilt_factor(num + LPC_SET_LEN, den + LPC_SET_LEN);
}

// Both subframes at once. The impulse responses depend only on the
// coefficients, so the two recurrences run side by side, one in each lane,
// with the terms of each in the order synthesis_filter takes them.
void tilt_factors(const double *num, const double *den, double mu[2])
{
    if constexpr (plain_forms_only)
        return reference::tilt_factors(num, den, mu);
    double_pair a[LPC_SET_LEN], x[IMPULSE_LEN], y[IMPULSE_LEN], mem[LP_ORDER] = {};
    for (int k = 0; k < LPC_SET_LEN; k++)
        a[k] = double_pair{den[k], den[LPC_SET_LEN + k]};
    for (int i = 0; i < IMPULSE_LEN; i++)
        x[i] = i < LPC_SET_LEN ? double_pair{num[i], num[LPC_SET_LEN + i]} : double_pair{0.0, 0.0};
    all_pole_recurrence(a, x, y, IMPULSE_LEN, mem, false);
    double h[2][IMPULSE_LEN];
    for (int i = 0; i < IMPULSE_LEN; i++) {
        h[0][i] = y[i][0];
        h[1][i] = y[i][1];
    }
    mu[0] = tilt_from_impulse(h[0]);
    mu[1] = tilt_from_impulse(h[1]);
}

void postfilter(PostfilterState &state, double *synth, const double *lpc, const int *lags)
{
    double *const current_residual = state.residual + PITCH_MAX;
    double num[2 * LPC_SET_LEN], den[2 * LPC_SET_LEN], mu[2];
    for (int k = 0; k < 2; k++) {
        weight_lpc(lpc + k * LPC_SET_LEN, GAMMA_NUMERATOR, LP_ORDER, num + k * LPC_SET_LEN);
        weight_lpc(lpc + k * LPC_SET_LEN, GAMMA_DENOMINATOR, LP_ORDER, den + k * LPC_SET_LEN);
    }
    tilt_factors(num, den, mu);

    double filtered[FRAME_LEN];
    for (int k = 0; k < 2; k++) {
        double *s = synth + k * SUBFRAME_LEN;

        int hi = lags[k] + 3;
        int lo = lags[k] - 3;
        if (hi > PITCH_MAX) {
            hi = PITCH_MAX;
            lo = PITCH_MAX - 6;
        }

        residual_filter(num + k * LPC_SET_LEN, s, current_residual, SUBFRAME_LEN);
        double p[SUBFRAME_LEN];
        pitch_postfilter(current_residual, lo, hi, SUBFRAME_LEN, p);

        tilt_compensate(p, mu[k], SUBFRAME_LEN, &state.tilt_memory);

        double *out = filtered + k * SUBFRAME_LEN;
        synthesis_filter(den + k * LPC_SET_LEN, p, out, SUBFRAME_LEN, state.synth_memory, 1);
        gain_control(s, out, SUBFRAME_LEN, &state.smoothed_gain);

        vec_copy(state.residual + SUBFRAME_LEN, state.residual, PITCH_MAX);
    }
    vec_copy(synth + FRAME_LEN - LP_ORDER, synth - LP_ORDER, LP_ORDER);
    vec_copy(filtered, synth, FRAME_LEN);
}

void reference::lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS])
{
    for (int t = 0; t < POSTFILTER_LAGS; t++) {
        double sum = 0.0;
        for (int j = 0; j < n; j++)
            sum = sum + x[j] * x[j - lo - t];
        r[t] = sum;
    }
}

// The seven sums side by side.
void lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS])
{
    static_assert(POSTFILTER_LAGS == 7, "one accumulator per lag");
    if constexpr (plain_forms_only)
        return reference::lag_correlations(x, lo, n, r);
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0;
    const double *d = x - lo;
    for (int j = 0; j < n; j++) {
        const double v = x[j];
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

void pitch_postfilter(const double *x, int lo, [[maybe_unused]] int hi, int n, double *out)
{
    assert(hi - lo + 1 == POSTFILTER_LAGS);
    // The first lag with the largest correlation, lags taken in ascending order.
    double best = -1e38;
    int lag = lo;
    double r[POSTFILTER_LAGS];
    lag_correlations(x, lo, n, r);
    for (int t = 0; t < POSTFILTER_LAGS; t++) {
        if (r[t] > best) {
            best = r[t];
            lag = lo + t;
        }
    }

    // Both energies start at 0.5.
    double ed = 0.5, e0 = 0.5;
    for (int j = 0; j < n; j++) {
        ed = ed + x[j - lag] * x[j - lag];
        e0 = e0 + x[j] * x[j];
    }

    double r_best = best < 0 ? 0.0 : best;
    if (0.5 * e0 * ed > r_best * r_best) {
        vec_copy(x, out, n);
        return;
    }
    double w0, w1;
    if (r_best > ed) {
        w0 = 0.6666666666666666;
        w1 = 0.3333333333333333;
    } else {
        w1 = 0.5 * r_best * (1.0 / (ed + 0.5 * r_best));
        w0 = 1.0 - w1;
    }
    for (int j = 0; j < n; j++)
        out[j] = w0 * x[j] + w1 * x[j - lag];
}

void tilt_compensate(double *x, double mu, int n, double *memory)
{
    if (n <= 0)
        return;
    double last_input = x[n - 1];
    for (int j = n - 1; j >= 1; j--)
        x[j] = x[j] - mu * x[j - 1];
    x[0] = x[0] - mu * *memory;
    *memory = last_input;
}

void gain_control(const double *ref, double *x, int n, double *smoothed_gain)
{
    // Both energies in one pass; er is only used when ex is not zero.
    double ex = 0.0, er = 0.0;
    for (int j = 0; j < n; j++) {
        ex = ex + x[j] * x[j];
        er = er + ref[j] * ref[j];
    }
    if (ex == 0) {
        *smoothed_gain = 0.0;
        return;
    }
    double g = er == 0 ? 0.0 : std::sqrt(er / ex) * 0.09999999999999998;
    double gain = *smoothed_gain;
    for (int j = 0; j < n; j++) {
        gain = gain * 0.9 + g;
        x[j] = x[j] * gain;
    }
    *smoothed_gain = gain;
}
