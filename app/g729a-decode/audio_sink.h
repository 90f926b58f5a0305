// From decoded samples to the bytes of the output: channels interleaved,
// resampled when another rate is asked for, in the output's sample format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/resampler.h"
#include "io/wav_writer.h"

class AudioSink {
public:
    enum Status { OK, WRITE_FAILED, TOO_LARGE, RESAMPLING_FAILED };

    // layout: what the output holds; at a rate other than 8000 the samples
    // are resampled.
    AudioSink(SampleWriter &writer, const AudioLayout &layout);

    // Takes `count` samples of each channel at 8000 Hz: pcm[c], the
    // decoder's 16-bit samples, and exact[c], its doubles before rounding.
    Status write(const int16_t *const pcm[], const double *const exact[], size_t count);
    // Ends the stream: the rest of the resampler's output.
    Status finish();

    // What failed after a status other than OK: the resampler or the writer.
    const Failure &failure() const
    {
        return resampler_ && resampler_->failure().failed() ? resampler_->failure()
                                                            : writer_.failure();
    }

private:
    Status write_resampled();
    Status from_writer(SampleWriter::Status status) const;

    SampleWriter &writer_;
    AudioLayout layout_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<int16_t> pcm_;       // interleaved 16-bit samples
    std::vector<double> values_;     // interleaved doubles
    std::vector<double> resampled_;  // the resampler's output, interleaved
};
