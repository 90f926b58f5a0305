// Planning and running the passes over a capture: its G.729 streams grouped
// into outputs (calls when asked for, the rest mono), and each group's
// timeline events held in memory, coded frames and all, until the group
// ends, then decoded and written; past the memory budget the groups holding
// most are decoded as they come into outputs kept open, and when no more
// may be open they are left for another pass over the capture (from a
// pipe, they fail, naming the limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "capture/decoding_sink.h"
#include "capture/held_stream.h"
#include "capture/streams.h"
#include "g729a-decode/capture_parts.h"

// A group's decoding: a decoder for each of its streams (its sides: a
// side here is a stream of the group, by its index there) and the channel
// or mixer they feed, several streams of one channel through a chain. It
// exists from the moment its output is fed to the moment its last side's
// end reaches the output; done(side) runs as each side's does.
class GroupDecoding {
public:
    GroupDecoding(PartFiles &files, const Group &group, capture::DecodeQueue &queue,
                  const std::function<void(size_t side)> &done);

    capture::DecodingSink &side(size_t side) { return *sides_[side]; }
    // The call's mixer; nullptr for a mono output.
    capture::CallMixer *mixer() { return mixer_.get(); }

private:
    std::unique_ptr<capture::MonoChannel> mono_;
    std::unique_ptr<capture::CallMixer> mixer_;
    std::vector<std::unique_ptr<capture::ChannelChain>> chains_;
    std::vector<std::unique_ptr<capture::DecodingSink>> sides_;
};

// What stays of a group over the passes: its files, what is held or being
// decoded while it is under way, and the decoders' counts once it has ended.
struct GroupState {
    enum class Mode {
        HELD,      // its events are held in memory until it ends
        LIVE,      // decoded as its events come, its output open
        DEFERRED,  // left for the next pass
        FAILED,    // nothing more of it is decoded
        DONE,
    };

    GroupState(const CaptureRun &run, Group g)
        : group(std::move(g)), files(run, group), held(group.streams.size()),
          lsp_repairs(group.streams.size()), nonfinite_frames(group.streams.size()),
          parity_failures(group.streams.size())
    {
    }

    size_t held_bytes() const;
    // A side's last event has reached the output: its counts are kept, and
    // the decoding let go once every side has ended.
    void side_finished(size_t side);

    Group group;
    PartFiles files;
    Mode mode = Mode::HELD;
    std::vector<capture::HeldStream> held;  // by side
    std::unique_ptr<GroupDecoding> decoding;
    size_t sides_ended = 0;     // in the current pass, by the timelines
    size_t sides_finished = 0;  // at the output
    std::vector<uint64_t> lsp_repairs;  // by side
    std::vector<uint64_t> nonfinite_frames;
    std::vector<uint64_t> parity_failures;
};

using GroupStates = std::vector<std::unique_ptr<GroupState>>;

// The groups of a capture's G.729 streams: the SIP calls' (see
// plan_call_groups), then of the streams of no call, calls when asked for,
// the rest mono. A call whose file name another call already has (the same two SSRCs
// on other addresses) is written as two mono streams instead, so that
// neither replaces the other; a stream whose name another one has (or one
// in taken) is not decoded (*clashing gets it). The names given are added
// to taken.
std::vector<Group> plan_groups(const CaptureRun &run, const capture::CaptureScan &scan,
                               const std::vector<size_t> &audio_streams,
                               std::set<std::string> &taken, std::vector<size_t> *clashing);

// What the passes over a capture came to.
struct PassesOutcome {
    int status = EXIT_DONE;
    std::string problem;  // the first failure, if any
    size_t passes = 0;    // reads of the capture, the first pass included
};

// Decodes the groups of a capture file, whose first pass gave scan, pass
// after pass until every group is written; the states of the groups are
// added to states.
PassesOutcome decode_capture_file(const CaptureRun &run, capture::CaptureScan &scan,
                                  const std::vector<Group> &groups, GroupStates &states);

// Decodes a capture read once from an open stream (standard input): the
// streams are found as they come, held until the end, then grouped and
// decoded; those past the budget are decoded as they come, mono. scan gets
// what a first pass would; clashing, the streams whose names clash.
PassesOutcome decode_capture_stream(const CaptureRun &run, capture::CaptureReader &reader,
                                    capture::StreamChooser &chooser, capture::CaptureScan &scan,
                                    GroupStates &states, std::vector<size_t> *clashing,
                                    bool *readable);
