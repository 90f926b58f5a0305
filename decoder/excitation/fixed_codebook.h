// The 4-pulse algebraic codebook and the noise source for lost frames.
#pragma once

#include <cstdint>

// The noise generator's state in a fresh decoder.
constexpr uint16_t NOISE_SEED_START = 21845;

// Fills code[0..39] with the four +-1 pulses of position index C and sign index S.
void decode_pulses(int sign_index, int position_index, double *code);

// Advances the 16-bit linear congruential generator and returns its new value.
int noise_next(uint16_t &seed);
