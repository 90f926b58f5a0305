// Parsing single packets: every link layer and IP version down to the same
// RTP fields, the RTP header's optional parts, and what is skipped and why.
#include <gtest/gtest.h>

#include "capture_writer.h"
#include "capture/packet.h"
#include "capture/streams.h"

namespace {

using namespace capture_test;
using capture::PacketKind;
using capture::RtpPacket;

// The DLT value libpcap reports for a file's link type.
int dlt_of(Link link) { return link == Link::Raw ? capture::LINK_RAW : static_cast<int>(link); }

Rtp speech_packet()
{
    Rtp r;
    r.ssrc = 0xCAFEF00D;
    r.sequence = 65535;
    r.timestamp = 0xFFFFFFB0;
    r.marker = true;
    for (int i = 0; i < 20; i++)
        r.payload.push_back(static_cast<uint8_t>(i * 7));
    return r;
}

struct LinkCase {
    const char *name;
    Link link;
    const char *source;
    const char *destination;
    int vlan_tags;
};

const LinkCase link_cases[] = {
    {"ethernet-ipv4", Link::Ethernet, "192.0.2.10", "198.51.100.20", 0},
    {"ethernet-ipv6", Link::Ethernet, "2001:db8::10", "2001:db8:1::20", 0},
    {"ethernet-vlan-ipv4", Link::Ethernet, "192.0.2.10", "198.51.100.20", 1},
    {"ethernet-qinq-ipv6", Link::Ethernet, "2001:db8::10", "2001:db8:1::20", 2},
    {"sll-ipv4", Link::LinuxSll, "192.0.2.10", "198.51.100.20", 0},
    {"sll-ipv6", Link::LinuxSll, "2001:db8::10", "2001:db8:1::20", 0},
    {"sll2-ipv4", Link::LinuxSll2, "192.0.2.10", "198.51.100.20", 0},
    {"sll2-ipv6", Link::LinuxSll2, "2001:db8::10", "2001:db8:1::20", 0},
    {"raw-ipv4", Link::Raw, "192.0.2.10", "198.51.100.20", 0},
    {"raw-ipv6", Link::Raw, "2001:db8::10", "2001:db8:1::20", 0},
    {"ipv4", Link::Ipv4, "192.0.2.10", "198.51.100.20", 0},
    {"ipv6", Link::Ipv6, "2001:db8::10", "2001:db8:1::20", 0},
    {"null-ipv4", Link::Null, "192.0.2.10", "198.51.100.20", 0},
    {"null-ipv6", Link::Null, "2001:db8::10", "2001:db8:1::20", 0},
    {"loop-ipv4", Link::Loop, "192.0.2.10", "198.51.100.20", 0},
    {"loop-ipv6", Link::Loop, "2001:db8::10", "2001:db8:1::20", 0},
};

TEST(PacketParsing, EveryLinkLayerAndIpVersionGivesTheSameRtpFields)
{
    const Rtp sent = speech_packet();
    for (const LinkCase &c : link_cases) {
        SCOPED_TRACE(c.name);
        const Flow flow{c.source, 5004, c.destination, 6006};
        Bytes frame = link_frame(c.link, ip_udp(flow, rtp_bytes(sent)), c.vlan_tags);
        frame.insert(frame.end(), 6, 0xEE);  // link-layer padding after the datagram
        RtpPacket got;
        ASSERT_EQ(capture::parse_packet(dlt_of(c.link), frame.data(), frame.size(), got), PacketKind::Rtp);
        EXPECT_EQ(capture::address_text(got.source.address), c.source);
        EXPECT_EQ(capture::address_text(got.destination.address), c.destination);
        EXPECT_EQ(got.source.port, 5004);
        EXPECT_EQ(got.destination.port, 6006);
        EXPECT_EQ(got.ssrc, sent.ssrc);
        EXPECT_EQ(got.sequence, sent.sequence);
        EXPECT_EQ(got.timestamp, sent.timestamp);
        EXPECT_EQ(got.payload_type, 18);
        EXPECT_TRUE(got.marker);
        EXPECT_EQ(Bytes(got.payload, got.payload + got.payload_length), sent.payload);
    }
}

TEST(PacketParsing, BsdLoopbackFamilyIsReadInEitherByteOrder)
{
    const Bytes ip = ip_udp(Flow{}, rtp_bytes(speech_packet()));
    for (uint32_t family : {0x02000000u, 0x00000002u, 0x1E000000u, 0x0000001Cu}) {
        Bytes frame;
        put32(frame, family);
        const bool v6 = family == 0x1E000000u || family == 0x0000001Cu;
        append(frame, v6 ? ip_udp(Flow{"::1", 1, "::2", 2}, rtp_bytes(speech_packet())) : ip);
        RtpPacket got;
        EXPECT_EQ(capture::parse_packet(capture::LINK_NULL, frame.data(), frame.size(), got), PacketKind::Rtp)
            << std::hex << family;
    }
}

TEST(RtpHeader, CsrcListExtensionAndPaddingAreSteppedOver)
{
    struct Case {
        const char *name;
        uint8_t csrc_count;
        int extension_words;
        uint8_t padding;
    };
    const Case cases[] = {
        {"plain", 0, -1, 0},          {"15 csrcs", 15, -1, 0}, {"empty extension", 0, 0, 0},
        {"extension", 2, 3, 0},       {"padding 1", 0, -1, 1}, {"padding 4", 0, -1, 4},
        {"all of them", 15, 5, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rtp sent = speech_packet();
        sent.csrc_count = c.csrc_count;
        sent.extension_words = c.extension_words;
        sent.padding = c.padding;
        const Bytes bytes = rtp_bytes(sent);
        RtpPacket got;
        ASSERT_TRUE(capture::parse_rtp(bytes.data(), bytes.size(), got));
        EXPECT_EQ(Bytes(got.payload, got.payload + got.payload_length), sent.payload);
        EXPECT_EQ(got.ssrc, sent.ssrc);
    }
}

// Bytes of an RTP packet with header fields changed after it was built.
Bytes altered_rtp(void (*alter)(Bytes &))
{
    Rtp r = speech_packet();
    r.payload.resize(4);
    Bytes b = rtp_bytes(r);
    alter(b);
    return b;
}

TEST(RtpHeader, ClaimsBeyondThePacketAreNotRtp)
{
    struct Case {
        const char *name;
        void (*alter)(Bytes &);
    };
    const Case cases[] = {
        {"version 1", [](Bytes &b) { b[0] = 0x40; }},
        {"version 3", [](Bytes &b) { b[0] |= 0xC0; }},
        {"RTCP sender report", [](Bytes &b) { b[1] = 200; }},
        {"RTCP at the edge of its range", [](Bytes &b) { b[1] = 223; }},
        {"shorter than a header", [](Bytes &b) { b.resize(11); }},
        {"csrcs past the end", [](Bytes &b) { b[0] |= 0x0F; }},
        {"extension header cut off", [](Bytes &b) { b[0] |= 0x10; b.resize(14); }},
        {"extension longer than the packet", [](Bytes &b) { b[0] |= 0x10; b[14] = 0xFF; b[15] = 0xFF; }},
        {"padding count 0", [](Bytes &b) { b[0] |= 0x20; b.back() = 0; }},
        {"padding past the header", [](Bytes &b) { b[0] |= 0x20; b.back() = 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = altered_rtp(c.alter);
        RtpPacket got;
        EXPECT_FALSE(capture::parse_rtp(bytes.data(), bytes.size(), got));
        const Bytes frame = link_frame(Link::Ethernet, ip_udp(Flow{}, bytes));
        EXPECT_EQ(capture::parse_packet(capture::LINK_ETHERNET, frame.data(), frame.size(), got),
                  PacketKind::NotRtp);
    }
    // Padding that takes the whole payload leaves an empty one.
    const Bytes all_padding = altered_rtp([](Bytes &b) { b[0] |= 0x20; b.back() = 4; });
    RtpPacket got;
    ASSERT_TRUE(capture::parse_rtp(all_padding.data(), all_padding.size(), got));
    EXPECT_EQ(got.payload_length, 0u);
}

TEST(PacketParsing, FragmentsOtherProtocolsAndCutPacketsAreSkippedByReason)
{
    const Bytes rtp = rtp_bytes(speech_packet());
    const Flow v6{"2001:db8::1", 1000, "2001:db8::2", 2000};
    auto ethernet = [](const Bytes &ip) { return link_frame(Link::Ethernet, ip); };
    auto cut = [](Bytes b, size_t drop) { b.resize(b.size() - drop); return b; };
    auto with = [](Bytes b, size_t at, uint8_t value) { b[at] = value; return b; };
    struct Case {
        const char *name;
        int link;
        Bytes frame;
        PacketKind kind;
    };
    const Case cases[] = {
        {"ipv4 more fragments", 1, ethernet(ip_udp(Flow{}, rtp, {0x2000, false, 0, 17})), PacketKind::Fragment},
        {"ipv4 later fragment", 1, ethernet(ip_udp(Flow{}, rtp, {0x00B9, false, 0, 17})), PacketKind::Fragment},
        {"ipv4 don't fragment", 1, ethernet(ip_udp(Flow{}, rtp, {0x4000, false, 0, 17})), PacketKind::Rtp},
        {"ipv6 first fragment", 1, ethernet(ip_udp(v6, rtp, {0x0001, true, 0, 17})), PacketKind::Fragment},
        {"ipv6 later fragment", 1, ethernet(ip_udp(v6, rtp, {0x0100, true, 0, 17})), PacketKind::Fragment},
        {"ipv6 atomic fragment", 1, ethernet(ip_udp(v6, rtp, {0x0000, true, 1, 17})), PacketKind::Rtp},
        {"ipv6 two option headers", 1, ethernet(ip_udp(v6, rtp, {0, false, 2, 17})), PacketKind::Rtp},
        {"ipv6 nine option headers", 1, ethernet(ip_udp(v6, rtp, {0, false, 9, 17})), PacketKind::NotUdp},
        {"tcp", 1, ethernet(ip_udp(Flow{}, rtp, {0, false, 0, 6})), PacketKind::NotUdp},
        {"ipv6 tcp", 1, ethernet(ip_udp(v6, rtp, {0, false, 0, 6})), PacketKind::NotUdp},
        {"arp", 1, with(ethernet(ip_udp(Flow{}, rtp)), 13, 0x06), PacketKind::NotUdp},
        {"802.3 length field", 1, with(with(ethernet(ip_udp(Flow{}, rtp)), 12, 0x00), 13, 0x40), PacketKind::NotUdp},
        {"nine vlan tags", 1, link_frame(Link::Ethernet, ip_udp(Flow{}, rtp), 9), PacketKind::NotUdp},
        {"eight vlan tags", 1, link_frame(Link::Ethernet, ip_udp(Flow{}, rtp), 8), PacketKind::Rtp},
        {"not udp in loopback", 0, with(link_frame(Link::Null, ip_udp(Flow{}, rtp)), 0, 7), PacketKind::NotUdp},
        {"ipv4 total length past the capture", 1, cut(ethernet(ip_udp(Flow{}, rtp)), 1), PacketKind::Truncated},
        {"ipv6 payload length past the capture", 1, cut(ethernet(ip_udp(v6, rtp)), 1), PacketKind::Truncated},
        {"ipv4 header length past the capture", 12, with(cut(ip_udp(Flow{}, rtp), 40), 0, 0x4F), PacketKind::Truncated},
        {"ipv4 header length below 20", 12, with(ip_udp(Flow{}, rtp), 0, 0x44), PacketKind::NotUdp},
        {"udp length past the datagram", 12, with(ip_udp(Flow{}, rtp), 24, 0xFF), PacketKind::Truncated},
        {"udp length below its header", 12, with(with(ip_udp(Flow{}, rtp), 24, 0), 25, 7), PacketKind::NotUdp},
        {"ethernet header only", 1, cut(ethernet(ip_udp(Flow{}, rtp)), 20 + 8 + rtp.size()), PacketKind::Truncated},
        {"cooked header cut", 113, Bytes(15, 0), PacketKind::Truncated},
        {"cooked v2 header cut", 276, Bytes(19, 0), PacketKind::Truncated},
        {"raw ip of version 5", 12, with(ip_udp(Flow{}, rtp), 0, 0x55), PacketKind::NotUdp},
        {"empty raw packet", 12, Bytes(), PacketKind::Truncated},
        {"unknown link type", 105, ethernet(ip_udp(Flow{}, rtp)), PacketKind::UnknownLink},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacket got;
        EXPECT_EQ(capture::parse_packet(c.link, c.frame.data(), c.frame.size(), got), c.kind);
    }
}

}  // namespace
