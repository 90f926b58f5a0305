// SIP messages as text: telling them from other payloads by their first
// line, finding where one ends in a byte stream, and reading the header
// fields that calls are followed by. Every read is bounded by the bytes
// given; compact header names count as their long forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture::sip {

// The largest message read; a longer one is counted and skipped.
constexpr size_t MAX_MESSAGE_BYTES = 65536;

// True when the bytes begin with a SIP request line ("INVITE sip:... SIP/2.0")
// or status line ("SIP/2.0 200 OK"). Reads at most the first line.
bool starts_sip_message(const uint8_t *data, size_t length);

// True when the bytes may begin a SIP message whose first line they cut
// short (a TCP segment ending inside it), or begin a whole one.
bool may_start_sip_message(const uint8_t *data, size_t length);

// Where a message ends in a byte stream that begins with one.
enum class Framing {
    Complete,  // length is the message's size, body included
    NeedMore,  // its header or body is not all there yet
    Malformed  // no sound Content-Length, or larger than MAX_MESSAGE_BYTES
};
// A stream message carries its Content-Length; one without ends at its
// header (an empty body).
Framing frame_sip_message(const uint8_t *data, size_t length, size_t &message_length);

// A From or To value: `"Alice" <sip:+34911234567@host;user=phone>;tag=1`.
struct NameAddress {
    std::string display_name;  // unquoted, empty when absent
    std::string uri;           // sip:+34911234567@host;user=phone
    std::string user;          // +34911234567 (the number of a tel: URI)
    std::string tag;
};

struct SipMessage {
    bool request = false;
    std::string method;   // of a request
    int status_code = 0;  // of a response
    std::string call_id;
    NameAddress from;
    NameAddress to;
    uint32_t cseq = 0;
    std::string cseq_method;
    std::string content_type;  // lower case, without parameters
    std::string body;
};

// Parses one whole message (a UDP datagram, or what frame_sip_message
// delimited). False when it is not a sound SIP message: no start line, no
// Call-ID, From, To or CSeq, or a Content-Length past its end. A datagram's
// body is Content-Length bytes when given, else the rest.
bool parse_sip_message(const uint8_t *data, size_t length, SipMessage &message);

// Reads a From or To value; false when it holds no URI.
bool parse_name_address(const std::string &value, NameAddress &address);

}  // namespace capture::sip
