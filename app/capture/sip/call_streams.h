// The calls of a capture, found while its first pass reads it: the packets
// that are not RTP go to the signalling reader and the dialogs, and each new
// RTP stream is placed in the call whose announced media it is sent to, its
// G.729 payload type the one that call's session descriptions give. Streams
// of no call take the payload types given by the user (18 by default).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "capture/sip/dialogs.h"
#include "capture/sip/signalling.h"
#include "capture/streams.h"

namespace capture::sip {

class CallFinder : public StreamChooser {
public:
    // types: the payload types that mean G.729 for streams of no call, the
    // first of them taken for a stream that starts with another one.
    // max_gap_samples: where a gap ends the output of a stream of no call;
    // a call's streams keep pauses of real time (a hold) whatever their length.
    CallFinder(std::vector<uint8_t> types, uint64_t max_gap_samples = MAX_GAP_SAMPLES);
    // The signalling reader hands messages to this very object.
    CallFinder(const CallFinder &) = delete;
    CallFinder &operator=(const CallFinder &) = delete;

    void other_packet(const CapturedPacket &packet) override;
    void choose(const RtpPacket &first, int64_t time_ns, StreamSummary &stream) override;

    const Dialogs &dialogs() const { return dialogs_; }
    // Takes the last packets of the calls' streams as their last packets,
    // for the end of calls still open; after the scan.
    void note_streams(const CaptureScan &scan);
    const SignallingReader &signalling() const { return signalling_; }
    // True when some capture time has a part below the microsecond: times
    // are then written with 9 decimals, else with 6.
    bool nanosecond_times() const { return nanosecond_times_; }

private:
    FixedPayloadTypes no_call_;
    Dialogs dialogs_;
    SignallingReader signalling_;
    bool nanosecond_times_ = false;
};

// A capture time as ISO 8601 UTC: 2023-11-14T22:13:20.000000Z (or 9 decimals).
std::string iso_time(int64_t time_ns, bool nanoseconds);

// The fields of an output name, from a --name pattern: %c the Call-ID, %f
// and %t the From and To users, %d and %T the date (YYYYMMDD) and time
// (HHMMSS) of the INVITE, in UTC or the machine's zone, %s the capture's
// stem, %% a %. Each field is cut to MAX_NAME_FIELD bytes and its
// characters outside A-Za-z0-9+-._@ become _; a leading . becomes _.
constexpr size_t MAX_NAME_FIELD = 64;
constexpr char DEFAULT_CALL_NAME[] = "%s-%d-%T-%f-%t-%c";

// True when the pattern is sound: every % is followed by c, f, t, d, T, s or
// %, and it holds no /.
bool valid_name_pattern(const std::string &pattern);

std::string call_name(const std::string &pattern, const CallRecord &call, const std::string &stem,
                      bool local_time);

// Text made safe for a file name, as the fields of call_name are.
std::string name_field(const std::string &text);

}  // namespace capture::sip
