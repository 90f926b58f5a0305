// Splitting a coded frame into its fields, and the pitch parity check.
#pragma once

#include <cstdint>

#include "codec.h"

// Bits fetched from the frame and not yet handed out; empty between frames.
extern uint8_t pending_byte;
extern uint8_t pending_bits;

// Fills fields[0..10] (FrameParams indices 1 to 11) from the 80 frame bits.
void unpack_frame(const unsigned char frame[FRAME_BYTES], int32_t *fields);

// Takes one field of `width` bits from the frame, reading it backwards from
// byte `position`; returns the byte position for the next field.
int read_field(const unsigned char *frame, int position, int32_t *field,
               uint8_t *pending_byte, uint8_t *pending_bits, int width);

// 1 when P0 and the six high bits of P1 hold an even number of ones.
int pitch_parity_error(int32_t p1, int32_t p0);
