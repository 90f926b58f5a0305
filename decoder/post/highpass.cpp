#include "highpass.h"

void highpass_state_reset(HighpassState &state)
{
    state = HighpassState{{0.0, 0.0}, {0.0, 0.0}};
}

void highpass_filter(HighpassState &state, double *samples, int n)
{
    double x1 = state.x[0], x2 = state.x[1];
    double y1 = state.y[0], y2 = state.y[1];
    highpass_recurrence(x1, x2, y1, y2, samples, n);
    state = HighpassState{{x1, x2}, {y1, y2}};
}
