#include "io/frame_judgement.h"

#include <algorithm>

#include "decoder/facade.h"

namespace {
constexpr std::uint64_t FRAMES_JUDGED = 200;
constexpr std::uint64_t FEWEST_FRAMES_JUDGED = 20;
// A quarter or more failing: parity_failures * 4 >= frames_checked.
constexpr std::uint64_t FAILING_SHARE_DIVISOR = 4;
}  // namespace

bool FrameJudgement::looks_like_g729() const
{
    return frames_checked < FEWEST_FRAMES_JUDGED ||
           parity_failures * FAILING_SHARE_DIVISOR < frames_checked;
}

void FrameJudge::add(const std::uint8_t *frame)
{
    if (std::all_of(frame, frame + FRAME_BYTES, [](std::uint8_t b) { return b == 0; }))
        return;
    const bool failed = unpack_frame(frame).parity_error;
    failures_all_ += failed;
    if (judged_.frames_checked < FRAMES_JUDGED) {
        judged_.frames_checked++;
        judged_.parity_failures += failed;
    }
}

FrameJudgement FrameJudge::judgement() const { return judged_; }
