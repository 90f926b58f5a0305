// Splitting a coded frame into its named fields, and the pitch parity check.
#pragma once

#include <cstdint>

#include "codec.h"

// The four indices of the two-stage LSF quantiser, each within its width.
struct LspIndices {
    int predictor;    // L0, 1 bit: which MA predictor
    int stage1;       // L1, 7 bits: first-stage vector
    int stage2_low;   // L2, 5 bits: second-stage vector of LSFs 0..4
    int stage2_high;  // L3, 5 bits: second-stage vector of LSFs 5..9
};

// The fields of one subframe.
struct SubframeFields {
    int lag_index;       // P1 (8 bits) or P2 (5 bits, relative to the first lag)
    int codebook_index;  // C: the four pulse positions, 13 bits
    int signs;           // S: the four pulse signs, 4 bits
    int gain_index;      // GA (3 bits) then GB (4 bits)
};

// One frame as the decoder uses it.
struct FrameFields {
    bool lost;          // the frame did not arrive and is concealed
    bool parity_error;  // P0 does not match P1: the first lag is not trusted
    LspIndices lsp;
    SubframeFields subframe[SUBFRAMES];
};

// Reads fields most significant bit first from a byte string.
struct BitReader {
    const unsigned char *bytes;
    int position;  // next bit; bit 0 is the most significant bit of bytes[0]

    // The next `width` bits (1 to 24): the rest of the current byte, then
    // whole bytes, then the head of the last one.
    unsigned read(int width)
    {
        const unsigned char *p = bytes + (position >> 3);
        int shift = width + (position & 7);
        unsigned value = 0, next = *p++ & (0xFFu >> (position & 7));
        position += width;
        while ((shift -= 8) > 0) {
            value |= next << shift;
            next = *p++;
        }
        return value | (next >> -shift);
    }
};

// The fields of the 80 bits of a frame received, the parity checked.
FrameFields unpack_frame(const unsigned char frame[FRAME_BYTES]);

// 1 when P0 and the six high bits of P1 hold an even number of ones.
int pitch_parity_error(int p1, int p0);
