// SIP messages with session descriptions for the tests, written out whole
// so that each test shows the bytes it plants.
#pragma once

#include <string>
#include <vector>

#include "capture/capture_writer.h"

namespace capture_test {

// An audio offer or answer: where its sender receives, and its rtpmap lines.
struct Sdp {
    std::string address = "127.0.0.1";
    uint16_t port = 4000;
    std::string payload_types = "18";
    std::string attributes;  // further a= lines, each ending in \r\n
};

inline std::string sdp_text(const Sdp &sdp)
{
    const std::string family = sdp.address.find(':') != std::string::npos ? "IP6" : "IP4";
    return "v=0\r\no=- 1 1 IN " + family + " " + sdp.address + "\r\ns=-\r\nc=IN " + family + " " + sdp.address +
           "\r\nt=0 0\r\nm=audio " + std::to_string(sdp.port) + " RTP/AVP " + sdp.payload_types + "\r\n" +
           sdp.attributes;
}

// The parties and dialog of a call.
struct Dialog {
    std::string call_id = "call-1@127.0.0.1";
    std::string from = "\"Alice\" <sip:+34911234567@127.0.0.1>;tag=a1";
    std::string to = "<sip:+34917654321@127.0.0.2>";
    std::string to_tag = "b2";
};

// A request of the caller (From as the dialog's) or, with from_callee, of
// the callee (From and To swapped, as in-dialog requests have them).
inline std::string sip_request(const Dialog &d, const std::string &method, int cseq, const std::string &body = "",
                               bool from_callee = false)
{
    const std::string to_with_tag = d.to + ";tag=" + d.to_tag;
    const bool initial = method == "INVITE" && cseq == 1;
    const std::string from = from_callee ? to_with_tag : d.from;
    const std::string to = from_callee ? d.from : (initial || method == "CANCEL" ? d.to : to_with_tag);
    std::string m = method + " sip:+34917654321@127.0.0.2 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + std::to_string(cseq) + "\r\n"
                             "From: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + d.call_id + "\r\nCSeq: " +
                    std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\n";
    if (!body.empty())
        m += "Content-Type: application/sdp\r\n";
    return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A response to the request of that method and CSeq; the callee answers
// the caller's requests unless to_callee says the request was the callee's.
inline std::string sip_response(const Dialog &d, int status, const std::string &method, int cseq,
                                const std::string &body = "", bool to_callee = false)
{
    const std::string to_with_tag = d.to + ";tag=" + d.to_tag;
    std::string m = "SIP/2.0 " + std::to_string(status) + " Reason\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + std::to_string(cseq) + "\r\n"
                    "From: " + (to_callee ? to_with_tag : d.from) + "\r\nTo: " + (to_callee ? d.from : to_with_tag) +
                    "\r\nCall-ID: " + d.call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    if (!body.empty())
        m += "Content-Type: application/sdp\r\n";
    return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

}  // namespace capture_test
