// What the commands use of the decoder beyond its public headers, and the
// only internal header app/ includes: several streams decoded at once in
// lanes (decode_lanes on g729a::Decoder objects, MAX_LANES streams per call)
// and the decoder's own rounding of a double to 16 bits (pcm16_from_double),
// inline as the decoder itself uses it; a frame's fields with its pitch
// parity check (unpack_frame), for judging whether bytes are G.729 frames;
// and G729A_ASSERT. Neither installed nor exported.
#pragma once

#include "assertion.h"
#include "bitstream.h"
#include "lanes.h"
#include "pcm.h"
