// Fuzz target for the decoder: arbitrary byte streams go through
// decoder_init and decode_frame, and every frame's 16-bit output must be the
// rounding of the samples decoded_samples() reports.
//
// Input layout: records of 11 bytes, a flag byte (bit 0 is the bad-frame
// flag, the other bits are ignored) followed by a 10-byte coded frame. A
// trailing partial record is dropped.
//
// decoder_init runs once per input, but some decoder state takes its value
// only when the program is loaded and is not reset by it (the LSP memory of
// the previous frame, the noise seed, the gain predictor's energies, the
// postfilter's tilt memory and gain). In one fuzzing process that state
// carries over from input to input, so an input may not reproduce a result
// on its own. That is fine for what this target looks for: crashes, undefined
// behaviour and a wrong 16-bit conversion. One consequence: after an input
// whose samples overflow to infinity and NaN (hundreds of frames of certain
// patterns), the postfilter's tilt memory and gain stay NaN, and every later
// input in the process decodes to NaN samples, which convert to 0. That is
// why no such stream is among the seeds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decoder.h"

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
        decode_frame(data + pos + 1, out, data[pos] & 1);
        const double *decoded = decoded_samples();
        for (int i = 0; i < 80; i++) {
            int16_t want = expected_pcm(decoded[i]);
            if (out[i] != want)
                fail(frame, i, decoded[i], out[i], want);
        }
    }
    return 0;
}
