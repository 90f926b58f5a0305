// G.729 Annex A speech decoder: one instance per process, not reentrant.
#pragma once

#include <cstdint>

// Brings the decoder to its starting state; call once before the first frame.
void decoder_init();

// Decodes one 10-byte coded frame into 80 samples at 8000 Hz. bad_frame is 0
// for a frame received intact and 1 for a lost one, which is then concealed.
void decode_frame(const unsigned char frame[10], int16_t out[80], int bad_frame);

// The 80 samples of the frame decoded last, as doubles just before they were
// rounded to 16 bits.
const double *decoded_samples();
