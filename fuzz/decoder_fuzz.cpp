// Fuzz target for the decoder: arbitrary byte streams go through
// decoder_init and decode_frame, and every frame's 16-bit output must be the
// rounding of the samples decoded_samples() reports.
//
// Input layout: records of 11 bytes, a flag byte (bit 0 is the bad-frame
// flag, the other bits are ignored) followed by a 10-byte coded frame. A
// trailing partial record is dropped.
//
// decoder_init resets the whole state, so every input decodes as it would in
// a fresh process. The frame's non-finite flag must agree with the samples.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "g729a/decoder.h"

namespace {

constexpr size_t RECORD_BYTES = 11;

// Rounds halves away from zero and saturates, in the order the decoder
// states it: add or subtract 0.5, clamp, truncate. NaN gives 0.
int16_t expected_pcm(double x)
{
    if (std::isnan(x))
        return 0;
    double r = x >= 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0)
        r = 32767.0;
    else if (r < -32768.0)
        r = -32768.0;
    return static_cast<int16_t>(std::trunc(r));
}

[[noreturn]] void fail(size_t frame, int i, double x, int16_t got, int16_t want)
{
    std::fprintf(stderr, "frame %zu sample %d: decoded %a gave %d, expected %d\n", frame, i, x,
                 got, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decoder_init();
    for (size_t pos = 0, frame = 0; pos + RECORD_BYTES <= size; pos += RECORD_BYTES, frame++) {
        int16_t out[80];
        const unsigned flags = decode_frame(data + pos + 1, out, data[pos] & 1);
        const double *decoded = decoded_samples();
        bool nonfinite = false;
        for (int i = 0; i < 80; i++) {
            int16_t want = expected_pcm(decoded[i]);
            if (out[i] != want)
                fail(frame, i, decoded[i], out[i], want);
            nonfinite |= !std::isfinite(decoded[i]);
        }
        if (nonfinite != ((flags & G729A_NONFINITE) != 0)) {
            std::fprintf(stderr, "frame %zu: non-finite flag %u disagrees with the samples\n",
                         frame, flags);
            std::abort();
        }
    }
    return 0;
}
