// Parsing one captured packet down to its RTP header: the link layer
// (Ethernet with 802.1Q tags, Linux cooked v1 and v2, raw IP, BSD loopback),
// IPv4 or IPv6, UDP and RTP version 2. Every length the packet claims is
// checked against the bytes that were captured.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

// An IPv4 or IPv6 address; IPv4 uses the first 4 bytes, the rest are zero.
struct Address {
    uint8_t family = 0;  // 4 or 6
    uint8_t bytes[16] = {};
};

struct Endpoint {
    Address address;
    uint16_t port = 0;
};

bool operator==(const Address &a, const Address &b);
bool operator==(const Endpoint &a, const Endpoint &b);

// The fields of an RTP header that place a packet in its stream, and where
// its payload lies in the packet.
struct RtpPacket {
    Endpoint source;
    Endpoint destination;
    uint32_t ssrc = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint8_t payload_type = 0;
    bool marker = false;
    const uint8_t *payload = nullptr;  // inside the packet's bytes
    size_t payload_length = 0;         // without the padding
};

// Why a packet is not an RTP packet.
enum class PacketKind {
    Rtp,         // parsed; the RtpPacket is filled in
    Fragment,    // a fragment of an IPv4 or IPv6 datagram
    NotUdp,      // not IP, or IP carrying something other than UDP
    NotRtp,      // UDP whose payload is not RTP version 2 (RTCP among them)
    Truncated,   // a header claims more bytes than were captured
    UnknownLink  // a link type this parser does not read
};

// Link types, as libpcap's pcap_datalink() gives them (DLT_ values).
constexpr int LINK_NULL = 0;          // BSD loopback, family in host byte order
constexpr int LINK_ETHERNET = 1;
constexpr int LINK_RAW = 12;          // raw IPv4 or IPv6 (LINKTYPE_RAW 101)
constexpr int LINK_RAW_BSDOS = 14;    // the same on BSD/OS
constexpr int LINK_LOOP = 108;        // BSD loopback, family in network byte order
constexpr int LINK_LINUX_SLL = 113;
constexpr int LINK_IPV4 = 228;
constexpr int LINK_IPV6 = 229;
constexpr int LINK_LINUX_SLL2 = 276;

// Where a packet's IP header lies behind its link layer.
struct IpLayer {
    const uint8_t *data = nullptr;
    size_t length = 0;
    int version = 0;  // 4 or 6 as the link layer says, 0 when the IP header itself tells
};

// Steps over the link layer of a packet; returns Rtp (meaning: found) with
// ip set, or the reason there is no IP header to read.
PacketKind locate_ip(int link_type, const uint8_t *data, size_t length, IpLayer &ip);

// Where a walk over an IPv6 packet's extension headers stopped.
enum class Ipv6Stop {
    Upper,           // at the upper layer (UDP, TCP or another): next names it
    FragmentHeader,  // at a fragment header
    Truncated,       // a header runs past the bytes
    TooMany          // more extension headers than are followed
};

struct Ipv6Walk {
    Ipv6Stop stop = Ipv6Stop::Truncated;
    uint8_t next = 0;             // the header type where it stopped
    const uint8_t *at = nullptr;  // that header's bytes
    size_t left = 0;              // from there to the end of the payload
};

constexpr uint8_t IPV6_FRAGMENT_HEADER_TYPE = 44;

// Steps over the hop-by-hop, routing, destination options and
// authentication headers from header type next at the given bytes.
Ipv6Walk walk_ipv6_extensions(uint8_t next, const uint8_t *at, size_t left);

// Parses one packet of the given link type; fills rtp when it returns Rtp
// (and may have set some of its fields when it does not).
PacketKind parse_packet(int link_type, const uint8_t *data, size_t length, RtpPacket &rtp);

// Parses a UDP payload as an RTP version 2 packet: CSRC list, extension
// header and padding are stepped over. Returns false (leaving the endpoints
// alone) when the bytes are not such a packet.
bool parse_rtp(const uint8_t *data, size_t length, RtpPacket &rtp);

}  // namespace capture
