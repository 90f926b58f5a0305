// Second-order high-pass filter applied to the decoder's output.
#pragma once

// The filter's past inputs and outputs, carried from frame to frame.
struct HighpassState {
    double x1, x2;  // x[n-1], x[n-2]
    double y1, y2;  // y[n-1], y[n-2]
};

void highpass_state_reset(HighpassState &state);

// Filters n samples in place; consecutive calls filter one continuous signal.
void highpass_filter(HighpassState &state, double *samples, int n);
