// The 4-pulse algebraic codebook and the noise source for lost frames.
#pragma once

#include <cstdint>

// The noise generator's state in a fresh decoder.
constexpr uint16_t NOISE_SEED_START = 21845;

// Pulses of the algebraic codebook, one on each track.
constexpr int PULSES = 4;

// The positions of the four pulses of position index C (each on its own
// track, so all different).
void pulse_positions(int position_index, int positions[PULSES]);

// The amplitude of pulse i of sign index S: +1 or -1.
// Internal linkage: the four-lane form, compiled for AVX, includes this
// too, and the linker must not keep its copy for every other caller.
static inline double pulse_sign(int sign_index, int i) { return ((sign_index >> i) & 1) ? 1.0 : -1.0; }

// Fills code[0..39] with the four +-1 pulses of position index C and sign index S.
void decode_pulses(int sign_index, int position_index, double *code);

// Advances the 16-bit linear congruential generator and returns its new value.
int noise_next(uint16_t &seed);
