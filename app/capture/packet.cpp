// Link layer, IP, UDP and RTP parsing of one captured packet.
#include "capture/packet.h"

#include <cstring>

#include "io/byte_order.h"

namespace capture {

namespace {

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;   // 802.1Q
constexpr uint16_t ETHERTYPE_QINQ = 0x88A8;   // 802.1ad service tag
constexpr uint16_t ETHERTYPE_QINQ_OLD = 0x9100;
constexpr uint8_t IP_PROTOCOL_UDP = 17;
constexpr size_t ETHERNET_HEADER = 14;
constexpr size_t VLAN_TAG = 4;
constexpr size_t SLL_HEADER = 16;
constexpr size_t SLL2_HEADER = 20;
constexpr size_t LOOPBACK_HEADER = 4;
constexpr size_t IPV4_MIN_HEADER = 20;
constexpr size_t IPV6_HEADER = 40;
constexpr size_t IPV6_FRAGMENT_SIZE = 8;
constexpr size_t UDP_HEADER = 8;
constexpr size_t RTP_HEADER = 12;
// Tags stacked on one frame, and IPv6 extension headers before UDP, that
// are followed at most; real traffic has one or two of either.
constexpr int MAX_VLAN_TAGS = 8;
constexpr int MAX_IPV6_EXTENSIONS = 8;

// Sets the source and destination addresses of an IP header (4 bytes each
// for family 4, 16 for 6) and clears the ports.
void set_addresses(RtpPacket &rtp, uint8_t family, const uint8_t *source,
                   const uint8_t *destination)
{
    const size_t length = family == 4 ? 4 : 16;
    rtp.source = Endpoint{};
    rtp.destination = Endpoint{};
    rtp.source.address.family = rtp.destination.address.family = family;
    std::memcpy(rtp.source.address.bytes, source, length);
    std::memcpy(rtp.destination.address.bytes, destination, length);
}

// The UDP header and its payload, from an IP datagram's payload; the
// addresses come from the IP layer.
PacketKind parse_udp(const uint8_t *data, size_t length, RtpPacket &rtp)
{
    if (length < UDP_HEADER)
        return PacketKind::Truncated;
    const size_t udp_length = be16(data + 4);
    if (udp_length < UDP_HEADER)  // 0 only in IPv6 jumbograms, which are not read
        return PacketKind::NotUdp;
    if (udp_length > length)
        return PacketKind::Truncated;
    rtp.source.port = be16(data);
    rtp.destination.port = be16(data + 2);
    if (!parse_rtp(data + UDP_HEADER, udp_length - UDP_HEADER, rtp))
        return PacketKind::NotRtp;
    return PacketKind::Rtp;
}

// An IPv4 header: checks its lengths, skips fragments and non-UDP, and trims
// link-layer padding by the total length.
PacketKind parse_ipv4(const uint8_t *data, size_t length, RtpPacket &rtp)
{
    if (length < IPV4_MIN_HEADER)
        return PacketKind::Truncated;
    if (data[0] >> 4 != 4)
        return PacketKind::NotUdp;
    const size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
    const size_t total = be16(data + 2);
    if (header < IPV4_MIN_HEADER || total < header)
        return PacketKind::NotUdp;
    if (header > length || total > length)
        return PacketKind::Truncated;
    const uint16_t fragment = be16(data + 6);
    if ((fragment & 0x2000) != 0 || (fragment & 0x1FFF) != 0)  // more fragments, or an offset
        return PacketKind::Fragment;
    if (data[9] != IP_PROTOCOL_UDP)
        return PacketKind::NotUdp;
    set_addresses(rtp, 4, data + 12, data + 16);
    return parse_udp(data + header, total - header, rtp);
}

// An IPv6 header and its extension headers up to UDP; a fragment header that
// is not an atomic fragment makes the packet a fragment.
PacketKind parse_ipv6(const uint8_t *data, size_t length, RtpPacket &rtp)
{
    if (length < IPV6_HEADER)
        return PacketKind::Truncated;
    if (data[0] >> 4 != 6)
        return PacketKind::NotUdp;
    const size_t payload_length = be16(data + 4);
    if (payload_length == 0)  // a jumbogram: not read
        return PacketKind::NotUdp;
    if (IPV6_HEADER + payload_length > length)
        return PacketKind::Truncated;
    set_addresses(rtp, 6, data + 8, data + 24);

    Ipv6Walk walk = walk_ipv6_extensions(data[6], data + IPV6_HEADER, payload_length);
    // An atomic fragment (no offset, no more fragments) is whole: its
    // headers go on after its fragment header.
    while (walk.stop == Ipv6Stop::FragmentHeader) {
        if (walk.left < IPV6_FRAGMENT_SIZE)
            return PacketKind::Truncated;
        if ((be16(walk.at + 2) & 0xFFF9) != 0)  // an offset or the more-fragments flag
            return PacketKind::Fragment;
        walk = walk_ipv6_extensions(walk.at[0], walk.at + IPV6_FRAGMENT_SIZE,
                                    walk.left - IPV6_FRAGMENT_SIZE);
    }
    switch (walk.stop) {
    case Ipv6Stop::Truncated: return PacketKind::Truncated;
    case Ipv6Stop::Upper:
        if (walk.next == IP_PROTOCOL_UDP)
            return parse_udp(walk.at, walk.left, rtp);
        return PacketKind::NotUdp;
    default: return PacketKind::NotUdp;
    }
}

}  // namespace

Ipv6Walk walk_ipv6_extensions(uint8_t next, const uint8_t *at, size_t left)
{
    for (int extensions = 0;; extensions++) {
        size_t size;
        switch (next) {
        case 0:   // hop-by-hop options
        case 43:  // routing
        case 60:  // destination options
            if (left < 2)
                return Ipv6Walk{Ipv6Stop::Truncated, next, at, left};
            size = (static_cast<size_t>(at[1]) + 1) * 8;
            break;
        case 51:  // authentication header
            if (left < 2)
                return Ipv6Walk{Ipv6Stop::Truncated, next, at, left};
            size = (static_cast<size_t>(at[1]) + 2) * 4;
            break;
        case IPV6_FRAGMENT_HEADER_TYPE: return Ipv6Walk{Ipv6Stop::FragmentHeader, next, at, left};
        default: return Ipv6Walk{Ipv6Stop::Upper, next, at, left};
        }
        if (extensions == MAX_IPV6_EXTENSIONS)
            return Ipv6Walk{Ipv6Stop::TooMany, next, at, left};
        if (size > left)
            return Ipv6Walk{Ipv6Stop::Truncated, next, at, left};
        next = at[0];
        at += size;
        left -= size;
    }
}

namespace {

// An IP packet whose version the first nibble gives.
PacketKind parse_ip(const uint8_t *data, size_t length, RtpPacket &rtp)
{
    if (length < 1)
        return PacketKind::Truncated;
    switch (data[0] >> 4) {
    case 4: return parse_ipv4(data, length, rtp);
    case 6: return parse_ipv6(data, length, rtp);
    default: return PacketKind::NotUdp;
    }
}

// What follows an EtherType (at data[-2]), after any 802.1Q tags.
PacketKind locate_after_ethertype(uint16_t type, const uint8_t *data, size_t length, IpLayer &ip)
{
    for (int tags = 0;
         type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ || type == ETHERTYPE_QINQ_OLD; tags++) {
        if (tags == MAX_VLAN_TAGS)
            return PacketKind::NotUdp;
        if (length < VLAN_TAG)
            return PacketKind::Truncated;
        type = be16(data + 2);
        data += VLAN_TAG;
        length -= VLAN_TAG;
    }
    switch (type) {
    case ETHERTYPE_IPV4: ip = IpLayer{data, length, 4}; return PacketKind::Rtp;
    case ETHERTYPE_IPV6: ip = IpLayer{data, length, 6}; return PacketKind::Rtp;
    default: return PacketKind::NotUdp;
    }
}

// A BSD loopback header's address family, in either byte order for
// LINK_NULL (the capturing host's) and in network order for LINK_LOOP.
PacketKind locate_after_loopback(bool host_order, const uint8_t *data, size_t length, IpLayer &ip)
{
    if (length < LOOPBACK_HEADER)
        return PacketKind::Truncated;
    const uint32_t families[] = {be32(data), host_order ? le32(data) : be32(data)};
    for (uint32_t family : families) {
        if (family == 2) {  // AF_INET everywhere
            ip = IpLayer{data + LOOPBACK_HEADER, length - LOOPBACK_HEADER, 4};
            return PacketKind::Rtp;
        }
        if (family == 24 || family == 28 || family == 30) {  // AF_INET6 on the BSDs and Darwin
            ip = IpLayer{data + LOOPBACK_HEADER, length - LOOPBACK_HEADER, 6};
            return PacketKind::Rtp;
        }
    }
    return PacketKind::NotUdp;
}

}  // namespace

bool operator==(const Address &a, const Address &b)
{
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool operator==(const Endpoint &a, const Endpoint &b)
{
    return a.port == b.port && a.address == b.address;
}

bool parse_rtp(const uint8_t *data, size_t length, RtpPacket &rtp)
{
    if (length < RTP_HEADER || data[0] >> 6 != 2)
        return false;
    // RTCP shares the version; its packet types 192 to 223 read as a marker
    // bit and payload types 64 to 95, which RTP streams therefore avoid.
    if (data[1] >= 192 && data[1] <= 223)
        return false;
    size_t header = RTP_HEADER + static_cast<size_t>(data[0] & 0x0F) * 4;
    if ((data[0] & 0x10) != 0) {  // extension: 16-bit profile, 16-bit length in words
        if (header + 4 > length)
            return false;
        header += 4 + static_cast<size_t>(be16(data + header + 2)) * 4;
    }
    if (header > length)
        return false;
    size_t padding = 0;
    if ((data[0] & 0x20) != 0) {  // the last byte counts the padding, itself included
        padding = data[length - 1];
        if (padding == 0 || padding > length - header)
            return false;
    }
    rtp.marker = (data[1] & 0x80) != 0;
    rtp.payload_type = data[1] & 0x7F;
    rtp.sequence = be16(data + 2);
    rtp.timestamp = be32(data + 4);
    rtp.ssrc = be32(data + 8);
    rtp.payload = data + header;
    rtp.payload_length = length - header - padding;
    return true;
}

PacketKind locate_ip(int link_type, const uint8_t *data, size_t length, IpLayer &ip)
{
    switch (link_type) {
    case LINK_ETHERNET:
        if (length < ETHERNET_HEADER)
            return PacketKind::Truncated;
        return locate_after_ethertype(be16(data + 12), data + ETHERNET_HEADER,
                                      length - ETHERNET_HEADER, ip);
    case LINK_LINUX_SLL:
        if (length < SLL_HEADER)
            return PacketKind::Truncated;
        return locate_after_ethertype(be16(data + 14), data + SLL_HEADER, length - SLL_HEADER, ip);
    case LINK_LINUX_SLL2:
        if (length < SLL2_HEADER)
            return PacketKind::Truncated;
        return locate_after_ethertype(be16(data), data + SLL2_HEADER, length - SLL2_HEADER, ip);
    case LINK_RAW:
    case LINK_RAW_BSDOS: ip = IpLayer{data, length, 0}; return PacketKind::Rtp;
    case LINK_IPV4: ip = IpLayer{data, length, 4}; return PacketKind::Rtp;
    case LINK_IPV6: ip = IpLayer{data, length, 6}; return PacketKind::Rtp;
    case LINK_NULL: return locate_after_loopback(true, data, length, ip);
    case LINK_LOOP: return locate_after_loopback(false, data, length, ip);
    default: return PacketKind::UnknownLink;
    }
}

PacketKind parse_packet(int link_type, const uint8_t *data, size_t length, RtpPacket &rtp)
{
    IpLayer ip;
    const PacketKind located = locate_ip(link_type, data, length, ip);
    if (located != PacketKind::Rtp)
        return located;
    switch (ip.version) {
    case 4: return parse_ipv4(ip.data, ip.length, rtp);
    case 6: return parse_ipv6(ip.data, ip.length, rtp);
    default: return parse_ip(ip.data, ip.length, rtp);
    }
}

}  // namespace capture
