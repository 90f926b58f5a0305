#include "stream_decode.h"

#include <cassert>
#include <vector>

#include "g729a/decoder.hpp"
#include "io/resampler.h"
#include "io/wav_writer.h"  // float_sample, as g729a-decode writes float samples

namespace g729a_python {
namespace {

// Frames decoded between two calls of the resampler, as g729a-decode
// decodes them.
constexpr size_t RESAMPLE_BLOCK_FRAMES = 256;

// The frame's doubles before rounding as float samples, at frame's place in
// out. The two never overlap; saying so lets the compiler vectorise the loop.
template <typename Float>
void store_floats(const double *__restrict decoded, Float *__restrict out, size_t frame)
{
    Float *__restrict dst = out + frame * FRAME_SAMPLES;
    for (size_t i = 0; i < FRAME_SAMPLES; i++)
        dst[i] = static_cast<Float>(float_sample(decoded[i]));
}

// One frame through the decoder; frame is not read when lost.
void decode_frame_into(g729a::Decoder &decoder, const uint8_t *frame, bool lost, int16_t *pcm)
{
    decoder.decode(lost ? nullptr : frame, pcm, lost);
}

// The decoder's own samples at 8000 Hz.
void decode_at_decoder_rate(const uint8_t *frames, size_t frame_count, const bool *lost,
                            SampleFormat format, void *out)
{
    g729a::Decoder decoder;
    int16_t scratch[FRAME_SAMPLES];
    for (size_t f = 0; f < frame_count; f++) {
        const bool frame_lost = lost != nullptr && lost[f];
        // 16-bit samples go straight to their place; float ones come from
        // the doubles the decoder leaves behind.
        int16_t *pcm = format == SampleFormat::s16
                           ? static_cast<int16_t *>(out) + f * FRAME_SAMPLES
                           : scratch;
        decode_frame_into(decoder, frames + f * FRAME_BYTES, frame_lost, pcm);
        if (format == SampleFormat::f32)
            store_floats(decoder.samples(), static_cast<float *>(out), f);
        else if (format == SampleFormat::f64)
            store_floats(decoder.samples(), static_cast<double *>(out), f);
    }
}

// Resampled values into out from sample `at` on, in the output's format.
void store_resampled(const std::vector<double> &values, SampleFormat format, void *out, size_t at)
{
    for (size_t i = 0; i < values.size(); i++) {
        switch (format) {
        case SampleFormat::s16: static_cast<int16_t *>(out)[at + i] = resampled_pcm16(values[i]); break;
        case SampleFormat::f32:
            static_cast<float *>(out)[at + i] = static_cast<float>(resampled_float(values[i]));
            break;
        case SampleFormat::f64: static_cast<double *>(out)[at + i] = resampled_float(values[i]); break;
        }
    }
}

bool decode_resampled(const uint8_t *frames, size_t frame_count, const bool *lost, SampleFormat format,
                      uint32_t rate, void *out, std::string &error)
{
    Resampler resampler(rate, 1);
    if (!resampler.error().empty()) {
        error = resampler.error();
        return false;
    }
    g729a::Decoder decoder;
    int16_t pcm[FRAME_SAMPLES];
    std::vector<double> block, resampled;
    block.reserve(RESAMPLE_BLOCK_FRAMES * FRAME_SAMPLES);
    size_t written = 0;
    for (size_t first = 0; first < frame_count; first += RESAMPLE_BLOCK_FRAMES) {
        const size_t end = std::min(frame_count, first + RESAMPLE_BLOCK_FRAMES);
        block.clear();
        for (size_t f = first; f < end; f++) {
            decode_frame_into(decoder, frames + f * FRAME_BYTES, lost != nullptr && lost[f], pcm);
            for (size_t i = 0; i < FRAME_SAMPLES; i++)
                block.push_back(resampler_input(decoder.samples()[i]));
        }
        resampled.clear();
        if (!resampler.process(block.data(), block.size(), resampled)) {
            error = resampler.error();
            return false;
        }
        store_resampled(resampled, format, out, written);
        written += resampled.size();
    }
    resampled.clear();
    if (!resampler.finish(resampled)) {
        error = resampler.error();
        return false;
    }
    store_resampled(resampled, format, out, written);
    written += resampled.size();
    assert(written == stream_samples(frame_count, rate));
    return true;
}

}  // namespace

size_t stream_samples(size_t frame_count, uint32_t rate)
{
    const uint64_t decoded = uint64_t{frame_count} * FRAME_SAMPLES;
    return static_cast<size_t>(rate == SAMPLE_RATE ? decoded : resampled_length(decoded, rate));
}

bool decode_stream(const uint8_t *frames, size_t frame_count, const bool *lost, SampleFormat format,
                   uint32_t rate, void *out, std::string &error)
{
    if (rate == SAMPLE_RATE) {
        decode_at_decoder_rate(frames, frame_count, lost, format, out);
        return true;
    }
    return decode_resampled(frames, frame_count, lost, format, rate, out, error);
}

}  // namespace g729a_python
