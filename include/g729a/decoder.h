// G.729 Annex A speech decoder: the original interface, on one decoder that
// the whole program shares. New code should prefer g729a::Decoder
// (<g729a/decoder.hpp>) or the C interface (<g729a/g729a.h>), which give any
// number of independent decoders.
#pragma once

#include <cstdint>

#include "g729a.h"

// Brings the shared decoder to its starting state; call before each stream.
G729A_API void decoder_init();

// Decodes one 10-byte coded frame into 80 samples at 8000 Hz. bad_frame is 0
// for a frame received intact and 1 for a lost one, which is then concealed.
// Returns the frame's G729A_* flags.
G729A_API unsigned decode_frame(const unsigned char frame[G729A_FRAME_BYTES], int16_t out[G729A_FRAME_SAMPLES],
                            int bad_frame);

// The 80 samples of the frame decoded last, as doubles just before they were
// rounded to 16 bits.
G729A_API const double *decoded_samples();
