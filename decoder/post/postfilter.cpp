#include "postfilter.h"

#include <cmath>

#include "lsp/lp_filters.h"

double residual_history[RESIDUAL_HISTORY_LEN];
double postfilter_synth_memory[LP_ORDER];
double tilt_memory = 0.0;
double smoothed_gain = 1.0;

static double *current_residual;

constexpr double GAMMA_NUMERATOR = 0.55;
constexpr double GAMMA_DENOMINATOR = 0.7;
constexpr int IMPULSE_LEN = 22;

void postfilter_init()
{
    vec_zero(residual_history, RESIDUAL_HISTORY_LEN);
    vec_zero(postfilter_synth_memory, LP_ORDER);
    current_residual = residual_history + PITCH_MAX;
}

// Tilt factor from the first 22 samples of the impulse response of
// A(z/0.55) / A(z/0.7).
static double tilt_factor(const double *num, const double *den)
{
    double h[IMPULSE_LEN];
    vec_copy(num, h, LPC_SET_LEN);
    vec_zero(h + LPC_SET_LEN, IMPULSE_LEN - LPC_SET_LEN);
    synthesis_filter(den, h, h, IMPULSE_LEN, h + LPC_SET_LEN, 0);

    double r0 = 0.0, r1 = 0.0;
    for (int i = 0; i < IMPULSE_LEN; i++)
        r0 = r0 + h[i] * h[i];
    for (int i = 0; i < IMPULSE_LEN - 1; i++)
        r1 = r1 + h[i] * h[i + 1];
    return r1 > 0 ? (r1 * 0.8) / r0 : 0.0;
}

void postfilter(double *synth, const double *lpc, const int *lags)
{
    double filtered[FRAME_LEN];
    for (int k = 0; k < 2; k++) {
        double *s = synth + k * SUBFRAME_LEN;
        const double *a = lpc + k * LPC_SET_LEN;

        int hi = lags[k] + 3;
        int lo = lags[k] - 3;
        if (hi > PITCH_MAX) {
            hi = PITCH_MAX;
            lo = PITCH_MAX - 6;
        }

        double num[LPC_SET_LEN], den[LPC_SET_LEN];
        weight_lpc(a, GAMMA_NUMERATOR, LP_ORDER, num);
        weight_lpc(a, GAMMA_DENOMINATOR, LP_ORDER, den);

        residual_filter(num, s, current_residual, SUBFRAME_LEN);
        double p[SUBFRAME_LEN];
        pitch_postfilter(current_residual, lo, hi, SUBFRAME_LEN, p);

        tilt_compensate(p, tilt_factor(num, den), SUBFRAME_LEN);

        double *out = filtered + k * SUBFRAME_LEN;
        synthesis_filter(den, p, out, SUBFRAME_LEN, postfilter_synth_memory, 1);
        gain_control(s, out, SUBFRAME_LEN);

        vec_copy(residual_history + SUBFRAME_LEN, residual_history, PITCH_MAX);
    }
    vec_copy(synth + FRAME_LEN - LP_ORDER, synth - LP_ORDER, LP_ORDER);
    vec_copy(filtered, synth, FRAME_LEN);
}

void pitch_postfilter(const double *x, int lo, int hi, int n, double *out)
{
    double best = -1e38;
    int lag = lo;
    for (int t = lo; t <= hi; t++) {
        double r = 0.0;
        for (int j = 0; j < n; j++)
            r = r + x[j] * x[j - t];
        if (r > best) {
            best = r;
            lag = t;
        }
    }

    double ed = 0.5, e0 = 0.5;
    for (int j = 0; j < n; j++)
        ed = ed + x[j - lag] * x[j - lag];
    for (int j = 0; j < n; j++)
        e0 = e0 + x[j] * x[j];

    double r = best < 0 ? 0.0 : best;
    if (0.5 * e0 * ed > r * r) {
        vec_copy(x, out, n);
        return;
    }
    double w0, w1;
    if (r > ed) {
        w0 = 0.6666666666666666;
        w1 = 0.3333333333333333;
    } else {
        w1 = 0.5 * r * (1.0 / (ed + 0.5 * r));
        w0 = 1.0 - w1;
    }
    for (int j = 0; j < n; j++)
        out[j] = w0 * x[j] + w1 * x[j - lag];
}

void tilt_compensate(double *x, double mu, int n)
{
    if (n <= 0)
        return;
    double last_input = x[n - 1];
    for (int j = n - 1; j >= 1; j--)
        x[j] = x[j] - mu * x[j - 1];
    x[0] = x[0] - mu * tilt_memory;
    tilt_memory = last_input;
}

void gain_control(const double *ref, double *x, int n)
{
    double ex = 0.0;
    for (int j = 0; j < n; j++)
        ex = ex + x[j] * x[j];
    if (ex == 0) {
        smoothed_gain = 0.0;
        return;
    }
    double er = 0.0;
    for (int j = 0; j < n; j++)
        er = er + ref[j] * ref[j];
    double g = er == 0 ? 0.0 : std::sqrt(er / ex) * 0.09999999999999998;
    for (int j = 0; j < n; j++) {
        smoothed_gain = smoothed_gain * 0.9 + g;
        x[j] = x[j] * smoothed_gain;
    }
}
