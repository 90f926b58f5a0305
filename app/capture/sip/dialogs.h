// Calls followed through their SIP messages, by Call-ID: who calls whom,
// when the call was made, answered and ended, how it ended, and where each
// side asked for its audio over time (offers and answers, early media,
// re-INVITEs and UPDATEs that hold or move it). RTP is attached to a call
// when it is sent to a side's announced media at that time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/packet.h"
#include "capture/sip/sdp.h"
#include "capture/sip/sip_message.h"

namespace capture::sip {

enum class CallState { Open, Answered, Cancelled, Failed };
enum class Side { Caller = 0, Callee = 1 };

// RTP sent to a side's media after its call's end is still that call's for
// this long: the last packets cross the BYE.
constexpr int64_t MEDIA_AFTER_END_NS = int64_t{2} * 1000000000;

// Where one side asked for its audio from a time on.
struct MediaAnnouncement {
    int64_t time_ns = 0;
    Endpoint media;  // port 0 when it has none (refused, or no address)
    bool held = false;
    std::vector<uint8_t> payload_types;
    std::vector<uint8_t> g729_payload_types;
};

struct CallRecord {
    std::string call_id;
    NameAddress from;
    NameAddress to;
    Endpoint caller_signalling;  // the sender of the first INVITE
    Endpoint callee_signalling;  // where it was sent
    int64_t invite_time_ns = 0;
    int64_t answer_time_ns = -1;  // the 200 to the INVITE; -1 when none
    int64_t end_time_ns = -1;     // BYE, CANCEL or a final error; -1 while open
    int64_t last_time_ns = 0;     // its last SIP message (or attached packet)
    CallState state = CallState::Open;
    int status_code = 0;                      // the final response to the INVITE, 0 before one
    std::vector<MediaAnnouncement> media[2];  // by Side, in time order

    // The end for a report: the end seen, else the last packet.
    int64_t end_or_last_ns() const { return end_time_ns >= 0 ? end_time_ns : last_time_ns; }
};

// Calls one capture may hold; INVITEs of further calls are counted and
// passed over, so that memory stays bounded (a few hundred bytes a call).
constexpr size_t MAX_CALLS = 1000000;

// Which call a packet belongs to, and the side that sent it.
struct MediaOwner {
    size_t call = 0;
    Side sender = Side::Caller;
    // The receiving side's announcement; valid until the next add().
    const MediaAnnouncement *announcement = nullptr;
};

class Dialogs {
public:
    // One parsed message, seen at capture time time_ns.
    void add(const SipMessage &message, const Endpoint &source, const Endpoint &destination,
             int64_t time_ns);

    // The call whose side had announced destination as its media at time
    // time_ns (the latest such announcement, so that ports used again by a
    // later call go to it); false when none.
    bool find_media(const Endpoint &destination, int64_t time_ns, MediaOwner &owner) const;

    // A packet of call `call` seen at time_ns, for the end of open calls.
    void note_packet(size_t call, int64_t time_ns);

    const std::vector<CallRecord> &calls() const { return calls_; }
    // INVITEs of calls beyond MAX_CALLS, passed over.
    uint64_t calls_left_out() const { return calls_left_out_; }

private:
    struct EndpointHash {
        size_t operator()(const Endpoint &endpoint) const;
    };
    struct MediaUse {
        size_t call;
        Side side;
        size_t announcement;
    };

    void announce(size_t call, Side side, const std::string &sdp, int64_t time_ns);
    void add_request(CallRecord &call, size_t index, const SipMessage &message, Side sender,
                     int64_t time_ns);
    void add_response(CallRecord &call, size_t index, const SipMessage &message, Side sender,
                      int64_t time_ns);

    std::vector<CallRecord> calls_;
    uint64_t calls_left_out_ = 0;
    std::vector<std::string> caller_tags_;  // by call: the From tag of its first INVITE
    std::unordered_map<std::string, size_t> by_call_id_;
    std::unordered_map<Endpoint, std::vector<MediaUse>, EndpointHash> by_media_;
};

// "answered", "cancelled", "failed" or "open".
const char *call_state_name(CallState state);

// The state a call is reported in: open while no end was seen (an answered
// call the capture stops in the middle of, say), else its state.
CallState reported_state(const CallRecord &call);

}  // namespace capture::sip
