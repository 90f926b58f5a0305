#include "io/frame_decoding.h"

#include <algorithm>

#include "decoder/facade.h"

static_assert(LANE_STREAMS == MAX_LANES, "decode_blocks fills the lane decoder's widest form");

void decode_frames(g729a::Decoder &decoder, const unsigned char *frames, const uint8_t *lost,
                   size_t count, int16_t *pcm, double *samples, unsigned *flags)
{
    for (size_t i = 0; i < count; i++) {
        flags[i] = decoder.decode(frames + g729a::FRAME_BYTES * i, pcm + g729a::FRAME_SAMPLES * i,
                                  lost != nullptr && lost[i] != 0);
        const double *exact = decoder.samples();
        std::copy(exact, exact + g729a::FRAME_SAMPLES, samples + g729a::FRAME_SAMPLES * i);
    }
}

// Frame i of up to MAX_LANES blocks that have one.
static void decode_frame_of(const StreamBlock *const *group, int count, size_t i)
{
    g729a::Decoder *decoders[MAX_LANES] = {};
    const unsigned char *frames[MAX_LANES] = {};
    int16_t *outs[MAX_LANES] = {};
    bool lost[MAX_LANES] = {};
    unsigned flags[MAX_LANES] = {};
    for (int j = 0; j < count; j++) {
        const StreamBlock &s = *group[j];
        decoders[j] = s.decoder;
        frames[j] = s.frames + g729a::FRAME_BYTES * i;
        outs[j] = s.pcm + g729a::FRAME_SAMPLES * i;
        lost[j] = s.lost != nullptr && s.lost[i] != 0;
    }
    decode_lanes(decoders, frames, outs, lost, flags, count);
    for (int j = 0; j < count; j++) {
        const StreamBlock &s = *group[j];
        s.flags[i] = flags[j];
        const double *exact = s.decoder->samples();
        std::copy(exact, exact + g729a::FRAME_SAMPLES, s.samples + g729a::FRAME_SAMPLES * i);
    }
}

void decode_blocks(const StreamBlock *blocks, size_t n)
{
    if (n == 1) {
        const StreamBlock &b = blocks[0];
        decode_frames(*b.decoder, b.frames, b.lost, b.count, b.pcm, b.samples, b.flags);
        return;
    }
    size_t longest = 0;
    for (size_t b = 0; b < n; b++)
        longest = std::max(longest, blocks[b].count);
    for (size_t i = 0; i < longest; i++) {
        const StreamBlock *group[MAX_LANES];
        int count = 0;
        for (size_t b = 0; b < n; b++) {
            if (i >= blocks[b].count)
                continue;
            group[count++] = &blocks[b];
            if (count == MAX_LANES) {
                decode_frame_of(group, count, i);
                count = 0;
            }
        }
        if (count > 0)
            decode_frame_of(group, count, i);
    }
}
