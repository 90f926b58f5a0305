// SIP in captures: telling messages apart and cutting them out of TCP
// streams, reassembling IP fragments, reading SIP headers and session
// descriptions, and following calls through their dialogs.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "capture/sip/call_streams.h"
#include "capture/sip/dialogs.h"
#include "capture/sip/ip_fragments.h"
#include "capture/sip/sdp.h"
#include "capture/sip/signalling.h"
#include "capture/sip/sip_message.h"
#include "capture/sip/tcp_streams.h"
#include "capture/capture_writer.h"
#include "capture/sip_messages.h"

namespace {

using namespace capture::sip;
using capture::Address;
using capture::Endpoint;
using capture_test::Bytes;
using capture_test::Dialog;
using capture_test::Flow;
using capture_test::Sdp;
using capture_test::sdp_text;
using capture_test::sip_request;
using capture_test::sip_response;
using capture_test::text_bytes;

constexpr int64_t SECOND = 1000000000;

const uint8_t *bytes_of(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

Endpoint endpoint(const std::string &address, uint16_t port)
{
    Endpoint e;
    const bool v6 = address.find(':') != std::string::npos;
    e.address.family = v6 ? 6 : 4;
    inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), e.address.bytes);
    e.port = port;
    return e;
}

TEST(SipMessage, StartLinesAreToldApartFromOtherPayloads)
{
    const struct {
        std::string bytes;
        bool sip;
    } cases[] = {
        {"INVITE sip:bob@127.0.0.2 SIP/2.0\r\n", true},
        {"BYE sips:bob@127.0.0.2;transport=tls SIP/2.0\r\n", true},
        {"INVITE tel:+34911234567 SIP/2.0\n", true},  // a bare LF
        {"SIP/2.0 200 OK\r\n", true},
        {"SIP/2.0 486\r\n", true},                     // no reason phrase
        {"SIP/2.0 20 OK\r\n", false},
        {"SIP/2.0 000 Zero\r\n", false},                // status codes are 100 to 699
        {"SIP/2.0 700 Big\r\n", false},
        {"HTTP/1.1 200 OK\r\n", false},
        {"invite sip:bob@127.0.0.2 SIP/2.0\r\n", false},
        {"INVITE http://x SIP/2.0\r\n", false},
        {"INVITE sip:bob@127.0.0.2 SIP/3.0\r\n", false},
        {"INVITE sip:bob@127.0.0.2 SIP/2.0", false},   // the line does not end
        {"\x80\x12\x00\x01", false},                  // an RTP header
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(starts_sip_message(bytes_of(c.bytes), c.bytes.size()), c.sip) << c.bytes;
}

TEST(SipMessage, FramingFindsTheEndOfEachMessageInAStream)
{
    const std::string with_body = "SIP/2.0 200 OK\r\nl: 5\r\n\r\nhello";
    const struct {
        std::string bytes;
        Framing framing;
        size_t length;
    } cases[] = {
        {with_body + "SIP/2.0 ...", Framing::Complete, with_body.size()},
        {"SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n", Framing::Complete, 30},  // no Content-Length: empty body
        {with_body.substr(0, with_body.size() - 1), Framing::NeedMore, 0},
        {"SIP/2.0 200 OK\r\nCall-ID: x\r\n", Framing::NeedMore, 0},
        {"SIP/2.0 200 OK\r\nContent-Length: -1\r\n\r\n", Framing::Malformed, 0},
        {"SIP/2.0 200 OK\r\nContent-Length: 70000\r\n\r\n", Framing::Malformed, 0},
        {"SIP/2.0 200 OK\r\nX: " + std::string(MAX_MESSAGE_BYTES, 'a'), Framing::Malformed, 0},
    };
    for (const auto &c : cases) {
        size_t length = 0;
        EXPECT_EQ(frame_sip_message(bytes_of(c.bytes), c.bytes.size(), length), c.framing) << c.bytes.substr(0, 60);
        if (c.framing == Framing::Complete) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(SipMessage, NameAddressesGiveUserDisplayNameAndTag)
{
    const struct {
        std::string value;
        std::string display, user, tag;
    } cases[] = {
        {"\"Alice Smith\" <sip:+34911234567@host;user=phone>;tag=1a", "Alice Smith", "+34911234567", "1a"},
        {"Bob <sips:bob@host:5061>", "Bob", "bob", ""},
        {"<tel:+34911234567;phone-context=x>;tag=9", "", "+34911234567", "9"},
        {"sip:carol@host;tag=c3", "", "carol", "c3"},
        {"sip:host.example", "", "", ""},
        {"\"Say \\\"hi\\\"\" <sip:d@h>", "Say \"hi\"", "d", ""},
        {"sip:user:secret@host", "", "user", ""},
    };
    for (const auto &c : cases) {
        NameAddress a;
        ASSERT_TRUE(parse_name_address(c.value, a)) << c.value;
        EXPECT_EQ(a.display_name, c.display) << c.value;
        EXPECT_EQ(a.user, c.user) << c.value;
        EXPECT_EQ(a.tag, c.tag) << c.value;
    }
    NameAddress a;
    EXPECT_FALSE(parse_name_address("<sip:open@host", a));
    EXPECT_FALSE(parse_name_address("no uri", a));
    EXPECT_FALSE(parse_name_address("<http://host/>", a));
}

TEST(SipMessage, CompactAndFoldedHeadersCountAsTheirLongForms)
{
    const std::string body = "v=0\r\n";
    const std::string text = "INVITE sip:b@h SIP/2.0\r\n"
                             "v: SIP/2.0/UDP h\r\n"
                             "i: abc@h\r\n"
                             "f: <sip:a@h>\r\n ;tag=7\r\n"   // folded onto the next line
                             "t: <sip:b@h>\r\n"
                             "CSeq: 3 INVITE\r\n"
                             "c: Application/SDP; charset=x\r\n"
                             "l: " + std::to_string(body.size()) + "\r\n\r\n" + body + "trailing";
    SipMessage m;
    ASSERT_TRUE(parse_sip_message(bytes_of(text), text.size(), m));
    EXPECT_TRUE(m.request);
    EXPECT_EQ(m.method, "INVITE");
    EXPECT_EQ(m.call_id, "abc@h");
    EXPECT_EQ(m.from.user, "a");
    EXPECT_EQ(m.from.tag, "7");
    EXPECT_EQ(m.to.user, "b");
    EXPECT_EQ(m.cseq, 3u);
    EXPECT_EQ(m.cseq_method, "INVITE");
    EXPECT_EQ(m.content_type, "application/sdp");
    EXPECT_EQ(m.body, body);

    const std::string response = "SIP/2.0 486 Busy Here\r\nCall-ID: x\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n"
                                 "CSeq: 1 INVITE\r\n\r\n";
    ASSERT_TRUE(parse_sip_message(bytes_of(response), response.size(), m));
    EXPECT_FALSE(m.request);
    EXPECT_EQ(m.status_code, 486);
}

TEST(SipMessage, MessagesMissingWhatACallNeedsAreRefused)
{
    const std::string head = "SIP/2.0 200 OK\r\n";
    const std::string from_to = "From: <sip:a@h>\r\nTo: <sip:b@h>\r\n";
    const std::string cases[] = {
        head + from_to + "CSeq: 1 INVITE\r\n\r\n",                               // no Call-ID
        head + "Call-ID: x\r\nTo: <sip:b@h>\r\nCSeq: 1 INVITE\r\n\r\n",          // no From
        head + "Call-ID: x\r\n" + from_to + "\r\n",                               // no CSeq
        head + "Call-ID: x\r\n" + from_to + "CSeq: one INVITE\r\n\r\n",          // CSeq not a number
        head + "Call-ID: x\r\n" + from_to + "CSeq: 1 INVITE\r\nl: 10\r\n\r\nabc", // body cut short
        head + "Call-ID: x\r\n" + from_to + "CSeq: 1 INVITE\r\n",                 // header never ends
    };
    for (const std::string &text : cases) {
        SipMessage m;
        EXPECT_FALSE(parse_sip_message(bytes_of(text), text.size(), m)) << text;
    }
}

TEST(Sdp, AudioMediaAddressesPayloadTypesAndHolds)
{
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
    const struct {
        std::string name;
        std::string body;
        std::string address;
        uint16_t port;
        std::vector<uint8_t> g729;
        bool held;
    } cases[] = {
        {"static 18, session c=", "c=IN IP4 127.0.0.5\r\nm=audio 4000 RTP/AVP 18 101\r\n", "127.0.0.5", 4000, {18}, false},
        {"dynamic by rtpmap", "c=IN IP4 127.0.0.5\r\nm=audio 4002 RTP/AVP 97\r\na=rtpmap:97 G729/8000\r\n",
         "127.0.0.5", 4002, {97}, false},
        {"G729A, lower case, channels", "c=IN IP4 127.0.0.5\r\nm=audio 4004 RTP/AVP 96 98\r\n"
         "a=rtpmap:96 G729A/8000\r\na=rtpmap:98 g729/8000/1\r\n", "127.0.0.5", 4004, {96, 98}, false},
        {"18 mapped to another codec", "c=IN IP4 127.0.0.5\r\nm=audio 4006 RTP/AVP 18\r\na=rtpmap:18 opus/48000/2\r\n",
         "127.0.0.5", 4006, {}, false},
        {"PCMU only", "c=IN IP4 127.0.0.5\r\nm=audio 4008 RTP/AVP 0\r\n", "127.0.0.5", 4008, {}, false},
        {"media c= over session c=", "c=IN IP4 127.0.0.5\r\nm=audio 4010 RTP/AVP 18\r\nc=IN IP4 127.0.0.9\r\n",
         "127.0.0.9", 4010, {18}, false},
        {"sendonly", "c=IN IP4 127.0.0.5\r\nm=audio 4012 RTP/AVP 18\r\na=sendonly\r\n", "127.0.0.5", 4012, {18}, true},
        {"inactive at session level", "c=IN IP4 127.0.0.5\r\na=inactive\r\nm=audio 4014 RTP/AVP 18\r\n",
         "127.0.0.5", 4014, {18}, true},
        {"zero address", "c=IN IP4 0.0.0.0\r\nm=audio 4016 RTP/AVP 18\r\n", "0.0.0.0", 4016, {18}, true},
        {"IPv6, multicast ttl", "c=IN IP6 ::1/127\r\nm=audio 4018 RTP/AVP 18\r\n", "::1", 4018, {18}, false},
        {"video first", "c=IN IP4 127.0.0.5\r\nm=video 5000 RTP/AVP 96\r\nm=audio 4020 RTP/AVP 18\r\n",
         "127.0.0.5", 4020, {18}, false},
    };
    for (const auto &c : cases) {
        std::vector<SdpAudio> audio;
        ASSERT_TRUE(parse_sdp(head + c.body, audio)) << c.name;
        ASSERT_EQ(audio.size(), 1u) << c.name;
        EXPECT_TRUE(audio[0].media == endpoint(c.address, c.port)) << c.name;
        EXPECT_EQ(audio[0].g729_payload_types, c.g729) << c.name;
        EXPECT_EQ(audio[0].held(), c.held) << c.name;
    }
    std::vector<SdpAudio> audio;
    EXPECT_FALSE(parse_sdp("m=audio 4000 RTP/AVP 18\r\n", audio));      // no v=
    EXPECT_FALSE(parse_sdp(head + "m=audio port RTP/AVP 18\r\n", audio));
}

// Fragments of one datagram, for the reassembler.
Fragment fragment_of(const Bytes &whole, size_t offset, size_t length, bool more, uint32_t id = 1)
{
    Fragment f;
    f.source.family = f.destination.family = 4;
    f.source.bytes[0] = 127;
    f.source.bytes[3] = 1;
    f.destination.bytes[0] = 127;
    f.destination.bytes[3] = 2;
    f.identification = id;
    f.protocol = 17;
    f.offset = offset;
    f.more = more;
    f.data = whole.data() + offset;
    f.length = length;
    return f;
}

TEST(IpFragments, DatagramsComeBackWholeInAnyOrder)
{
    Bytes whole(3000);
    for (size_t i = 0; i < whole.size(); i++)
        whole[i] = static_cast<uint8_t>(i * 7);
    // Pieces as (offset, length, more); overlaps and repeats included.
    const std::vector<std::vector<std::array<size_t, 3>>> orders = {
        {{0, 1480, 1}, {1480, 1480, 1}, {2960, 40, 0}},
        {{2960, 40, 0}, {0, 1480, 1}, {1480, 1480, 1}},
        {{1480, 1480, 1}, {1480, 1480, 1}, {2960, 40, 0}, {0, 1480, 1}},
        {{0, 2000, 1}, {1000, 2000, 0}},
    };
    for (size_t o = 0; o < orders.size(); o++) {
        FragmentReassembler r;
        Bytes out;
        uint8_t protocol = 0;
        for (size_t i = 0; i < orders[o].size(); i++) {
            const auto &p = orders[o][i];
            const bool done = r.add(fragment_of(whole, p[0], p[1], p[2] != 0), 0, out, protocol);
            EXPECT_EQ(done, i + 1 == orders[o].size()) << "order " << o << " piece " << i;
        }
        EXPECT_EQ(out, whole) << "order " << o;
        EXPECT_EQ(protocol, 17);
        EXPECT_EQ(r.bytes_held(), 0u);
    }
}

TEST(IpFragments, BoundsOfSizeTimeAndMemoryHold)
{
    const Bytes whole(70000, 1);
    Bytes out;
    uint8_t protocol;
    {   // past 64 KiB
        FragmentReassembler r;
        EXPECT_FALSE(r.add(fragment_of(whole, 0, 1480, true), 0, out, protocol));
        EXPECT_FALSE(r.add(fragment_of(whole, 65000, 1000, false), 0, out, protocol));
        EXPECT_EQ(r.counts().too_large, 1u);
        EXPECT_EQ(r.bytes_held(), 0u);
    }
    {   // the rest comes after 30 s of capture time: the first part is gone
        FragmentReassembler r;
        EXPECT_FALSE(r.add(fragment_of(whole, 0, 1480, true), 0, out, protocol));
        EXPECT_FALSE(r.add(fragment_of(whole, 1480, 20, false), 30 * SECOND, out, protocol));
        EXPECT_EQ(r.counts().timed_out, 1u);
        EXPECT_TRUE(r.add(fragment_of(whole, 0, 1480, true), 30 * SECOND, out, protocol));  // within 30 s of the new start
    }
    {   // two ends that disagree
        FragmentReassembler r;
        EXPECT_FALSE(r.add(fragment_of(whole, 1480, 20, false), 0, out, protocol));
        EXPECT_FALSE(r.add(fragment_of(whole, 1480, 40, false), 0, out, protocol));
        EXPECT_EQ(r.counts().inconsistent, 1u);
    }
    {   // many datagrams never completed stay within 4 MiB, the oldest going first
        FragmentReassembler r;
        for (uint32_t id = 0; id < 200; id++)
            r.add(fragment_of(whole, 0, 60000, true, id), id, out, protocol);
        EXPECT_LE(r.bytes_held(), MAX_FRAGMENT_BYTES_HELD);
        EXPECT_GT(r.counts().evicted, 100u);
        EXPECT_TRUE(r.add(fragment_of(whole, 60000, 8, false, 199), 200, out, protocol));
        EXPECT_EQ(out.size(), 60008u);
    }
}

// Collects the messages a TCP reassembler delivers.
struct TcpRun {
    std::vector<std::string> messages;
    TcpReassembler tcp{[this](const Endpoint &, const Endpoint &, const uint8_t *data, size_t length, int64_t) {
        messages.emplace_back(reinterpret_cast<const char *>(data), length);
    }};

    void segment(uint32_t sequence, const std::string &bytes, bool reverse = false, bool syn = false)
    {
        TcpSegment s;
        s.source = endpoint("127.0.0.1", 5060);
        s.destination = endpoint("127.0.0.2", 5060);
        if (reverse)
            std::swap(s.source, s.destination);
        s.sequence = sequence;
        s.syn = syn;
        s.data = bytes_of(bytes);
        s.length = bytes.size();
        tcp.add(s, 0);
    }
};

TEST(TcpStreams, MessagesAreCutAcrossAndWithinSegments)
{
    const std::string a = "SIP/2.0 100 Trying\r\nl: 0\r\n\r\n";
    const std::string b = "SIP/2.0 200 OK\r\nContent-Length: 4\r\n\r\nv=0\n";
    const std::string c = "BYE sip:x@h SIP/2.0\r\n\r\n";
    const std::string all = a + b + "\r\n\r\n" + c;  // a keep-alive between two messages
    const std::vector<std::string> expected = {a, b, c};
    // Cut points of the stream into segments, and the order they are sent in.
    const struct {
        std::vector<size_t> cuts;
        std::vector<size_t> order;
    } cases[] = {
        {{}, {0}},                                           // all in one segment
        {{10, 40, 60}, {0, 1, 2, 3}},                        // one message over several
        {{10, 40, 60}, {0, 2, 1, 3}},                        // reordered
        {{10, 40, 60}, {0, 1, 1, 3, 2, 2}},                  // retransmitted
    };
    for (const auto &c : cases) {
        std::vector<size_t> bounds = {0};
        bounds.insert(bounds.end(), c.cuts.begin(), c.cuts.end());
        bounds.push_back(all.size());
        TcpRun run;
        for (size_t piece : c.order)
            run.segment(static_cast<uint32_t>(1000 + bounds[piece]), all.substr(bounds[piece], bounds[piece + 1] - bounds[piece]));
        EXPECT_EQ(run.messages, expected);
    }
    // A retransmission that overlaps new bytes gives only the new ones.
    TcpRun overlap;
    overlap.segment(1000, all.substr(0, 20));
    overlap.segment(1010, all.substr(10));
    EXPECT_EQ(overlap.messages, expected);
    // Sequence numbers wrapping past 2^32, after a SYN.
    TcpRun wrap;
    wrap.segment(0xFFFFFFF0u, "", false, true);
    wrap.segment(0xFFFFFFF1u, all.substr(0, 30));
    wrap.segment(0xFFFFFFF1u + 30, all.substr(30));
    EXPECT_EQ(wrap.messages, expected);
}

TEST(TcpStreams, BoundsGiveUpAndResynchronise)
{
    const std::string good = "SIP/2.0 200 OK\r\nl: 0\r\n\r\n";
    {   // a message larger than 64 KiB is counted and the stream picks up at the next message
        TcpRun run;
        const std::string big = "SIP/2.0 200 OK\r\nX: " + std::string(MAX_MESSAGE_BYTES, 'a') + "\r\n\r\n";
        run.segment(1, big);
        run.segment(static_cast<uint32_t>(1 + big.size()), "more of it\r\n\r\n");
        run.segment(static_cast<uint32_t>(1 + big.size() + 14), good);
        EXPECT_EQ(run.messages, std::vector<std::string>{good});
        EXPECT_EQ(run.tcp.counts().malformed, 1u);
    }
    {   // a hole that never fills: past 1 MiB held, the hole is skipped
        TcpRun run;
        run.segment(1, good);
        const std::string chunk(60000, 'x');
        uint32_t at = static_cast<uint32_t>(1 + good.size() + 100);  // 100 bytes never arrive
        for (int i = 0; i < 20; i++, at += static_cast<uint32_t>(chunk.size()))
            run.segment(at, chunk);
        run.segment(at, good);
        EXPECT_EQ(run.messages, (std::vector<std::string>{good, good}));
        EXPECT_GT(run.tcp.counts().bytes_given_up, 0u);
    }
    {   // connections that never carry SIP are not followed
        TcpRun run;
        run.segment(1, "GET / HTTP/1.1\r\n\r\n");
        run.segment(19, good);  // mid-stream of a connection not followed: a fresh start
        EXPECT_EQ(run.messages, std::vector<std::string>{good});
        EXPECT_EQ(run.tcp.connections(), 1u);
    }
}

// Collects the messages a signalling reader hands on.
struct SignallingRun {
    std::vector<SipMessage> messages;
    std::vector<Endpoint> sources;
    SignallingReader reader{[this](const SipMessage &m, const Endpoint &source, const Endpoint &, int64_t) {
        messages.push_back(m);
        sources.push_back(source);
    }};
    void add(const Bytes &ip, int64_t time_ns = 0) { reader.add_ip(ip.data(), ip.size(), time_ns); }
};

TEST(Signalling, SipIsFoundOverUdpTcpAndFragments)
{
    Dialog d;
    Sdp sdp;
    sdp.attributes = std::string(2000, 'a') + "\r\n";  // a=aaaa..., a description too large for one packet
    const std::string invite = sip_request(d, "INVITE", 1, sdp_text(sdp));
    const struct {
        std::string name;
        std::vector<Bytes> packets;
    } cases[] = {
        {"UDP on a port other than 5060",
         {capture_test::ip_udp(Flow{"127.0.0.1", 15062, "127.0.0.2", 7000}, text_bytes(invite))}},
        {"IPv4 fragments", capture_test::ip_udp_fragments(Flow{"127.0.0.1", 5060, "127.0.0.2", 5060}, text_bytes(invite), 1480)},
        {"IPv6 fragments, last first",
         [&] {
             auto f = capture_test::ip_udp_fragments(Flow{"::1", 5060, "::1", 5062}, text_bytes(invite), 1232);
             std::reverse(f.begin(), f.end());
             return f;
         }()},
        {"TCP in two segments",
         {capture_test::ip_tcp(Flow{"127.0.0.1", 5060, "127.0.0.2", 5060}, 1, text_bytes(invite.substr(0, 700))),
          capture_test::ip_tcp(Flow{"127.0.0.1", 5060, "127.0.0.2", 5060}, 701, text_bytes(invite.substr(700)))}},
    };
    for (const auto &c : cases) {
        SignallingRun run;
        for (const Bytes &p : c.packets)
            run.add(p);
        ASSERT_EQ(run.messages.size(), 1u) << c.name;
        EXPECT_EQ(run.messages[0].call_id, d.call_id) << c.name;
        EXPECT_EQ(run.messages[0].body, sdp_text(sdp)) << c.name;
        EXPECT_EQ(run.reader.counts().unparsed, 0u) << c.name;
    }
}

TEST(Signalling, BrokenMessagesAndTlsAreCountedNotHandedOn)
{
    SignallingRun run;
    const Flow flow{"127.0.0.1", 5060, "127.0.0.2", 5060};
    run.add(capture_test::ip_udp(flow, text_bytes("SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n")));  // no From, To, CSeq
    run.add(capture_test::ip_udp(flow, text_bytes("hello, not SIP")));
    run.add(capture_test::ip_tcp(Flow{"127.0.0.1", 40000, "127.0.0.2", 5061}, 1, Bytes{0x16, 0x03, 0x01, 0x00, 0x05}));
    run.add(Bytes{0x45, 0, 0});  // an IPv4 header cut short
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.reader.counts().unparsed, 1u);
    EXPECT_EQ(run.reader.counts().tls_segments, 1u);
}

// Plays a call's messages into dialogs: caller at 127.0.0.1:5060, callee at
// 127.0.0.2:5060.
struct CallRun {
    Dialogs dialogs;
    Endpoint caller = endpoint("127.0.0.1", 5060);
    Endpoint callee = endpoint("127.0.0.2", 5060);

    void from_caller(const std::string &text, int64_t time_ns) { add(text, caller, callee, time_ns); }
    void from_callee(const std::string &text, int64_t time_ns) { add(text, callee, caller, time_ns); }
    void add(const std::string &text, const Endpoint &source, const Endpoint &destination, int64_t time_ns)
    {
        SipMessage m;
        ASSERT_TRUE(parse_sip_message(bytes_of(text), text.size(), m)) << text;
        dialogs.add(m, source, destination, time_ns);
    }
    // The call and sending side of RTP sent to address:port at time_ns, as "call/side", or "none".
    std::string media(const std::string &address, uint16_t port, int64_t time_ns) const
    {
        MediaOwner owner;
        if (!dialogs.find_media(endpoint(address, port), time_ns, owner))
            return "none";
        return std::to_string(owner.call) + (owner.sender == Side::Caller ? "/caller" : "/callee");
    }
};

TEST(Dialogs, AnsweredCallWithEarlyMediaAndAHold)
{
    CallRun run;
    Dialog d;
    const std::string offer = sdp_text(Sdp{"127.0.0.1", 4000, "97 0", "a=rtpmap:97 G729/8000\r\n"});
    const std::string answer = sdp_text(Sdp{"127.0.0.2", 6000, "97", "a=rtpmap:97 G729/8000\r\n"});
    run.from_caller(sip_request(d, "INVITE", 1, offer), 1 * SECOND);
    run.from_callee(sip_response(d, 183, "INVITE", 1, answer), 2 * SECOND);
    run.from_callee(sip_response(d, 200, "INVITE", 1, answer), 5 * SECOND);
    run.from_caller(sip_request(d, "ACK", 1), 5 * SECOND);
    // The callee holds the call with a re-INVITE of its own, then takes it back on another port.
    run.from_callee(sip_request(d, "INVITE", 1, sdp_text(Sdp{"127.0.0.2", 6000, "97", "a=sendonly\r\n"}), true), 10 * SECOND);
    run.from_caller(sip_response(d, 200, "INVITE", 1, offer, true), 10 * SECOND);
    run.from_callee(sip_request(d, "INVITE", 2, sdp_text(Sdp{"127.0.0.2", 6002, "97", ""}), true), 70 * SECOND);
    run.from_caller(sip_request(d, "BYE", 2), 80 * SECOND);

    ASSERT_EQ(run.dialogs.calls().size(), 1u);
    const CallRecord &call = run.dialogs.calls()[0];
    EXPECT_EQ(call.call_id, d.call_id);
    EXPECT_EQ(call.from.user, "+34911234567");
    EXPECT_EQ(call.from.display_name, "Alice");
    EXPECT_EQ(call.to.user, "+34917654321");
    EXPECT_TRUE(call.caller_signalling == run.caller);
    EXPECT_EQ(call.invite_time_ns, 1 * SECOND);
    EXPECT_EQ(call.answer_time_ns, 5 * SECOND);
    EXPECT_EQ(call.end_time_ns, 80 * SECOND);
    EXPECT_EQ(call.state, CallState::Answered);
    EXPECT_EQ(call.status_code, 200);
    ASSERT_EQ(call.media[0].size(), 2u);  // the INVITE and the 200 to the callee's re-INVITE
    EXPECT_EQ(call.media[0][0].g729_payload_types, std::vector<uint8_t>{97});
    ASSERT_EQ(call.media[1].size(), 4u);  // 183, 200, hold, back
    EXPECT_TRUE(call.media[1][2].held);
    EXPECT_FALSE(call.media[1][3].held);

    const struct {
        std::string address;
        uint16_t port;
        int64_t time_ns;
        std::string owner;
    } cases[] = {
        {"127.0.0.1", 4000, 0, "none"},             // before the offer
        {"127.0.0.1", 4000, 1 * SECOND, "0/callee"},  // early media to the caller
        {"127.0.0.2", 6000, 2 * SECOND, "0/caller"},  // the caller's audio, once the callee announced
        {"127.0.0.2", 6000, 1 * SECOND, "none"},
        {"127.0.0.2", 6000, 40 * SECOND, "0/caller"},  // sendonly: still the callee's port
        {"127.0.0.2", 6000, 71 * SECOND, "none"},      // moved to 6002
        {"127.0.0.2", 6002, 71 * SECOND, "0/caller"},
        {"127.0.0.1", 4000, 81 * SECOND, "0/callee"},  // a late packet after the BYE
        {"127.0.0.1", 4000, 83 * SECOND, "none"},
        {"127.0.0.1", 4002, 10 * SECOND, "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run.media(c.address, c.port, c.time_ns), c.owner) << c.address << ":" << c.port << " at " << c.time_ns;
}

TEST(Dialogs, CallsThatEndWithoutAnAnswer)
{
    const struct {
        std::string name;
        std::vector<std::pair<bool, std::string>> messages;  // (from the caller, text)
        CallState state;
        int status;
        bool ended;
        int64_t end;  // after 2 s: which message (1 ns apart) ends it, or the last one
    } cases[] = {
        {"busy", {{false, sip_response(Dialog{}, 180, "INVITE", 1)}, {false, sip_response(Dialog{}, 486, "INVITE", 1)}},
         CallState::Failed, 486, true, 1},
        {"cancelled", {{true, sip_request(Dialog{}, "CANCEL", 1)}, {false, sip_response(Dialog{}, 200, "CANCEL", 1)},
                       {false, sip_response(Dialog{}, 487, "INVITE", 1)}},
         CallState::Cancelled, 487, true, 0},
        {"open", {{false, sip_response(Dialog{}, 180, "INVITE", 1)}}, CallState::Open, 0, false, 0},
        {"re-INVITE refused after the answer", {{false, sip_response(Dialog{}, 200, "INVITE", 1)},
                                                {true, sip_request(Dialog{}, "INVITE", 2)},
                                                {false, sip_response(Dialog{}, 491, "INVITE", 2)}},
         CallState::Answered, 200, false, 2},
    };
    for (const auto &c : cases) {
        CallRun run;
        run.from_caller(sip_request(Dialog{}, "INVITE", 1, sdp_text(Sdp{})), SECOND);
        int64_t t = 2 * SECOND;
        for (const auto &[caller, text] : c.messages)
            caller ? run.from_caller(text, t++) : run.from_callee(text, t++);
        ASSERT_EQ(run.dialogs.calls().size(), 1u) << c.name;
        const CallRecord &call = run.dialogs.calls()[0];
        EXPECT_EQ(call.state, c.state) << c.name;
        EXPECT_EQ(call.status_code, c.status) << c.name;
        EXPECT_EQ(call.end_time_ns >= 0, c.ended) << c.name;
        EXPECT_EQ(call.end_or_last_ns(), 2 * SECOND + c.end) << c.name;
    }
}

TEST(Dialogs, PortsUsedAgainGoToTheLaterCall)
{
    CallRun run;
    Dialog first, second;
    second.call_id = "call-2@127.0.0.1";
    run.from_caller(sip_request(first, "INVITE", 1, sdp_text(Sdp{})), 0);
    run.from_callee(sip_response(first, 200, "INVITE", 1, sdp_text(Sdp{"127.0.0.2", 6000, "18", ""})), SECOND);
    run.from_caller(sip_request(first, "BYE", 2), 10 * SECOND);
    run.from_caller(sip_request(second, "INVITE", 1, sdp_text(Sdp{})), 11 * SECOND);
    run.from_callee(sip_response(second, 200, "INVITE", 1, sdp_text(Sdp{"127.0.0.2", 6000, "18", ""})), 12 * SECOND);
    EXPECT_EQ(run.media("127.0.0.1", 4000, 5 * SECOND), "0/callee");
    EXPECT_EQ(run.media("127.0.0.1", 4000, 11 * SECOND), "1/callee");
    EXPECT_EQ(run.media("127.0.0.2", 6000, 12 * SECOND), "1/caller");
    // Messages of calls begun before the capture are passed over.
    Dialog unknown;
    unknown.call_id = "before@127.0.0.1";
    run.from_caller(sip_request(unknown, "BYE", 5), 13 * SECOND);
    EXPECT_EQ(run.dialogs.calls().size(), 2u);
}

}  // namespace

namespace {

TEST(CallNames, PatternsFieldsAndTimes)
{
    CallRecord call;
    call.call_id = "a/b c@host";
    call.from.user = "+34911234567";
    call.to.user = ".hidden";
    call.invite_time_ns = int64_t{1700000000} * SECOND + 123456789;  // 2023-11-14 22:13:20 UTC
    const struct {
        std::string pattern;
        std::string name;
    } cases[] = {
        {DEFAULT_CALL_NAME, "trunk-20231114-221320-+34911234567-.hidden-a_b_c@host"},
        {"%t", "_hidden"},  // a leading dot would hide the file
        {"%c", "a_b_c@host"},
        {"100%%-%f", "100%-+34911234567"},  // asked for by %%; other text outside the set becomes _
        {"a b:%f", "a_b_+34911234567"},
        {".%d", "_20231114"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call_name(c.pattern, call, "trunk", false), c.name) << c.pattern;
    call.from.user = "";
    EXPECT_EQ(call_name("%f", call, "trunk", false), "_");  // not ".wav"
    call.call_id = std::string(100, 'x');
    EXPECT_EQ(call_name("%c", call, "trunk", false), std::string(MAX_NAME_FIELD, 'x'));

    for (const char *good : {"%s-%d-%T-%f-%t-%c", "call", "%%"})
        EXPECT_TRUE(valid_name_pattern(good)) << good;
    for (const char *bad : {"", "%x", "trailing%", "a/%c"})
        EXPECT_FALSE(valid_name_pattern(bad)) << bad;

    EXPECT_EQ(iso_time(call.invite_time_ns, false), "2023-11-14T22:13:20.123456Z");
    EXPECT_EQ(iso_time(call.invite_time_ns, true), "2023-11-14T22:13:20.123456789Z");
}

}  // namespace
