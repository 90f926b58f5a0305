// Resampling decoded speech from 8000 Hz to another rate with libsoxr: its
// very high quality recipe, double precision in and out, no dither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"
#include "io/failure.h"

// The rates a stream can be resampled to; 8000 is the decoder's own.
constexpr uint32_t RESAMPLE_MIN_RATE = g729a::SAMPLE_RATE;
constexpr uint32_t RESAMPLE_MAX_RATE = 48000;

// The value the resampler is given for one of the decoder's doubles before
// rounding (16-bit scale): a non-finite one would spread over the whole
// filter length, so it enters as silence.
double resampler_input(double decoded);
// A resampled value as a 16-bit sample, rounded and saturated as the decoder
// rounds its own samples, without dither.
int16_t resampled_pcm16(double value);
// A resampled value as a float sample, full scale 1.0 (exact: over a power
// of two); f32 output rounds this once more.
double resampled_float(double value);

// The number of output samples for input_samples samples at 8000 Hz:
// input_samples x rate / 8000, rounded to the nearest (halves up).
uint64_t resampled_length(uint64_t input_samples, uint32_t rate);

// One stream of interleaved channels at 8000 Hz in, the same at `rate` out,
// time-aligned (the filter's delay removed) and exactly resampled_length()
// sample frames long once finished.
class Resampler {
public:
    Resampler(uint32_t rate, unsigned channels);
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    ~Resampler();

    // Empty when the resampler was made and has not failed; else libsoxr's reason.
    const std::string &error() const { return failure_.reason; }
    const Failure &failure() const { return failure_; }

    // Takes `frames` sample frames and appends what is ready to out.
    bool process(const double *in, size_t frames, std::vector<double> &out);
    // Ends the input and appends the rest of the output.
    bool finish(std::vector<double> &out);

private:
    bool run(const double *in, size_t frames, std::vector<double> &out);

    struct soxr *soxr_ = nullptr;
    uint32_t rate_;
    unsigned channels_;
    uint64_t frames_in_ = 0;
    uint64_t frames_out_ = 0;
    std::vector<double> block_;
    Failure failure_;
    void fail(const char *reason) { failure_ = Failure{Step::RESAMPLE, "", 0, reason}; }
};

// The libsoxr version, as "libsoxr-0.1.3".
const char *resampler_version();
