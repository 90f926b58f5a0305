// Turning a stream's frames, losses and silences into samples.
#include "decoding_sink.h"

#include <algorithm>

#include <g729a/g729a.h>

namespace capture {

// Frames decoded before their samples are handed on together.
constexpr size_t DECODE_BLOCK = 64;

void DecodingSink::frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns)
{
    // A lost frame's bits are not read; the decoder conceals it from its state.
    static const uint8_t no_frame[FRAME_BYTES] = {};
    int16_t pcm[DECODE_BLOCK * FRAME_SAMPLES];
    double exact[DECODE_BLOCK * FRAME_SAMPLES];
    for (size_t done = 0; done < count;) {
        const size_t block = std::min(count - done, DECODE_BLOCK);
        for (size_t i = 0; i < block; i++) {
            const uint8_t *frame = lost ? no_frame : bytes + (done + i) * FRAME_BYTES;
            const unsigned flags = decoder_.decode(frame, pcm + i * FRAME_SAMPLES, lost);
            lsp_repairs_ += ((flags & G729A_LSP_LOW) != 0) + ((flags & G729A_LSP_HIGH) != 0);
            if ((flags & G729A_NONFINITE) != 0)
                nonfinite_frames_++;
            std::copy(decoder_.samples(), decoder_.samples() + FRAME_SAMPLES, exact + i * FRAME_SAMPLES);
        }
        output_.audio(pcm, exact, block * FRAME_SAMPLES, time_ns);
        done += block;
    }
}

void DecodingSink::silence(uint64_t samples, int64_t time_ns)
{
    static const int16_t zero_pcm[CLOCK_RATE] = {};
    static const double zero_exact[CLOCK_RATE] = {};
    while (samples > 0) {
        const size_t block = static_cast<size_t>(std::min<uint64_t>(samples, CLOCK_RATE));
        output_.audio(zero_pcm, zero_exact, block, time_ns);
        samples -= block;
    }
}

// The next part is decoded as a stream of its own, from a fresh decoder.
void DecodingSink::split(uint64_t gap_samples, int64_t time_ns)
{
    decoder_.reset();
    output_.split(gap_samples, time_ns);
}

}  // namespace capture
