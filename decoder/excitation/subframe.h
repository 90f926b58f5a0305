// Per-subframe decoding of the excitation and its LP synthesis, with the
// lag and codebook concealment of lost and damaged frames.
#pragma once

#include "codec.h"

// Past excitation: 154 samples back from the current frame, which starts at
// EXCITATION_HISTORY.
constexpr int EXCITATION_HISTORY = PITCH_MAX + INTERP_LEN;

extern double excitation_buffer[EXCITATION_HISTORY + FRAME_LEN];
extern double synthesis_memory[LP_ORDER];
extern double pitch_gain;
extern double code_gain;
extern double sharpening_factor;
extern int32_t prev_lag;
extern double prev_frame_lsp[LP_ORDER];

void core_decoder_init();

// Decodes one frame's parameters into 80 synthesised samples, the frame's two
// LpcSets and the integer lag of each subframe. On a lost frame, params[5],
// [6], [9] and [10] are replaced by noise draws.
void decode_subframes(int32_t *params, double *synth, double *lpc, int *lags);
