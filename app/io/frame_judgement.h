// Whether a stream of 10-byte frames looks like G.729 at all. Every frame
// an encoder writes carries a parity bit over the first subframe's pitch
// delay that is always right; bytes that are not G.729 (random data, PCM,
// another codec) fail it on about half of their frames. The first 200
// frames that are not ten zero bytes (padding some recorders write, counted
// neither way) are checked; when at least 20 are checked and a quarter or
// more of them fail, the stream is not taken for G.729.
#pragma once

#include <cstdint>

struct FrameJudgement {
    std::uint64_t frames_checked;
    std::uint64_t parity_failures;
    bool looks_like_g729() const;
};

// Fed every frame of a stream in order.
class FrameJudge {
public:
    void add(const std::uint8_t *frame);
    FrameJudgement judgement() const;
    // Parity failures over every frame added, zero frames excepted.
    std::uint64_t parity_failures_all() const { return failures_all_; }

private:
    FrameJudgement judged_{0, 0};
    std::uint64_t failures_all_ = 0;
};
