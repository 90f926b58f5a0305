#include "io/frame_judgement.h"

#include <algorithm>

#include "decoder/facade.h"
#include "g729a/g729a.h"

bool FrameJudgement::looks_like_g729() const
{
    if (frames_checked < JUDGEMENT_MIN_FRAMES)
        return true;
    return parity_failures * FAILING_DENOMINATOR < frames_checked * FAILING_NUMERATOR;
}

void FrameJudge::add(const std::uint8_t *frame)
{
    if (std::all_of(frame, frame + G729A_FRAME_BYTES, [](std::uint8_t b) { return b == 0; }))
        return;
    const bool fails = unpack_frame(frame).parity_error;
    failures_all_ += fails;
    if (checked_ == JUDGED_FRAMES)
        return;
    checked_++;
    failures_ += fails;
}

void FrameJudge::add_frames(const std::uint8_t *frames, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; i++)
        add(frames + i * G729A_FRAME_BYTES);
}

FrameJudgement FrameJudge::judgement() const { return FrameJudgement{checked_, failures_}; }

std::string implausible_frames_reason(const FrameJudgement &judgement)
{
    return "does not look like G.729 frames: " + std::to_string(judgement.parity_failures) +
           " of " + std::to_string(judgement.frames_checked) + " frames fail the parity check";
}
