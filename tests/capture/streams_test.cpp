// Reading captures and finding their streams: the file formats and link
// layers through libpcap, refused and cut-short files, the stream table and
// its counts, replaying chosen streams, pairing calls, names and records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "capture_fixture.h"

namespace {

using namespace capture_test;
using capture::CaptureScan;
using capture::StreamSummary;
using test_support::write_file;

TEST(CaptureMagic, RecognisesPcapAndPcapngInEitherByteOrder)
{
    struct Case {
        const char *name;
        std::vector<unsigned char> head;
        bool capture;
    };
    const Case cases[] = {
        {"pcap little-endian", {0xD4, 0xC3, 0xB2, 0xA1}, true},
        {"pcap big-endian", {0xA1, 0xB2, 0xC3, 0xD4}, true},
        {"nanosecond pcap little-endian", {0x4D, 0x3C, 0xB2, 0xA1}, true},
        {"nanosecond pcap big-endian", {0xA1, 0xB2, 0x3C, 0x4D}, true},
        {"modified pcap", {0x34, 0xCD, 0xB2, 0xA1}, true},
        {"pcapng", {0x0A, 0x0D, 0x0D, 0x0A}, true},
        {"RIFF", {'R', 'I', 'F', 'F'}, false},
        {"three bytes of pcap", {0xD4, 0xC3, 0xB2}, false},
        {"nothing", {}, false},
        {"G.729 frames", {0x78, 0x52, 0x80, 0xA0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(capture::has_capture_magic(c.head.data(), c.head.size()), c.capture) << c.name;
}

TEST(CaptureFiles, EveryFormatAndLinkLayerGivesTheSameStream)
{
    struct Case {
        const char *name;
        Format format;
        Link link;
        Flow flow;
        int vlan_tags;
    };
    const Flow v4{"10.1.2.3", 16384, "10.9.8.7", 20000};
    const Flow v6{"2001:db8::a", 16384, "2001:db8::b", 20000};
    const Case cases[] = {
        {"pcap ethernet", Format::PcapMicro, Link::Ethernet, v4, 0},
        {"nanosecond pcap vlan", Format::PcapNano, Link::Ethernet, v4, 1},
        {"pcapng ethernet ipv6", Format::Pcapng, Link::Ethernet, v6, 0},
        {"pcapng double-tagged", Format::Pcapng, Link::Ethernet, v4, 2},
        {"pcap linux cooked", Format::PcapMicro, Link::LinuxSll, v4, 0},
        {"pcapng linux cooked v2 ipv6", Format::Pcapng, Link::LinuxSll2, v6, 0},
        {"pcap raw ip", Format::PcapMicro, Link::Raw, v6, 0},
        {"pcap ipv4", Format::PcapNano, Link::Ipv4, v4, 0},
        {"pcap ipv6", Format::PcapNano, Link::Ipv6, v6, 0},
        {"pcap bsd loopback", Format::PcapMicro, Link::Null, v4, 0},
        {"pcapng openbsd loopback ipv6", Format::Pcapng, Link::Loop, v6, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureBuilder capture(c.format, c.link);
        add_stream(capture, c.link, c.flow, 0xABCDEF01, packetize(30, 2, 500, 1000, T0 + 123456000), sample_frames(),
                   c.vlan_tags);
        const std::string path = dir.file("capture");
        write_file(path, capture.bytes());
        CaptureScan scan;
        ASSERT_TRUE(scan_file(path, scan)) << scan.read_error;
        EXPECT_EQ(scan.packets, 15u);
        ASSERT_EQ(scan.streams.size(), 1u);
        const StreamSummary &s = scan.streams[0];
        EXPECT_EQ(s.key.ssrc, 0xABCDEF01u);
        EXPECT_EQ(capture::address_text(s.key.source.address), c.flow.source);
        EXPECT_EQ(s.key.destination.port, 20000);
        EXPECT_EQ(s.packets, 15u);
        EXPECT_EQ(s.counts.frames, 30u);
        EXPECT_EQ(s.first_time_ns, T0 + 123456000);
        EXPECT_EQ(s.last_time_ns, T0 + 123456000 + 280000000);
    }
}

TEST(CaptureFiles, KeepsNanosecondCaptureTimes)
{
    TempDir dir;
    for (Format format : {Format::PcapNano, Format::Pcapng}) {
        CaptureBuilder capture(format);
        add_stream(capture, Link::Ethernet, Flow{}, 1, {{1, 0, 0, 1, T0 + 987654321}});
        write_file(dir.file("ns"), capture.bytes());
        CaptureScan scan;
        ASSERT_TRUE(scan_file(dir.file("ns"), scan));
        EXPECT_EQ(scan.streams.at(0).first_time_ns, T0 + 987654321);
    }
}

TEST(CaptureFiles, RefusedFilesGiveLibpcapsReason)
{
    TempDir dir;
    // A pcapng whose interfaces differ in link type, which libpcap 1.10 refuses.
    CaptureBuilder mixed(Format::Pcapng, Link::Ethernet);
    const size_t cooked = mixed.add_interface(Link::LinuxSll);
    add_stream(mixed, Link::Ethernet, Flow{}, 1, packetize(4, 2, 1, 0, T0));
    mixed.add(T0 + 50000000, link_frame(Link::LinuxSll, ip_udp(Flow{}, rtp_bytes(Rtp{}))), cooked);
    write_file(dir.file("mixed.pcapng"), mixed.bytes());
    // A pcap header of an unknown version.
    Bytes future = CaptureBuilder(Format::PcapMicro).bytes();
    future[4] = 9;
    write_file(dir.file("future.pcap"), future);

    for (const char *name : {"mixed.pcapng", "future.pcap"}) {
        SCOPED_TRACE(name);
        CaptureScan scan;
        EXPECT_FALSE(scan_file(dir.file(name), scan));
        EXPECT_FALSE(scan.read_error.empty());
        EXPECT_FALSE(scan.cut_short);
    }
}

TEST(CaptureFiles, ACaptureCutShortKeepsItsWholePackets)
{
    TempDir dir;
    for (Format format : {Format::PcapMicro, Format::Pcapng}) {
        CaptureBuilder capture(format);
        add_stream(capture, Link::Ethernet, Flow{}, 7, packetize(20, 2, 1, 0, T0));
        Bytes bytes = capture.bytes();
        bytes.resize(bytes.size() - 30);  // into the last record
        write_file(dir.file("cut"), bytes);
        CaptureScan scan;
        EXPECT_TRUE(scan_file(dir.file("cut"), scan));
        EXPECT_TRUE(scan.cut_short);
        EXPECT_NE(scan.read_error.find("truncated"), std::string::npos) << scan.read_error;
        ASSERT_EQ(scan.streams.size(), 1u);
        EXPECT_EQ(scan.streams[0].packets, 9u);
    }
}

TEST(StreamTable, OneStreamPerSsrcAndAddressPairAndSkippedPacketsCounted)
{
    const Flow a{"10.0.0.1", 4000, "10.0.0.2", 5000};
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, a, 0x1111, packetize(10, 2, 1, 0, T0));
    // A new SSRC on the same addresses, as after a re-INVITE.
    add_stream(capture, Link::Ethernet, a, 0x2222, packetize(6, 2, 900, 0, T0 + 100000000));
    // The first SSRC again from another port.
    add_stream(capture, Link::Ethernet, Flow{"10.0.0.1", 4002, "10.0.0.2", 5000}, 0x1111,
               packetize(4, 2, 1, 0, T0 + 200000000));
    // The other direction.
    add_stream(capture, Link::Ethernet, a.reversed(), 0x3333, packetize(8, 2, 1, 0, T0 + 300000000));
    // Traffic that is not RTP.
    const Bytes rtp = rtp_bytes(Rtp{});
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, rtp, {0x2000, false, 0, 17})));
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, rtp, {0x0010, false, 0, 17})));
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, rtp, {0, false, 0, 6})));
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, Bytes{'I', 'N', 'V', 'I', 'T', 'E', ' ', 's', 'i', 'p', ':', 'x'})));
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, Bytes{0x81, 200, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8})));
    Bytes cut = link_frame(Link::Ethernet, ip_udp(a, rtp));
    cut.resize(cut.size() - 3);
    capture.add(T0, cut);
    TempDir dir;
    write_file(dir.file("c.pcap"), capture.bytes());

    CaptureScan scan;
    ASSERT_TRUE(scan_file(dir.file("c.pcap"), scan));
    EXPECT_EQ(scan.packets, 5u + 3 + 2 + 4 + 6);
    EXPECT_EQ(scan.skipped.fragments, 2u);
    EXPECT_EQ(scan.skipped.not_udp, 1u);
    EXPECT_EQ(scan.skipped.not_rtp, 2u);
    EXPECT_EQ(scan.skipped.truncated, 1u);
    ASSERT_EQ(scan.streams.size(), 4u);
    const uint32_t ssrcs[] = {0x1111, 0x2222, 0x1111, 0x3333};
    const uint64_t packets[] = {5, 3, 2, 4};
    const uint64_t first_records[] = {0, 5, 8, 10};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(scan.streams[i].key.ssrc, ssrcs[i]);
        EXPECT_EQ(scan.streams[i].packets, packets[i]);
        EXPECT_EQ(scan.streams[i].first_record, first_records[i]);
        EXPECT_EQ(scan.streams[i].last_record, first_records[i] + packets[i] - 1);
        EXPECT_TRUE(scan.streams[i].carries_audio);
    }
}

TEST(StreamTable, ListsStreamsOfOtherPayloadTypesAndADynamicOneAsAudio)
{
    CaptureBuilder capture(Format::Pcapng);
    add_stream(capture, Link::Ethernet, Flow{}, 1, with_payload_type(packetize(4, 2, 1, 0, T0), 96));
    add_stream(capture, Link::Ethernet, Flow{}, 2, with_payload_type(packetize(4, 2, 1, 0, T0), 0));
    TempDir dir;
    write_file(dir.file("c.pcapng"), capture.bytes());
    for (uint8_t audio : {uint8_t{18}, uint8_t{96}}) {
        CaptureScan scan;
        ASSERT_TRUE(scan_file(dir.file("c.pcapng"), scan, audio));
        ASSERT_EQ(scan.streams.size(), 2u);
        EXPECT_EQ(scan.streams[0].payload_type, 96);
        EXPECT_EQ(scan.streams[0].carries_audio, audio == 96);
        EXPECT_EQ(scan.streams[0].counts.frames, audio == 96 ? 4u : 0u);
        EXPECT_EQ(scan.streams[1].payload_type, 0);
        EXPECT_FALSE(scan.streams[1].carries_audio);
    }
}

TEST(Replay, GivesTheEventsTheFirstPassCountedForTheChosenStreams)
{
    // Three interleaved streams with loss, reordering and a silence gap.
    std::vector<StreamPacket> first = packetize(40, 2, 65530, 0xFFFFFE00u, T0);
    first.erase(first.begin() + 5);
    std::swap(first[8], first[9]);
    std::vector<StreamPacket> second = packetize(20, 1, 7, 0, T0 + 5000000);
    for (size_t i = 10; i < second.size(); i++)
        second[i].timestamp += 4000;
    CaptureBuilder capture(Format::PcapNano);
    const Flow flow{"192.168.1.1", 1000, "192.168.1.2", 2000};
    std::vector<std::pair<int64_t, Bytes>> records;
    add_stream(capture, Link::Ethernet, flow, 0xA, first);
    add_stream(capture, Link::Ethernet, flow.reversed(), 0xB, second);
    add_stream(capture, Link::Ethernet, flow, 0xC, packetize(10, 2, 1, 0, T0));
    TempDir dir;
    write_file(dir.file("c.pcap"), capture.bytes());
    CaptureScan scan;
    ASSERT_TRUE(scan_file(dir.file("c.pcap"), scan));
    ASSERT_EQ(scan.streams.size(), 3u);

    capture::CaptureReader reader;
    ASSERT_TRUE(reader.open(dir.file("c.pcap")));
    RecordingSink first_sink, second_sink;
    capture::replay_streams(reader, scan, {1, 0}, {&second_sink, &first_sink});
    struct Expect {
        const RecordingSink &sink;
        const StreamSummary &stream;
        uint64_t frames, lost, silence;
    };
    for (const Expect &e : {Expect{first_sink, scan.streams[0], 38, 2, 0}, Expect{second_sink, scan.streams[1], 20, 0, 4000}}) {
        uint64_t frames = 0, lost = 0, silence = 0;
        for (const Event &event : e.sink.events) {
            frames += event.kind == Event::Frames ? event.amount : 0;
            lost += event.kind == Event::Lost ? event.amount : 0;
            silence += event.kind == Event::Silence ? event.amount : 0;
        }
        EXPECT_EQ(frames, e.frames);
        EXPECT_EQ(lost, e.lost);
        EXPECT_EQ(silence, e.silence);
        EXPECT_EQ(e.stream.counts.frames, e.frames);
        EXPECT_EQ(e.stream.counts.lost_frames, e.lost);
        EXPECT_EQ(e.stream.counts.silence_samples, e.silence);
    }
    EXPECT_EQ(scan.streams[0].counts.reordered, 1u);
    // The frames come out in their order, whatever the arrival order.
    Bytes bytes;
    for (const Event &event : first_sink.events)
        bytes.insert(bytes.end(), event.bytes.begin(), event.bytes.end());
    Bytes expected;
    for (size_t f = 0; f < 40; f++)
        if (f != 10 && f != 11)
            expected.insert(expected.end(), sample_frames()[f].begin(), sample_frames()[f].end());
    EXPECT_EQ(bytes, expected);
}

TEST(Calls, PairsSwappedAddressesEarlierFirstPacketOnTheLeft)
{
    const Flow a{"10.0.0.1", 4000, "10.0.0.2", 5000};
    const Flow other{"10.0.0.7", 4000, "10.0.0.2", 5000};
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, a.reversed(), 0xB0, packetize(4, 2, 1, 0, T0 + 250062500));
    add_stream(capture, Link::Ethernet, a, 0xA0, packetize(4, 2, 1, 0, T0 + 1000000));
    add_stream(capture, Link::Ethernet, other, 0xC0, packetize(4, 2, 1, 0, T0));
    // A second SSRC in the first direction, later on: no partner left.
    add_stream(capture, Link::Ethernet, a, 0xA1, packetize(4, 2, 1, 0, T0 + 2000000000));
    // The other direction of another call, starting more than 30 s later.
    add_stream(capture, Link::Ethernet, other.reversed(), 0xD0, packetize(4, 2, 1, 0, T0 + 31000000000));
    TempDir dir;
    write_file(dir.file("c.pcap"), capture.bytes());
    CaptureScan scan;
    ASSERT_TRUE(scan_file(dir.file("c.pcap"), scan));
    ASSERT_EQ(scan.streams.size(), 5u);

    std::vector<capture::Call> calls;
    std::vector<size_t> singles;
    capture::pair_calls(scan.streams, {0, 1, 2, 3, 4}, calls, singles);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(scan.streams[calls[0].left].key.ssrc, 0xA0u);
    EXPECT_EQ(scan.streams[calls[0].right].key.ssrc, 0xB0u);
    EXPECT_EQ(calls[0].right_offset_samples, 1992u);  // 249.0625 ms at 8000 Hz, rounded
    EXPECT_EQ(singles, (std::vector<size_t>{2, 3, 4}));
}

TEST(Calls, SamplesBetweenCaptureTimesAreRounded)
{
    EXPECT_EQ(capture::samples_between(T0, T0), 0u);
    EXPECT_EQ(capture::samples_between(T0, T0 + 62499), 0u);
    EXPECT_EQ(capture::samples_between(T0, T0 + 62500), 1u);
    EXPECT_EQ(capture::samples_between(T0, T0 + 1000000000), 8000u);
    EXPECT_EQ(capture::samples_between(T0 + 5, T0), 0u);
    EXPECT_EQ(capture::samples_between(0, 9000000000LL * 1000000000), 72000000000000u);
}

TEST(Names, FollowTheStreamsAddressesAndParts)
{
    capture::StreamKey v4;
    v4.ssrc = 0x00C0FFEE;
    v4.source.address = capture::Address{4, {10, 0, 0, 1}};
    v4.source.port = 4000;
    v4.destination.address = capture::Address{4, {192, 168, 100, 200}};
    v4.destination.port = 50000;
    capture::StreamKey v6;
    v6.ssrc = 0xDEADBEEF;
    v6.source.address.family = v6.destination.address.family = 6;
    const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(v6.source.address.bytes, a, 16);
    v6.destination.address.bytes[15] = 2;  // ::2
    v6.source.port = 1;
    v6.destination.port = 65535;

    EXPECT_EQ(capture::stream_file_name("call", v4, 1), "call-00c0ffee-10.0.0.1_4000-192.168.100.200_50000.wav");
    EXPECT_EQ(capture::stream_file_name("call", v4, 3), "call-00c0ffee-10.0.0.1_4000-192.168.100.200_50000-3.wav");
    EXPECT_EQ(capture::stream_file_name("x", v6, 1), "x-deadbeef-2001.db8..1_1-..2_65535.wav");
    EXPECT_EQ(capture::call_file_name("call", v4, v6, 1), "call-00c0ffee+deadbeef.wav");
    EXPECT_EQ(capture::call_file_name("call", v6, v4, 2), "call-deadbeef+00c0ffee-2.wav");
    EXPECT_EQ(capture::stream_file_name("call", v4, 2, ".raw"), "call-00c0ffee-10.0.0.1_4000-192.168.100.200_50000-2.raw");
    EXPECT_EQ(capture::call_file_name("call", v4, v6, 1, ".raw"), "call-00c0ffee+deadbeef.raw");

    const std::pair<const char *, const char *> stems[] = {
        {"/srv/captures/call.pcap", "call"}, {"call.pcapng", "call"}, {"a.b.pcap", "a.b"},
        {"noext", "noext"}, {".hidden", ".hidden"}, {"dir.d/file", "file"}};
    for (const auto &s : stems)
        EXPECT_EQ(capture::capture_stem(s.first), s.second);
}

TEST(Names, ListLineAndReportRecordCarryTheCounts)
{
    StreamSummary s;
    s.key.ssrc = 0x0A0B0C0D;
    s.key.source.address = capture::Address{4, {10, 0, 0, 1}};
    s.key.source.port = 4000;
    s.key.destination.address.family = 6;
    s.key.destination.address.bytes[15] = 1;
    s.key.destination.port = 5000;
    s.payload_type = 18;
    s.first_time_ns = T0 + 5;
    s.last_time_ns = T0 + 2000000000;
    s.packets = 100;
    s.counts.frames = 190;
    s.counts.lost_frames = 6;
    s.counts.duplicates = 2;
    s.counts.reordered = 3;
    s.counts.late = 1;
    s.counts.sid_frames = 4;
    s.counts.silence_samples = 800;
    s.counts.other_payload = 5;
    s.counts.parts = 1;
    s.counts.odd_payload_bytes = 7;
    s.counts.timestamp_jumps = 2;
    EXPECT_EQ(capture::stream_list_line(s),
              "0a0b0c0d 10.0.0.1:4000 -> [::1]:5000 pt=18 first=1700000000.000000005 "
              "last=1700000002.000000000 packets=100 frames=190 lost=6 duplicates=2 reordered=3 late=1 sid=4 "
              "odd_payload_bytes=7 timestamp_jumps=2");
    EXPECT_EQ(capture::stream_report_record(s),
              "{\"ssrc\":\"0a0b0c0d\",\"src_addr\":\"10.0.0.1\",\"src_port\":4000,\"dst_addr\":\"::1\","
              "\"dst_port\":5000,\"payload_type\":18,\"first_time\":1700000000.000000005,"
              "\"last_time\":1700000002.000000000,\"packets\":100,\"frames\":190,\"lost_frames\":6,"
              "\"duplicates\":2,\"reordered\":3,\"late\":1,\"sid_frames\":4,\"silence_samples\":800,"
              "\"other_payload_packets\":5,\"parts\":1,\"odd_payload_bytes\":7,\"timestamp_jumps\":2}");
}

}  // namespace
