// Judges from its first frames whether a stream of 10-byte frames looks like
// G.729. Every frame carries a parity bit over the first subframe's pitch
// delay, which an encoder always sets right: a real recording shows no or
// almost no parity failures, while bytes that are not G.729 (random data,
// PCM, another codec) fail on about half of the frames or all of them.
// Frames of ten zero bytes, which some recorders pad with, count neither way.
//
// One judgement for every caller (g729a-decode, the Python module, the web
// page), so that each refuses the same inputs.
#pragma once

#include <cstdint>
#include <string>

// Frames looked at for the judgement, at most: the first ones not all zero.
constexpr std::uint64_t JUDGED_FRAMES = 200;
// Fewer frames checked than this are too few to judge: the stream passes.
constexpr std::uint64_t JUDGEMENT_MIN_FRAMES = 20;
// The stream fails when at least this share of the frames checked fails,
// as a fraction: FAILING_NUMERATOR / FAILING_DENOMINATOR (25 %).
constexpr std::uint64_t FAILING_NUMERATOR = 1;
constexpr std::uint64_t FAILING_DENOMINATOR = 4;

struct FrameJudgement {
    // Frames looked at: not all-zero, at most the first JUDGED_FRAMES such.
    std::uint64_t frames_checked;
    std::uint64_t parity_failures;  // of those, the frames whose pitch parity bit fails
    // Fewer than JUDGEMENT_MIN_FRAMES checked, or fewer than 25 % failing.
    bool looks_like_g729() const;
};

class FrameJudge {
public:
    // The next 10-byte frame of the stream.
    void add(const std::uint8_t *frame);
    // The next count frames, one after the other.
    void add_frames(const std::uint8_t *frames, std::uint64_t count);
    FrameJudgement judgement() const;
    // Over every frame added (all-zero frames excluded), for reports.
    std::uint64_t parity_failures_all() const { return failures_all_; }

private:
    std::uint64_t checked_ = 0;       // of the first JUDGED_FRAMES non-zero frames
    std::uint64_t failures_ = 0;      // among those
    std::uint64_t failures_all_ = 0;  // among every non-zero frame
};

// "does not look like G.729 frames: N of M frames fail the parity check".
std::string implausible_frames_reason(const FrameJudgement &judgement);
