// The 4-pulse algebraic codebook and the noise source for lost frames.
#pragma once

#include <cstdint>

// State of the noise generator; only program loading sets it.
extern uint16_t noise_seed;

// Fills code[0..39] with the four +-1 pulses of position index C and sign index S.
void decode_pulses(int sign_index, int position_index, double *code);

// Advances the 16-bit linear congruential generator and returns its new value.
int noise_next();
