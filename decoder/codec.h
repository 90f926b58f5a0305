// Sizes and records shared by every stage of the decoder.
#pragma once

#include <cstdint>

constexpr int LP_ORDER = 10;       // LP order and length of an LSP vector
constexpr int LPC_SET_LEN = 11;    // a[0..10] of A(z), a[0] = 1
constexpr int FRAME_LEN = 80;      // samples per 10 ms frame
constexpr int SUBFRAME_LEN = 40;
constexpr int FRAME_BYTES = 10;    // one coded frame, 80 bits
constexpr int PITCH_MIN = 20;      // second-subframe lag search range
constexpr int PITCH_MAX = 143;
constexpr int INTERP_LEN = 11;     // reach of the fractional-lag interpolation

// The unpacked parameters of one frame: [0] bad-frame flag, [1] L0+L1,
// [2] L2+L3, [3] P1, [4] P0 (then the parity-error flag), [5] C1, [6] S1,
// [7] GA1+GB1, [8] P2, [9] C2, [10] S2, [11] GA2+GB2.
constexpr int FRAME_PARAMS_LEN = 12;
using FrameParams = int32_t[FRAME_PARAMS_LEN];
