// Sizes shared by every stage of the decoder.
#pragma once

#include "g729a/g729a.h"

constexpr int LP_ORDER = 10;       // LP order and length of an LSP vector
constexpr int LPC_SET_LEN = 11;    // a[0..10] of A(z), a[0] = 1
constexpr int FRAME_LEN = G729A_FRAME_SAMPLES;  // samples per 10 ms frame
constexpr int SUBFRAME_LEN = 40;
constexpr int SUBFRAMES = 2;
constexpr int FRAME_BYTES = G729A_FRAME_BYTES;  // one coded frame, 80 bits
constexpr int PITCH_MIN = 20;      // second-subframe lag search range
constexpr int PITCH_MAX = 143;
constexpr int INTERP_LEN = 11;     // reach of the fractional-lag interpolation
