#include "g729a-decode/audio_sink.h"

#include "g729a/decoder.hpp"

AudioSink::AudioSink(SampleWriter &writer, const AudioLayout &layout)
    : writer_(writer), layout_(layout)
{
    if (layout.rate != g729a::SAMPLE_RATE)
        resampler_ = std::make_unique<Resampler>(layout.rate, layout.channels);
}

// The sink's status for the writer's.
AudioSink::Status AudioSink::from_writer(SampleWriter::Status status) const
{
    switch (status) {
    case SampleWriter::OK: return OK;
    case SampleWriter::TOO_LARGE: return TOO_LARGE;
    default: return WRITE_FAILED;
    }
}

AudioSink::Status AudioSink::write(const int16_t *const pcm[], const double *const exact[],
                                   size_t count)
{
    const unsigned channels = layout_.channels;
    const size_t total = count * channels;
    if (resampler_ == nullptr && layout_.format == SampleFormat::S16) {
        // At 8000 Hz the decoder's own 16-bit samples are the output.
        if (channels == 1)
            return from_writer(writer_.write(pcm[0], count));
        pcm_.resize(total);
        for (size_t i = 0; i < count; i++)
            for (unsigned c = 0; c < channels; c++)
                pcm_[i * channels + c] = pcm[c][i];
        return from_writer(writer_.write(pcm_.data(), total));
    }
    values_.resize(total);
    for (size_t i = 0; i < count; i++)
        for (unsigned c = 0; c < channels; c++)
            values_[i * channels + c] =
                resampler_ == nullptr ? float_sample(exact[c][i]) : resampler_input(exact[c][i]);
    if (resampler_ == nullptr)
        return from_writer(writer_.write(values_.data(), total));
    resampled_.clear();
    if (!resampler_->process(values_.data(), count, resampled_))
        return RESAMPLING_FAILED;
    return write_resampled();
}

// Writes what the resampler gave, rounded and saturated to 16 bits as the
// decoder rounds its own samples, or scaled for float output.
AudioSink::Status AudioSink::write_resampled()
{
    if (layout_.format == SampleFormat::S16) {
        pcm_.resize(resampled_.size());
        for (size_t i = 0; i < resampled_.size(); i++)
            pcm_[i] = resampled_pcm16(resampled_[i]);
        return from_writer(writer_.write(pcm_.data(), pcm_.size()));
    }
    for (double &v : resampled_)
        v = resampled_float(v);
    return from_writer(writer_.write(resampled_.data(), resampled_.size()));
}

AudioSink::Status AudioSink::finish()
{
    if (resampler_ != nullptr) {
        resampled_.clear();
        if (!resampler_->finish(resampled_))
            return RESAMPLING_FAILED;
        Status status = write_resampled();
        if (status != OK)
            return status;
    }
    return from_writer(writer_.finish());
}
