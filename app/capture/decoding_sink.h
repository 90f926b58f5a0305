// Decoding a stream's timeline: received frames through a g729a::Decoder,
// lost frames concealed by the same decoder, silence as exact zeros with the
// decoder left where it is, and a fresh decoder for each part after a split.
#pragma once

#include <cstddef>
#include <cstdint>

#include <g729a/decoder.hpp>

#include "call_audio.h"
#include "timeline.h"

namespace capture {

class DecodingSink : public TimelineSink {
public:
    explicit DecodingSink(ChannelOutput &output) : output_(output) {}

    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override;
    void silence(uint64_t samples, int64_t time_ns) override;
    void split(uint64_t gap_samples, int64_t time_ns) override;
    void finished() override { output_.finished(); }

    // LSP repairs the decoder made (a low and a high one in one frame count
    // as two), and frames with a sample that was not finite before rounding.
    uint64_t lsp_repairs() const { return lsp_repairs_; }
    uint64_t nonfinite_frames() const { return nonfinite_frames_; }

private:
    ChannelOutput &output_;
    g729a::Decoder decoder_;
    uint64_t lsp_repairs_ = 0;
    uint64_t nonfinite_frames_ = 0;
};

}  // namespace capture
