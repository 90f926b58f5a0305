#include "io/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "decoder/facade.h"
#include "g729a/decoder.hpp"
#include "io/wav_writer.h"

namespace {

constexpr uint32_t INPUT_RATE = g729a::SAMPLE_RATE;
// Output sample frames asked of libsoxr per call.
constexpr size_t OUTPUT_BLOCK_FRAMES = 16384;

// libsoxr sets up the FFT tables its resamplers share, without a lock, the
// first time one uses them (later growth of the tables is locked). Threads
// making their first resamplers at once can set them up together and
// corrupt them: every resampled output of the run is then noise, or the
// program crashes. So the first resampler of the process resamples 10 ms of
// silence at the rate asked for, on one thread while any others wait, and
// the tables hold that rate's transforms before any other resampler runs.
void set_up_libsoxr_once(uint32_t rate, const soxr_io_spec_t &io, const soxr_quality_spec_t &quality,
                         const soxr_runtime_spec_t &runtime)
{
    static std::once_flag set_up;
    std::call_once(set_up, [&] {
        constexpr size_t SILENCE_FRAMES = INPUT_RATE / 100;
        const std::vector<double> silence(SILENCE_FRAMES, 0.0);
        std::vector<double> out(resampled_length(SILENCE_FRAMES, rate) + 1);
        soxr_oneshot(INPUT_RATE, rate, 1, silence.data(), silence.size(), nullptr, out.data(), out.size(),
                     nullptr, &io, &quality, &runtime);
    });
}

}  // namespace

double resampler_input(double decoded) { return std::isfinite(decoded) ? decoded : 0.0; }

int16_t resampled_pcm16(double value) { return pcm16_from_double(value); }

double resampled_float(double value) { return value / FULL_SCALE; }

uint64_t resampled_length(uint64_t input_samples, uint32_t rate)
{
    return (input_samples * rate + INPUT_RATE / 2) / INPUT_RATE;
}

Resampler::Resampler(uint32_t rate, unsigned channels) : rate_(rate), channels_(channels)
{
    // Double precision both ways; the dither flag matters only for integer
    // output, which is not used, and is set to say so.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_io_spec_t io_no_dither = io;
    io_no_dither.flags |= SOXR_NO_DITHER;
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
    set_up_libsoxr_once(rate, io_no_dither, quality, runtime);
    soxr_error_t e = nullptr;
    soxr_ = soxr_create(INPUT_RATE, rate, channels, &e, &io_no_dither, &quality, &runtime);
    if (e != nullptr) {
        fail(e);
        soxr_ = nullptr;
    }
    block_.resize(OUTPUT_BLOCK_FRAMES * channels);
}

Resampler::~Resampler() { soxr_delete(soxr_); }

// Feeds `frames` sample frames (none and in == nullptr: the end of the input)
// and collects every output libsoxr has ready.
bool Resampler::run(const double *in, size_t frames, std::vector<double> &out)
{
    if (soxr_ == nullptr)
        return false;
    size_t consumed = 0;
    for (;;) {
        size_t used = 0, produced = 0;
        soxr_error_t e =
            soxr_process(soxr_, in == nullptr ? nullptr : in + consumed * channels_,
                         frames - consumed, &used, block_.data(), OUTPUT_BLOCK_FRAMES, &produced);
        if (e != nullptr) {
            fail(e);
            return false;
        }
        consumed += used;
        // Never more than the exact length of the input so far.
        const uint64_t room = resampled_length(frames_in_, rate_) - frames_out_;
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(produced, room));
        out.insert(out.end(), block_.begin(), block_.begin() + kept * channels_);
        frames_out_ += kept;
        if (produced < OUTPUT_BLOCK_FRAMES && consumed == frames)
            return true;
        if (used == 0 && produced == 0) {
            fail("libsoxr took no input and gave no output");
            return false;
        }
    }
}

bool Resampler::process(const double *in, size_t frames, std::vector<double> &out)
{
    frames_in_ += frames;
    return frames == 0 || run(in, frames, out);
}

bool Resampler::finish(std::vector<double> &out)
{
    // At the end of the input libsoxr gives what its filter still holds, in
    // pieces, and then nothing more.
    for (;;) {
        const uint64_t had = frames_out_;
        if (!run(nullptr, 0, out))
            return false;
        if (frames_out_ == had)
            break;
    }
    // libsoxr removes its own delay and ends at this length already; the
    // length is made exact here whatever its rounding.
    const uint64_t target = resampled_length(frames_in_, rate_);
    if (frames_out_ < target) {
        out.resize(out.size() + (target - frames_out_) * channels_, 0.0);
        frames_out_ = target;
    }
    return true;
}

const char *resampler_version() { return soxr_version(); }
