// From IP packets to SIP messages: fragments, UDP and TCP.
#include "capture/sip/signalling.h"

#include <cstring>

#include "io/byte_order.h"

namespace capture::sip {

namespace {

constexpr uint8_t PROTOCOL_TCP = 6;
constexpr uint8_t PROTOCOL_UDP = 17;
constexpr size_t IPV4_MIN_HEADER = 20;
constexpr size_t IPV6_HEADER = 40;
constexpr size_t UDP_HEADER = 8;
constexpr size_t TCP_MIN_HEADER = 20;
constexpr size_t IPV6_FRAGMENT_HEADER = 8;
constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RESET = 0x04;

Address make_address(uint8_t family, const uint8_t *bytes)
{
    Address address;
    address.family = family;
    std::memcpy(address.bytes, bytes, family == 4 ? 4 : 16);
    return address;
}

}  // namespace

SignallingReader::SignallingReader(SipHandler handler)
    : handler_(std::move(handler)),
      tcp_([this](const Endpoint &source, const Endpoint &destination, const uint8_t *data,
                  size_t length,
                  int64_t time_ns) { add_message(source, destination, data, length, time_ns); })
{
}

void SignallingReader::add_ip(const uint8_t *data, size_t length, int64_t time_ns)
{
    if (length < 1)
        return;
    switch (data[0] >> 4) {
    case 4: add_ipv4(data, length, time_ns); break;
    case 6: add_ipv6(data, length, time_ns); break;
    default: break;
    }
}

void SignallingReader::add_ipv4(const uint8_t *data, size_t length, int64_t time_ns)
{
    if (length < IPV4_MIN_HEADER)
        return;
    const size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
    const size_t total = be16(data + 2);
    if (header < IPV4_MIN_HEADER || total < header || total > length)
        return;
    const Address source = make_address(4, data + 12);
    const Address destination = make_address(4, data + 16);
    const uint16_t fragment_field = be16(data + 6);
    const uint8_t protocol = data[9];
    if ((fragment_field & 0x3FFF) == 0) {
        add_upper(protocol, source, destination, data + header, total - header, time_ns);
        return;
    }
    Fragment fragment;
    fragment.source = source;
    fragment.destination = destination;
    fragment.identification = be16(data + 4);
    fragment.protocol = protocol;
    fragment.offset = static_cast<size_t>(fragment_field & 0x1FFF) * 8;
    fragment.more = (fragment_field & 0x2000) != 0;
    fragment.data = data + header;
    fragment.length = total - header;
    uint8_t whole_protocol;
    if (fragments_.add(fragment, time_ns, datagram_, whole_protocol)) {
        const std::vector<uint8_t> whole = std::move(datagram_);
        add_upper(whole_protocol, source, destination, whole.data(), whole.size(), time_ns);
    }
}

void SignallingReader::add_ipv6(const uint8_t *data, size_t length, int64_t time_ns)
{
    if (length < IPV6_HEADER)
        return;
    const size_t payload_length = be16(data + 4);
    if (payload_length == 0 || IPV6_HEADER + payload_length > length)
        return;
    const Address source = make_address(6, data + 8);
    const Address destination = make_address(6, data + 24);
    const Ipv6Walk walk = walk_ipv6_extensions(data[6], data + IPV6_HEADER, payload_length);
    if (walk.stop == Ipv6Stop::Upper) {
        add_upper(walk.next, source, destination, walk.at, walk.left, time_ns);
        return;
    }
    if (walk.stop != Ipv6Stop::FragmentHeader || walk.left < IPV6_FRAGMENT_HEADER)
        return;
    const uint8_t *at = walk.at;
    const size_t left = walk.left;
    const uint16_t field = be16(at + 2);
    Fragment fragment;
    fragment.source = source;
    fragment.destination = destination;
    fragment.identification = be32(at + 4);
    fragment.protocol = at[0];
    fragment.offset = static_cast<size_t>(field >> 3) * 8;
    fragment.more = (field & 1) != 0;
    fragment.data = at + IPV6_FRAGMENT_HEADER;
    fragment.length = left - IPV6_FRAGMENT_HEADER;
    if (fragment.offset == 0 && !fragment.more) {  // an atomic fragment: whole already
        add_upper(fragment.protocol, source, destination, fragment.data, fragment.length, time_ns);
        return;
    }
    uint8_t whole_protocol;
    if (!fragments_.add(fragment, time_ns, datagram_, whole_protocol))
        return;
    const std::vector<uint8_t> whole = std::move(datagram_);
    // The reassembled part may begin with destination options.
    const Ipv6Walk inside = walk_ipv6_extensions(whole_protocol, whole.data(), whole.size());
    if (inside.stop == Ipv6Stop::Upper)
        add_upper(inside.next, source, destination, inside.at, inside.left, time_ns);
}

void SignallingReader::add_upper(uint8_t protocol, const Address &source,
                                 const Address &destination, const uint8_t *data, size_t length,
                                 int64_t time_ns)
{
    if (protocol == PROTOCOL_UDP)
        add_udp(source, destination, data, length, time_ns);
    else if (protocol == PROTOCOL_TCP)
        add_tcp(source, destination, data, length, time_ns);
}

void SignallingReader::add_udp(const Address &source, const Address &destination,
                               const uint8_t *data, size_t length, int64_t time_ns)
{
    if (length < UDP_HEADER)
        return;
    const size_t udp_length = be16(data + 4);
    if (udp_length < UDP_HEADER || udp_length > length)
        return;
    const uint8_t *payload = data + UDP_HEADER;
    const size_t payload_length = udp_length - UDP_HEADER;
    if (!starts_sip_message(payload, payload_length))
        return;
    add_message(Endpoint{source, be16(data)}, Endpoint{destination, be16(data + 2)}, payload,
                payload_length, time_ns);
}

void SignallingReader::add_tcp(const Address &source, const Address &destination,
                               const uint8_t *data, size_t length, int64_t time_ns)
{
    if (length < TCP_MIN_HEADER)
        return;
    const size_t header = static_cast<size_t>(data[12] >> 4) * 4;
    if (header < TCP_MIN_HEADER || header > length)
        return;
    TcpSegment segment;
    segment.source = Endpoint{source, be16(data)};
    segment.destination = Endpoint{destination, be16(data + 2)};
    segment.sequence = be32(data + 4);
    segment.fin = (data[13] & TCP_FIN) != 0;
    segment.syn = (data[13] & TCP_SYN) != 0;
    segment.reset = (data[13] & TCP_RESET) != 0;
    segment.data = data + header;
    segment.length = length - header;
    // A TLS record: content type 20 to 23, then major version 3.
    if ((segment.source.port == SIP_TLS_PORT || segment.destination.port == SIP_TLS_PORT) &&
        segment.length >= 3 && segment.data[0] >= 20 && segment.data[0] <= 23 &&
        segment.data[1] == 3) {
        counts_.tls_segments++;
        return;
    }
    tcp_.add(segment, time_ns);
}

void SignallingReader::add_message(const Endpoint &source, const Endpoint &destination,
                                   const uint8_t *data, size_t length, int64_t time_ns)
{
    SipMessage message;
    if (!parse_sip_message(data, length, message)) {
        counts_.unparsed++;
        return;
    }
    counts_.messages++;
    handler_(message, source, destination, time_ns);
}

}  // namespace capture::sip
