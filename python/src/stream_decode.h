// Whole streams of coded frames decoded into arrays of samples, the work
// behind the Python module's array functions. Nothing here touches Python,
// so it runs with the interpreter's lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "g729a/decoder.hpp"

namespace g729a_python {

using g729a::FRAME_BYTES;
using g729a::FRAME_SAMPLES;
using g729a::SAMPLE_RATE;  // the decoder's own rate; any other is reached by resampling

// How decoded samples are stored.
enum class SampleFormat {
    s16,  // the decoder's 16-bit output
    f32,  // the doubles before rounding over 32768, rounded once to float
    f64,  // the doubles before rounding over 32768, exact
};

// The number of samples decode_stream gives for frame_count frames at rate.
size_t stream_samples(size_t frame_count, uint32_t rate);

// Decodes frames (frame_count consecutive 10-byte frames) on a fresh decoder
// into out, which holds stream_samples(frame_count, rate) samples of the
// given format. lost is null or holds one flag per frame; a lost frame's
// bytes are not read. At a rate other than 8000 the samples are resampled as
// g729a-decode --rate resamples them (the same libsoxr recipe, the same
// blocks). False, with libsoxr's reason in error, when resampling failed.
bool decode_stream(const uint8_t *frames, size_t frame_count, const bool *lost, SampleFormat format,
                   uint32_t rate, void *out, std::string &error);

}  // namespace g729a_python
