#include "postfilter.h"

#include <cmath>

#include "assertion.h"
#include "double_pair.h"
#include "lsp/lp_filters.h"
#include "vectors.h"

void postfilter_state_reset(PostfilterState &state)
{
    vec_zero(state.residual, RESIDUAL_HISTORY_LEN);
    vec_zero(state.synth_memory, LP_ORDER);
    state.tilt_memory = 0.0;
    state.smoothed_gain = 1.0;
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
    const double_pair both = tilt_from_impulse(y);
    mu[0] = both[0];
    mu[1] = both[1];
}

int postfilter_lowest_lag(int lag)
{
    return lag + 3 > PITCH_MAX ? PITCH_MAX - (POSTFILTER_LAGS - 1) : lag - 3;
}

void postfilter(PostfilterState &state, double *synth, const double *lpc, const int *lags)
{
    double *const current_residual = state.residual + PITCH_MAX;
    double num[2 * LPC_SET_LEN], den[2 * LPC_SET_LEN], mu[2];
    weight_lpc_sets(lpc, num, den);
    tilt_factors(num, den, mu);

    double filtered[FRAME_LEN];
    for (int k = 0; k < 2; k++) {
        double *s = synth + k * SUBFRAME_LEN;

        const int lo = postfilter_lowest_lag(lags[k]);
        residual_filter(num + k * LPC_SET_LEN, s, current_residual, SUBFRAME_LEN);
        double p[SUBFRAME_LEN];
        pitch_postfilter(current_residual, lo, lo + POSTFILTER_LAGS - 1, SUBFRAME_LEN, p);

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

void lag_correlations(const double *x, int lo, int n, double r[POSTFILTER_LAGS])
{
    if constexpr (plain_forms_only)
        return reference::lag_correlations(x, lo, n, r);
    delayed_correlations(x, x - lo, n, r);
}

int strongest_lag(const double r[POSTFILTER_LAGS], int lo, double *best)
{
    int offset;
    strongest_offset(r, *best, offset);
    return lo + offset;
}

bool pitch_weights(double best, double ed, double e0, double *w0, double *w1)
{
    double r_best = best < 0 ? 0.0 : best;
    if (0.5 * e0 * ed > r_best * r_best)
        return false;
    if (r_best > ed) {
        *w0 = 0.6666666666666666;
        *w1 = 0.3333333333333333;
    } else {
        *w1 = 0.5 * r_best * (1.0 / (ed + 0.5 * r_best));
        *w0 = 1.0 - *w1;
    }
    return true;
}

void pitch_postfilter(const double *x, int lo, [[maybe_unused]] int hi, int n, double *out)
{
    G729A_ASSERT(hi - lo + 1 == POSTFILTER_LAGS);
    double r[POSTFILTER_LAGS], best;
    lag_correlations(x, lo, n, r);
    const int lag = strongest_lag(r, lo, &best);

    double ed, e0;
    pitch_energies(x, x - lag, n, ed, e0);

    double w0, w1;
    if (!pitch_weights(best, ed, e0, &w0, &w1)) {
        vec_copy(x, out, n);
        return;
    }
    pitch_mix(x, x - lag, w0, w1, n, out);
}

void gain_control(const double *ref, double *x, int n, double *smoothed_gain)
{
    // Both energies in one pass; er is only used when ex is not zero.
    double ex, er;
    gain_energies(ref, x, n, ex, er);
    if (ex == 0) {
        *smoothed_gain = 0.0;
        return;
    }
    double g = er == 0 ? 0.0 : std::sqrt(er / ex) * GAIN_SMOOTHING_STEP;
    double gain = *smoothed_gain;
    smooth_gain(x, n, g, gain);
    *smoothed_gain = gain;
}
