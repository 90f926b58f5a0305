// Second-order high-pass filter applied to the decoder's output.
#pragma once

// x[n-1], x[n-2], y[n-1], y[n-2], carried from frame to frame.
extern double highpass_state[4];

void highpass_init();

// Filters n samples in place; consecutive calls filter one continuous signal.
void highpass_filter(double *samples, int n);
