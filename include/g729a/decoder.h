// G.729 Annex A speech decoder: the original interface, on one decoder that
// the whole program shares.
//
// Deprecated since 1.2.0, kept so that existing programs still build and
// run against this library: use the C interface <g729a/g729a.h>
// (g729a_decoder) or g729a::Decoder (<g729a/decoder.hpp>), which give any
// number of independent decoders. Each function below maps to them as
// noted. Define G729A_NO_DEPRECATION_WARNINGS before including this header
// to build old code without the compiler's warnings.
#pragma once

#include <cstdint>

#include "g729a.h"

#if defined(G729A_BUILDING_LIBRARY) || defined(G729A_NO_DEPRECATION_WARNINGS)
#define G729A_DEPRECATED
#else
#define G729A_DEPRECATED \
    [[deprecated("use g729a_decoder (<g729a/g729a.h>) or g729a::Decoder (<g729a/decoder.hpp>)")]]
#endif

// Brings the shared decoder to its starting state; call before each stream.
// Now: g729a_decoder_reset, or g729a::Decoder::reset.
G729A_DEPRECATED G729A_API void decoder_init();

// Decodes one 10-byte coded frame into 80 samples at 8000 Hz. bad_frame is 0
// for a frame received intact and 1 for a lost one, which is then concealed
// (as is a null frame, which adds G729A_NO_FRAME). Returns the frame's
// G729A_* flags. Now: g729a_decode, or g729a::Decoder::decode.
G729A_DEPRECATED G729A_API unsigned decode_frame(const unsigned char frame[G729A_FRAME_BYTES],
                                                 int16_t out[G729A_FRAME_SAMPLES], int bad_frame);

// The 80 samples of the frame decoded last, as doubles just before they were
// rounded to 16 bits. Now: g729a_decoded_samples, or g729a::Decoder::samples.
G729A_DEPRECATED G729A_API const double *decoded_samples();
