#include "stream_decode.h"

#include "g729a/decoder.hpp"
#include "io/wav_writer.h"  // float_sample and single_sample, as g729a-decode writes float samples

namespace g729a_python {

// The frame's doubles before rounding as float samples, at frame's place in out.
// A float32 sample that would be infinite (a double past the largest
// float) is 0.0, as g729a-decode writes it.
template <typename Float>
static void store_floats(const double *decoded, Float *out, size_t frame)
{
    Float *dst = out + frame * FRAME_SAMPLES;
    for (size_t i = 0; i < FRAME_SAMPLES; i++) {
        if constexpr (sizeof(Float) == sizeof(float))
            dst[i] = single_sample(float_sample(decoded[i]));
        else
            dst[i] = float_sample(decoded[i]);
    }
}

// Frames decoded between two questions to the interrupt check.
constexpr size_t CHECK_FRAMES = 1024;

bool decode_stream(const uint8_t *frames, size_t frame_count, const bool *lost,
                   SampleFormat format, void *out, InterruptCheck *stop)
{
    g729a::Decoder decoder;
    int16_t scratch[FRAME_SAMPLES];
    for (size_t f = 0; f < frame_count; f++) {
        if (stop != nullptr && f % CHECK_FRAMES == 0 && stop->interrupted())
            return false;
        const bool frame_lost = lost != nullptr && lost[f];
        // 16-bit samples go straight to their place; float ones come from
        // the doubles the decoder leaves behind.
        int16_t *pcm = format == SampleFormat::s16
                           ? static_cast<int16_t *>(out) + f * FRAME_SAMPLES
                           : scratch;
        decoder.decode(frame_lost ? nullptr : frames + f * FRAME_BYTES, pcm, frame_lost);
        if (format == SampleFormat::f32)
            store_floats(decoder.samples(), static_cast<float *>(out), f);
        else if (format == SampleFormat::f64)
            store_floats(decoder.samples(), static_cast<double *>(out), f);
    }
    return true;
}

}  // namespace g729a_python
