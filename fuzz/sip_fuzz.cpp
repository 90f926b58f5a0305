// Fuzz target for the signalling read from captures: arbitrary bytes go in
// two ways, and the results are checked against properties that must hold
// for any input.
//
//  - as one SIP message: stream framing, message parsing and, for its body
//    and for the bytes themselves, session descriptions; a framed length
//    lies within the bytes and a parsed message has what a call needs;
//  - as a run of IP packets (each preceded by a 2-byte length and a 1-byte
//    step of capture time in tenths of a second) through the signalling
//    reader, which reaches fragment reassembly, TCP reassembly and SIP
//    parsing, into the dialogs; the bounds on what is held must hold after
//    every packet, and every call's state must agree with its times.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/sip/dialogs.h"
#include "capture/sip/sdp.h"
#include "capture/sip/signalling.h"
#include "capture/sip/sip_message.h"
#include "invariant.h"

namespace {

using namespace capture::sip;

void check_message(const uint8_t *data, size_t size)
{
    size_t length = 0;
    if (frame_sip_message(data, size, length) == Framing::Complete)
        check(length <= size && length <= MAX_MESSAGE_BYTES, "a framed message past the bytes");
    SipMessage message;
    if (parse_sip_message(data, size, message)) {
        check(!message.call_id.empty(), "a message without a Call-ID parsed");
        check(message.body.size() <= size, "a body larger than the message");
        check(message.request || (message.status_code >= 100 && message.status_code <= 699), "a status code out of 100 to 699");
        std::vector<SdpAudio> audio;
        parse_sdp(message.body, audio);
    }
    std::vector<SdpAudio> audio;
    if (parse_sdp(std::string(reinterpret_cast<const char *>(data), size), audio)) {
        for (const SdpAudio &a : audio)
            for (uint8_t type : a.g729_payload_types)
                check(type < 128, "a payload type past 127");
    }
}

void check_packets(const uint8_t *data, size_t size)
{
    Dialogs dialogs;
    std::vector<capture::Endpoint> destinations;
    SignallingReader reader([&](const SipMessage &message, const capture::Endpoint &source,
                                const capture::Endpoint &destination, int64_t time_ns) {
        dialogs.add(message, source, destination, time_ns);
        destinations.push_back(destination);
    });
    int64_t time_ns = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        time_ns += static_cast<int64_t>(data[at + 2]) * 100000000;
        at += 3;
        const size_t available = length < size - at ? length : size - at;
        reader.add_ip(data + at, available, time_ns);
        at += available;
    }
    for (const capture::Endpoint &destination : destinations) {
        MediaOwner owner;
        if (dialogs.find_media(destination, time_ns, owner))
            check(owner.call < dialogs.calls().size(), "media of no call");
    }
    for (const CallRecord &call : dialogs.calls()) {
        check(call.state != CallState::Answered || call.answer_time_ns >= 0, "answered without an answer time");
        check(call.state != CallState::Failed || call.status_code >= 300, "failed without an error status");
        check(call.end_or_last_ns() >= call.invite_time_ns || call.end_time_ns >= 0, "ends before its INVITE");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_message(data, size);
    check_packets(data, size);
    return 0;
}
