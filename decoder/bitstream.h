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

// The fields of the 80 bits of a frame received, the parity checked.
FrameFields unpack_frame(const unsigned char frame[FRAME_BYTES]);

// The fields the decoder uses for a frame: unpacked when it arrived; for a
// lost frame only the lost mark (nothing of the frame is read, and frame may
// be null).
FrameFields frame_fields(const unsigned char *frame, bool lost);

namespace reference {
// unpack_frame reading the fields one after another, bit by bit.
FrameFields unpack_frame(const unsigned char frame[FRAME_BYTES]);
}  // namespace reference

// 1 when P0 and the six high bits of P1 hold an even number of ones.
int pitch_parity_error(int p1, int p0);
