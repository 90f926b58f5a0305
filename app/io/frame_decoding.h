// The per-stream decode loop of g729a-decode, for coded files and captures
// alike, with one boundary: frames in, samples out. Everything around it
// (reading, resampling, writing) works on the blocks it fills, so another
// way of decoding the same frames can take its place: decode_blocks decodes
// the blocks of several streams together, in the lanes of one vector, with
// the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729a/decoder.hpp"
#include "io/wav_source.h"


// Decodes `count` frames of one stream, 10 bytes each back to back in
// `frames`, with that stream's decoder: 80 samples per frame into pcm (16-bit)
// and samples (the doubles before rounding), and each frame's G729A_* flags
// into flags. lost[i] nonzero marks frame i as one that did not arrive (lost
// may be null when every frame is there).
void decode_frames(g729a::Decoder &decoder, const unsigned char *frames, const uint8_t *lost,
                   size_t count, int16_t *pcm, double *samples, unsigned *flags);

// What a frame's G729A_* flags add to a stream's counts: each LSP repair (a
// frame may have two) and each frame with a sample that was not finite.
struct FlagCounts {
    uint64_t lsp_repairs = 0;
    uint64_t nonfinite_frames = 0;

    void add(unsigned flags)
    {
        lsp_repairs += ((flags & G729A_LSP_LOW) != 0) + ((flags & G729A_LSP_HIGH) != 0);
        nonfinite_frames += (flags & G729A_NONFINITE) != 0;
    }
};

// Streams decode_blocks decodes in one call of the lane decoder, the lanes
// of its widest vector form: callers that gather streams to decode together
// gather up to this many.
constexpr size_t LANE_STREAMS = 4;

// One stream's block for decode_blocks: decode_frames's arguments.
struct StreamBlock {
    g729a::Decoder *decoder;
    const unsigned char *frames;
    const uint8_t *lost;  // nonzero for a lost frame; null when every frame is there
    size_t count;
    int16_t *pcm;
    double *samples;
    unsigned *flags;
};

// decode_frames for each of n blocks of different streams (each on its own
// decoder), frame i of every block that has one decoded in one call of the
// lane decoder: the same samples and flags.
void decode_blocks(const StreamBlock *blocks, size_t n);
