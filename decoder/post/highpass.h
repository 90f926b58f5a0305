// Second-order high-pass filter applied to the decoder's output.
#pragma once

// Numerator and denominator of the filter; a[1] and a[2] carry the signs with
// which past outputs are added, a[0] is not read.
inline constexpr double highpass_b[3] = {0.93980581, -1.8795834, 0.93980581};
inline constexpr double highpass_a[3] = {1.0, 1.9330735, -0.93589199};

// The filter's past inputs and outputs, carried from frame to frame.
struct HighpassState {
    double x[2];  // x[n-1], x[n-2]
    double y[2];  // y[n-1], y[n-2]
};

void highpass_state_reset(HighpassState &state);

// Filters n samples in place; consecutive calls filter one continuous signal.
void highpass_filter(HighpassState &state, double *samples, int n);

// One output from the input x0, the last two inputs x1, x2 and the last two
// outputs y1, y2, its terms in their fixed order. T is double or a lane
// vector.
template <typename T>
inline T highpass_output(T x0, T x1, T x2, T y1, T y2)
{
    return highpass_a[2] * y2 + highpass_b[0] * x0 + highpass_b[1] * x1 + highpass_a[1] * y1 +
           highpass_b[2] * x2;
}

// The recurrence of highpass_filter with its memory in x1..y2. T is double,
// or a vector type whose lanes filter as many independent signals with the
// same arithmetic.
template <typename T>
inline void highpass_recurrence(T &x1, T &x2, T &y1, T &y2, T *samples, int n)
{
    for (int i = 0; i < n; i++) {
        T x0 = samples[i];
        T y0 = highpass_output(x0, x1, x2, y1, y2);
        samples[i] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
}
