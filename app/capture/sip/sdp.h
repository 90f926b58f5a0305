// Session descriptions carried by SIP: for each audio stream, the address
// and port its sender wants to receive on, its payload types, which of them
// are G.729, and whether it is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/packet.h"

namespace capture::sip {

enum class MediaDirection { SendReceive, SendOnly, ReceiveOnly, Inactive };

struct SdpAudio {
    Endpoint media;                           // where this party receives; port 0 when refused
    bool has_address = false;                 // a c= line applied (session or media level)
    std::vector<uint8_t> payload_types;       // as the m= line lists them
    std::vector<uint8_t> g729_payload_types;  // G729, G729A or G729/8000/1 by rtpmap, or a bare 18
    MediaDirection direction = MediaDirection::SendReceive;

    // A hold: sendonly, inactive, or a connection address of all zeros.
    bool held() const;
};

// The audio streams of a session description, in order. False when the
// text is not one (no v= line, or an m= line that cannot be read); a c=
// line without a numeric address (a host name) is passed over.
bool parse_sdp(const std::string &text, std::vector<SdpAudio> &audio);

}  // namespace capture::sip
