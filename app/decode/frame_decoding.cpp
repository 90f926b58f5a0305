#include "frame_decoding.h"

#include <algorithm>

void decode_frames(g729a::Decoder &decoder, const unsigned char *frames, const bool *lost, size_t count,
                   int16_t *pcm, double *samples, unsigned *flags)
{
    for (size_t i = 0; i < count; i++) {
        flags[i] = decoder.decode(frames + 10 * i, pcm + SAMPLES_PER_FRAME * i, lost != nullptr && lost[i]);
        const double *exact = decoder.samples();
        std::copy(exact, exact + SAMPLES_PER_FRAME, samples + SAMPLES_PER_FRAME * i);
    }
}
