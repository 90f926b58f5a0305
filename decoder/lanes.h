// Decoding several independent streams at once, one frame of each per call,
// in the lanes of one vector.
//
// One stream is bound by the latency of its recurrences: each sample of the
// LP synthesis waits for the previous one. Streams do not wait for one
// another, so the branch-free stages of a subframe run for two or four
// streams in the lanes of one vector, each lane with exactly the operations,
// in exactly the order, of the scalar decoder. The parts that branch on a
// stream's own data (unpacking, lags, the adaptive codebook, gains, the
// pitch postfilter's lag choice, log10 and 10^y) run stream by stream,
// through the scalar decoder's own functions. Internal: neither installed
// nor exported.
#pragma once

#include <cstdint>

#include "decoder_state.h"

namespace g729a {
class Decoder;
}

// Streams one call of a vector form decodes at most.
constexpr int MAX_LANES = 4;

// The vector form decode_lanes runs.
enum class LaneForm {
    best,        // four lanes where the processor has AVX, else two; a stream alone scalar
    two_lanes,   // two streams per SSE2 vector (every x86-64) or NEON vector (aarch64)
    four_lanes,  // four streams per AVX vector; two_lanes where AVX is missing
};

// Whether this processor (and its operating system) runs the four-lane form:
// x86-64 with AVX only.
bool four_lanes_supported();

// Decodes the next frame of each of count streams, stream i on *states[i]
// (all different), four at a time: exactly what
// decoder_state_decode(*states[i], frames[i], outs[i], lost[i]) gives, the
// 16-bit output, the doubles left in the state and the whole state alike.
// frames[i] is not read when lost[i]; flags[i] receives the frame's G729A_*
// flags unless flags is null.
void decode_lanes(DecoderState *const states[], const unsigned char *const frames[],
                  int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                  LaneForm form = LaneForm::best);

// The same on g729a::Decoder objects: decoders[i]->decode(frames[i],
// outs[i], lost[i]) for each i.
void decode_lanes(g729a::Decoder *const decoders[], const unsigned char *const frames[],
                  int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                  LaneForm form = LaneForm::best);

// The two vector forms, for up to 2 and up to 4 streams (count >= 1).
void decode_two_lanes(DecoderState *const states[], const unsigned char *const frames[],
                      int16_t *const outs[], const bool lost[], unsigned flags[], int count);
void decode_four_lanes(DecoderState *const states[], const unsigned char *const frames[],
                       int16_t *const outs[], const bool lost[], unsigned flags[], int count);
