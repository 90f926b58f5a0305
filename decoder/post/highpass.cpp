#include "highpass.h"

// Numerator and denominator of the filter; a[1] and a[2] carry the signs with
// which past outputs are added, a[0] is not read.
static const double highpass_b[3] = {0.93980581, -1.8795834, 0.93980581};
static const double highpass_a[3] = {1.0, 1.9330735, -0.93589199};

void highpass_state_reset(HighpassState &state)
{
    state = HighpassState{0.0, 0.0, 0.0, 0.0};
}

void highpass_filter(HighpassState &state, double *samples, int n)
{
    double x1 = state.x1, x2 = state.x2;
    double y1 = state.y1, y2 = state.y2;
    for (int i = 0; i < n; i++) {
        double x0 = samples[i];
        double y0 = highpass_a[2] * y2 + highpass_b[0] * x0 + highpass_b[1] * x1
                  + highpass_a[1] * y1 + highpass_b[2] * x2;
        samples[i] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    state = HighpassState{x1, x2, y1, y2};
}
