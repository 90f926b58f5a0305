// The work of one frame whose order the decoder cannot change, as a kernel
// whose time is the floor for decode_frame.
#pragma once

#include <vector>

// Coefficients and lags of one frame, taken from a real decode so that every
// recurrence runs on the stable filters and lags the decoder meets.
struct FloorFrame {
    double lpc[22];  // 1/A(z) of both subframes
    double num[22];  // A(z/0.55)
    double den[22];  // A(z/0.7)
    double lsf[10];
    int lag[2];
    int frac[2];
    int pulse[8];    // four pulse positions per subframe
};

std::vector<FloorFrame> floor_frames(const std::vector<unsigned char> &stream);

void floor_reset();

// Runs the floor kernel for one frame.
void serial_floor_frame(const FloorFrame &frame);

// A value depending on everything the kernel computed, so none of it is dead.
double floor_sink();

// The latency limit of a frame: only its recurrences, each output waiting
// for the one before, in the order the frame runs them: 80 samples of LP
// synthesis, both 22-sample impulse responses side by side, 80 samples of
// the postfilter's synthesis, the gain smoothing over 80 and the high-pass
// over 80. No stream can be decoded faster than these chains take.
void latency_limit_reset();
void latency_limit_frame(const FloorFrame &frame);
double latency_limit_sink();
