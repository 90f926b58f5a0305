// g729a-decode on captures with SIP signalling, run as a process: calls
// found over UDP, TCP and IP fragments, their G.729 payload types taken from
// their session descriptions, each side's audio bit for bit the library's
// decode of the frames sent, the caller on the left in stereo whoever sends
// first, the names, the --list lines and the report's call records.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "capture/planted_streams.h"
#include "capture/sip_messages.h"
#include "le_bytes.h"
#include "process.h"
#include "support.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace capture_test;
using test_process::lines_of;
using test_process::Result;
using test_support::le16;
using test_support::names_in;
using test_support::read_file;

const std::string DECODE = G729A_DECODE_COMMAND;
constexpr int64_t MS = 1000000;

// One planted call: its dialog, where each side receives, the payload type
// the session descriptions give, how its signalling travels, and when each
// side's audio starts (the callee first for early media).
struct PlantedCall {
    Dialog dialog;
    Sdp caller_sdp;
    Sdp callee_sdp;
    uint8_t payload_type;
    enum Transport { Udp, Tcp, Fragments } transport;
    int final_status;        // 200, or an error without audio
    int64_t caller_audio_ms;  // after the INVITE
    int64_t callee_audio_ms;
    std::string sample_caller = "en-female-hello";
    std::string sample_callee = "en-male-weather";
};

const Flow SIGNALLING{"127.0.0.1", 5060, "127.0.0.2", 5060};

// The call of the hold test, and the calls of the states test (below).
void plant_hold(CaptureBuilder &capture);
void plant_states(CaptureBuilder &capture);

class SipCalls : public test_support::TempFolderTest {
protected:
    static Result run(const std::vector<std::string> &args, const test_process::Options &options = {})
    {
        std::vector<std::string> argv{DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_process::run(argv, options);
    }

    // Adds one SIP message to the capture on the call's transport.
    static void add_sip(CaptureBuilder &capture, PlantedCall::Transport transport, bool from_caller,
                        const std::string &text, int64_t time_ns, uint32_t &tcp_sequence)
    {
        const Flow flow = from_caller ? SIGNALLING : SIGNALLING.reversed();
        const Bytes bytes = text_bytes(text);
        switch (transport) {
        case PlantedCall::Udp:
            capture.add(time_ns, link_frame(Link::Ethernet, ip_udp(flow, bytes)));
            break;
        case PlantedCall::Fragments:
            for (const Bytes &fragment : ip_udp_fragments(flow, bytes, 256))
                capture.add(time_ns, link_frame(Link::Ethernet, fragment));
            break;
        case PlantedCall::Tcp: {
            // Each message cut in two segments; the caller's direction numbered
            // from tcp_sequence, the callee's from 1000000.
            static uint32_t callee_sequence = 1000000;
            uint32_t &sequence = from_caller ? tcp_sequence : callee_sequence;
            const size_t cut = bytes.size() / 3;
            capture.add(time_ns, link_frame(Link::Ethernet, ip_tcp(flow, sequence, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)))));
            capture.add(time_ns, link_frame(Link::Ethernet, ip_tcp(flow, sequence + static_cast<uint32_t>(cut),
                                                                   Bytes(bytes.begin() + static_cast<long>(cut), bytes.end()))));
            sequence += static_cast<uint32_t>(bytes.size());
            break;
        }
        }
    }

    // Plants a call at start_ns: INVITE, 183 and 200 (or the error), ACK,
    // FRAMES frames of audio of each side as asked, BYE.
    static void plant(CaptureBuilder &capture, const PlantedCall &call, int64_t start_ns, uint32_t ssrc_base)
    {
        uint32_t sequence = 1;
        const std::string offer = sdp_text(call.caller_sdp), answer = sdp_text(call.callee_sdp);
        add_sip(capture, call.transport, true, sip_request(call.dialog, "INVITE", 1, offer), start_ns, sequence);
        if (call.final_status != 200) {
            add_sip(capture, call.transport, false, sip_response(call.dialog, call.final_status, "INVITE", 1),
                    start_ns + 500 * MS, sequence);
            return;
        }
        add_sip(capture, call.transport, false, sip_response(call.dialog, 183, "INVITE", 1, answer),
                start_ns + 50 * MS, sequence);
        add_sip(capture, call.transport, false, sip_response(call.dialog, 200, "INVITE", 1, answer),
                start_ns + 90 * MS, sequence);
        add_sip(capture, call.transport, true, sip_request(call.dialog, "ACK", 1), start_ns + 95 * MS, sequence);
        const Flow to_callee{call.caller_sdp.address, call.caller_sdp.port, call.callee_sdp.address, call.callee_sdp.port};
        add_stream(capture, Link::Ethernet, to_callee, ssrc_base + 1,
                   with_payload_type(packetize(FRAMES, 2, 1, 0, start_ns + call.caller_audio_ms * MS), call.payload_type),
                   sample_frames(call.sample_caller));
        add_stream(capture, Link::Ethernet, to_callee.reversed(), ssrc_base + 2,
                   with_payload_type(packetize(FRAMES, 2, 1, 0, start_ns + call.callee_audio_ms * MS), call.payload_type),
                   sample_frames(call.sample_callee));
        add_sip(capture, call.transport, true, sip_request(call.dialog, "BYE", 2), start_ns + 2000 * MS, sequence);
    }

    // Every call planted here (the calls above, the hold's and the states'),
    // in one capture at all.pcap.
    std::string mixed_capture() const
    {
        CaptureBuilder all(Format::PcapNano);
        plant_calls(all);
        plant_hold(all);
        plant_states(all);
        all.sort_by_time();
        return put_file("all.pcap", all.bytes());
    }

    // The capture of planting's packets in capture-time order, written as name.
    std::string planted(const std::string &name, void (*planting)(CaptureBuilder &),
                        Format format = Format::PcapNano)
    {
        CaptureBuilder capture(format);
        planting(capture);
        capture.sort_by_time();
        return put_file(name, capture.bytes());
    }

    // The planted calls, their capture at calls.pcap.
    std::vector<PlantedCall> calls;
    std::string input;

    void SetUp() override
    {
        test_support::TempFolderTest::SetUp();
        Dialog a, b, c, d;
        a.call_id = "a97@127.0.0.1";
        b.call_id = "b18@127.0.0.1";
        b.from = "<sip:2000@127.0.0.1>;tag=b1";
        b.to = "<sip:3000@127.0.0.2>";
        c.call_id = "c-pcmu@127.0.0.1";
        d.call_id = "d-busy@127.0.0.1";
        calls = {
            // Early media: the callee's audio begins before the caller's.
            {a, Sdp{"127.0.0.1", 4000, "97 101", "a=rtpmap:97 G729/8000\r\n"},
             Sdp{"127.0.0.2", 6000, "97", "a=rtpmap:97 g729/8000/1\r\n"}, 97, PlantedCall::Udp, 200, 300, 60},
            {b, Sdp{"127.0.0.1", 4002, "96", "a=rtpmap:96 G729A/8000\r\n"}, Sdp{"127.0.0.2", 6002, "96", "a=rtpmap:96 G729A/8000\r\n"}, 96,
             PlantedCall::Tcp, 200, 100, 120},
            {c, Sdp{"127.0.0.1", 4004, "0", ""}, Sdp{"127.0.0.2", 6004, "0", ""}, 0, PlantedCall::Udp, 200, 100, 100},
            {d, Sdp{"127.0.0.1", 4006, "18", std::string(600, 'x') + "\r\n"}, Sdp{}, 18, PlantedCall::Fragments, 486, 0, 0},
        };
        CaptureBuilder capture(Format::PcapMicro);
        plant_calls(capture);
        capture.sort_by_time();
        input = put_file("calls.pcap", capture.bytes());
    }

    // The calls above, RTP of no call, and signalling that cannot be read.
    void plant_calls(CaptureBuilder &capture) const
    {
        for (size_t i = 0; i < calls.size(); i++)
            plant(capture, calls[i], T0 + static_cast<int64_t>(i) * 3000 * MS, 0x1000 * static_cast<uint32_t>(i + 1));
        add_stream(capture, Link::Ethernet, Flow{"127.0.0.5", 7000, "127.0.0.6", 7002}, 0x5EED, packetize(40, 2, 1, 0, T0));
        capture.add(T0, link_frame(Link::Ethernet, ip_tcp(Flow{"127.0.0.1", 40000, "127.0.0.2", 5061}, 1,
                                                          Bytes{0x17, 0x03, 0x03, 0x00, 0x02, 0xAB, 0xCD})));
    }

    // The default name of a planted call's outputs (at T0 + i * 3 s).
    std::string name_of(size_t i) const
    {
        const std::string from = i == 1 ? "2000" : "+34911234567", to = i == 1 ? "3000" : "+34917654321";
        return "calls-20231114-22132" + std::to_string(i * 3) + "-" + from + "-" + to + "-" + calls[i].dialog.call_id;
    }
};

TEST_F(SipCalls, EachSideOfEachG729CallIsDecodedWithNoOption)
{
    const Result r = run({"-d", path("out"), input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    // The four sides of the two G.729 calls and the stream of no call; the
    // PCMU call and the failed one give none.
    const auto names = names_in(path("out"));
    ASSERT_EQ(names.size(), 5u) << testing::PrintToString(names);
    for (size_t i = 0; i < 2; i++)
        for (const char *side : {"-caller.wav", "-callee.wav"})
            EXPECT_EQ(names.count(name_of(i) + side), 1u) << name_of(i) + side;
    EXPECT_EQ(names.count("calls-00005eed-127.0.0.5_7000-127.0.0.6_7002.wav"), 1u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(calls[i].dialog.call_id);
        EXPECT_TRUE(wav_samples(read_file(path("out/" + name_of(i) + "-caller.wav"))) ==
                    decode_frames(sample_frames(calls[i].sample_caller), 0, FRAMES).pcm);
        EXPECT_TRUE(wav_samples(read_file(path("out/" + name_of(i) + "-callee.wav"))) ==
                    decode_frames(sample_frames(calls[i].sample_callee), 0, FRAMES).pcm);
    }
}

TEST_F(SipCalls, StereoPutsTheCallerLeftWhoeverSendsFirst)
{
    const Result r = run({"--stereo", "--name", "%f_%t_%c", "-d", path("out"), input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(calls[i].dialog.call_id);
        const std::string from = i == 1 ? "2000" : "+34911234567", to = i == 1 ? "3000" : "+34917654321";
        const Bytes wav = read_file(path("out/" + from + "_" + to + "_" + calls[i].dialog.call_id + ".wav"));
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(le16(wav, 22), 2);
        // Each side starts at its first packet's capture time, the earlier at 0.
        const int64_t start = std::min(calls[i].caller_audio_ms, calls[i].callee_audio_ms);
        std::vector<int16_t> left((calls[i].caller_audio_ms - start) * 8, 0), right((calls[i].callee_audio_ms - start) * 8, 0);
        const std::vector<int16_t> caller = decode_frames(sample_frames(calls[i].sample_caller), 0, FRAMES).pcm;
        const std::vector<int16_t> callee = decode_frames(sample_frames(calls[i].sample_callee), 0, FRAMES).pcm;
        left.insert(left.end(), caller.begin(), caller.end());
        right.insert(right.end(), callee.begin(), callee.end());
        const size_t length = std::max(left.size(), right.size());
        left.resize(length, 0);
        right.resize(length, 0);
        const Channels got = channels_of(wav_samples(wav));
        EXPECT_TRUE(got.left == left);
        EXPECT_TRUE(got.right == right);
    }
}

TEST_F(SipCalls, ListShowsCallsWithTheirStreamsThenTheRest)
{
    const Result r = run({"--list", input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 4u + 6u + 1u) << r.output;
    EXPECT_EQ(lines[0], "call a97@127.0.0.1 2023-11-14T22:13:20.000000Z 2.000 +34911234567 -> +34917654321 answered pt=97/97");
    EXPECT_EQ(lines[1].substr(0, 2), "  ");
    EXPECT_NE(lines[1].find("127.0.0.1:4000 -> 127.0.0.2:6000 pt=97"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("127.0.0.2:6000 -> 127.0.0.1:4000 pt=97"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "call b18@127.0.0.1 2023-11-14T22:13:23.000000Z 2.000 2000 -> 3000 answered pt=96/96");
    EXPECT_EQ(lines[6], "call c-pcmu@127.0.0.1 2023-11-14T22:13:26.000000Z 2.000 +34911234567 -> +34917654321 answered pt=0/0");
    EXPECT_EQ(lines[9], "call d-busy@127.0.0.1 2023-11-14T22:13:29.000000Z 0.500 +34911234567 -> +34917654321 failed(486) pt=-/-");
    EXPECT_EQ(lines[10].find("00005eed 127.0.0.5:7000 -> 127.0.0.6:7002 pt=18"), 0u) << lines[10];

    // As JSON: the calls' records, then every stream's, naming its call.
    const Result json = run({"--list", "--json", input});
    ASSERT_EQ(json.exit_code, 0) << json.errors;
    const std::vector<std::string> records = lines_of(json.output);
    ASSERT_EQ(records.size(), 4u + 7u) << json.output;
    EXPECT_EQ(records[0].find("{\"input\":\"" + input + "\",\"call_id\":\"a97@127.0.0.1\",\"from\":\"+34911234567\""), 0u)
        << records[0];
    // In stream order: the stream of no call came first.
    EXPECT_EQ(records[4].find("\"call_id\""), std::string::npos) << records[4];
    EXPECT_NE(records[5].find("\"call_id\":\"a97@127.0.0.1\",\"ssrc\":\"00001002\""), std::string::npos) << records[5];
    EXPECT_EQ(run({"--json", "-d", path("out"), input}).exit_code, 1);

    const Result verbose = run({"-v", "--list", input});
    EXPECT_NE(verbose.errors.find("signalling seen encrypted (TLS on port 5061, 1 segments)"), std::string::npos)
        << verbose.errors;
}

TEST_F(SipCalls, TheReportHasARecordForEachCall)
{
    const Result r = run({"--report", path("report.jsonl"), "-d", path("out"), input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const Bytes report = read_file(path("report.jsonl"));
    const std::string text(report.begin(), report.end());
    const std::string a = "{\"input\":\"" + input +
                          "\",\"call_id\":\"a97@127.0.0.1\",\"from\":\"+34911234567\",\"from_name\":\"Alice\","
                          "\"to\":\"+34917654321\",\"to_name\":\"\",\"caller_address\":\"127.0.0.1\","
                          "\"callee_address\":\"127.0.0.2\",\"invite_time\":\"2023-11-14T22:13:20.000000Z\","
                          "\"answer_time\":\"2023-11-14T22:13:20.090000Z\",\"end_time\":\"2023-11-14T22:13:22.000000Z\","
                          "\"state\":\"answered\",\"status_code\":200,\"payload_types\":{\"caller\":97,\"callee\":97},"
                          "\"outputs\":[\"" + path("out/" + name_of(0) + "-caller.wav") + "\",\"" +
                          path("out/" + name_of(0) + "-callee.wav") +
                          "\"],\"streams\":{\"caller\":[{\"ssrc\":\"00001001\",\"payload_type\":97,\"packets\":60,"
                          "\"frames\":120,\"lost\":0}],\"callee\":[{\"ssrc\":\"00001002\",\"payload_type\":97,"
                          "\"packets\":60,\"frames\":120,\"lost\":0}]},\"lost\":0,\"status\":0,\"message\":\"done\"}";
    EXPECT_NE(text.find(a), std::string::npos) << text;
    EXPECT_NE(text.find("\"call_id\":\"c-pcmu@127.0.0.1\""), std::string::npos);
    EXPECT_NE(text.find("\"message\":\"not decoded: no G.729 audio in the call\""), std::string::npos);
    EXPECT_NE(text.find("\"state\":\"failed\",\"status_code\":486"), std::string::npos);
    // Stream records name their call.
    EXPECT_NE(text.find("{\"input\":\"" + input + "\",\"call_id\":\"a97@127.0.0.1\",\"outputs\""), std::string::npos);
}

// Compact header names for a message's Call-ID, From, To, Content-Type and Content-Length.
std::string compact(std::string text)
{
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"Call-ID: ", "i: "}, {"From: ", "f: "}, {"To: ", "t: "}, {"Content-Type: ", "c: "}, {"Content-Length: ", "l: "}})
        text.replace(text.find(from), from.size(), to);
    return text;
}

void add_udp_sip(CaptureBuilder &capture, const Flow &flow, const std::string &text, int64_t time_ns)
{
    capture.add(time_ns, link_frame(Link::Ethernet, ip_udp(flow, text_bytes(text))));
}

// The call of the hold test: a 60 s hold and an SSRC change.
void plant_hold(CaptureBuilder &capture)
{
    Dialog d;
    d.call_id = "hold@127.0.0.1";
    const Sdp caller{"127.0.0.1", 4010, "18", ""}, callee{"127.0.0.2", 6010, "18", ""};
    const Flow to_callee{"127.0.0.1", 4010, "127.0.0.2", 6010};
    const int64_t hold_ns = 60000 * MS;
    add_udp_sip(capture, SIGNALLING, sip_request(d, "INVITE", 1, sdp_text(caller)), T0);
    add_udp_sip(capture, SIGNALLING.reversed(), sip_response(d, 200, "INVITE", 1, sdp_text(callee)), T0 + 50 * MS);
    Sdp held = caller;
    held.attributes = "a=sendonly\r\n";
    add_udp_sip(capture, SIGNALLING, sip_request(d, "INVITE", 2, sdp_text(held)), T0 + 1000 * MS);
    add_udp_sip(capture, SIGNALLING, sip_request(d, "INVITE", 3, sdp_text(caller)), T0 + 1000 * MS + hold_ns);
    add_udp_sip(capture, SIGNALLING, sip_request(d, "BYE", 4), T0 + 3000 * MS + hold_ns);
    // The caller: frames 0-59 as SSRC 0xA, after the hold frames 60-119 as SSRC 0xB.
    std::vector<StreamPacket> first = packetize(FRAMES, 2, 1, 0, T0 + 100 * MS), second = first;
    first.resize(30);
    second.erase(second.begin(), second.begin() + 30);
    for (StreamPacket &p : second) {
        p.time_ns += hold_ns;
        p.sequence += 5000;
        p.timestamp += 777777;
    }
    add_stream(capture, Link::Ethernet, to_callee, 0xA, first);
    add_stream(capture, Link::Ethernet, to_callee, 0xB, second);
    // The callee: one SSRC, its timestamps and capture times 60 s on after the hold.
    std::vector<StreamPacket> back = packetize(FRAMES, 2, 1, 0, T0 + 100 * MS);
    for (size_t i = 30; i < back.size(); i++) {
        back[i].time_ns += hold_ns;
        back[i].timestamp += static_cast<uint32_t>(60 * 8000);
    }
    add_stream(capture, Link::Ethernet, to_callee.reversed(), 0xC, back, sample_frames("en-male-weather"));
}

// The calls of the states test.
void plant_states(CaptureBuilder &capture)
{
    const Flow v6{"::1", 5060, "::1", 5070};
    Dialog cancelled, open, first, second;
    cancelled.call_id = "cancelled";
    open.call_id = "open";
    first.call_id = "first";
    second.call_id = "second";
    Sdp big{"::1", 4000, "18", std::string(1500, 'y') + "\r\n"};
    for (const Bytes &fragment : ip_udp_fragments(v6, text_bytes(sip_request(cancelled, "INVITE", 1, sdp_text(big))), 1232))
        capture.add(T0, link_frame(Link::Ethernet, fragment));
    add_udp_sip(capture, v6.reversed(), sip_response(cancelled, 180, "INVITE", 1), T0 + 100 * MS);
    add_udp_sip(capture, v6, sip_request(cancelled, "CANCEL", 1), T0 + 1500 * MS);
    add_udp_sip(capture, v6.reversed(), sip_response(cancelled, 487, "INVITE", 1), T0 + 1600 * MS);

    const Sdp caller{"127.0.0.1", 4020, "18", ""}, callee{"127.0.0.2", 6020, "18", ""};
    const Flow media{"127.0.0.1", 4020, "127.0.0.2", 6020};
    add_udp_sip(capture, SIGNALLING, compact(sip_request(open, "INVITE", 1, sdp_text(caller))), T0 + 2000 * MS);
    add_udp_sip(capture, SIGNALLING.reversed(), compact(sip_response(open, 200, "INVITE", 1, sdp_text(callee))), T0 + 2100 * MS);
    add_stream(capture, Link::Ethernet, media, 0x0E, packetize(40, 2, 1, 0, T0 + 2200 * MS));
    int64_t at = T0 + 10000 * MS;
    for (const Dialog *d : {&first, &second}) {
        add_udp_sip(capture, SIGNALLING, sip_request(*d, "INVITE", 1, sdp_text(caller)), at);
        add_udp_sip(capture, SIGNALLING.reversed(), sip_response(*d, 200, "INVITE", 1, sdp_text(callee)), at + 100 * MS);
        add_stream(capture, Link::Ethernet, media.reversed(), d == &first ? 0xF1 : 0xF2, packetize(40, 2, 1, 0, at + 200 * MS));
        add_udp_sip(capture, SIGNALLING, sip_request(*d, "BYE", 2), at + 1000 * MS);
        at += 5000 * MS;
    }
}

// A hold of 60 s by re-INVITE and back, and the caller's SSRC changing after
// it: each side is one file, the hold silence, the new SSRC decoded from a
// fresh decoder and placed by its capture time.
TEST_F(SipCalls, AHoldAndAnSsrcChangeStayInOneFilePerSide)
{
    const std::string held_input = planted("hold.pcap", plant_hold);

    const Result r = run({"--name", "%c", "-d", path("hold"), held_input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(names_in(path("hold")).size(), 2u);

    const std::vector<CodedFrame> &hello = sample_frames("en-female-hello");
    Audio want_caller = decode_frames(hello, 0, 60);
    // SSRC 0xB's first packet comes 60.6 s after 0xA's.
    want_caller.append_silence((600 + 60000) * 8 - want_caller.pcm.size());
    want_caller.append(decode_frames(hello, 60, FRAMES));
    const std::vector<int16_t> got_caller = wav_samples(read_file(path("hold/hold@127.0.0.1-caller.wav")));
    ASSERT_EQ(got_caller.size(), want_caller.pcm.size());
    for (size_t i = 0; i < got_caller.size(); i++)
        ASSERT_EQ(got_caller[i], want_caller.pcm[i]) << "sample " << i;

    g729a::Decoder decoder;
    Audio want_callee = decode_frames(decoder, sample_frames("en-male-weather"), 0, 60);
    want_callee.append_silence(60 * 8000);
    want_callee.append(decode_frames(decoder, sample_frames("en-male-weather"), 60, FRAMES));
    EXPECT_TRUE(wav_samples(read_file(path("hold/hold@127.0.0.1-callee.wav"))) == want_callee.pcm);

    // In stereo, both SSRCs of the caller on the left, the callee on the right.
    const Result stereo = run({"--stereo", "--name", "%c", "-d", path("stereo"), held_input});
    ASSERT_EQ(stereo.exit_code, 0) << stereo.errors;
    const Channels got = channels_of(wav_samples(read_file(path("stereo/hold@127.0.0.1.wav"))));
    const size_t length = std::max(want_caller.pcm.size(), want_callee.pcm.size());
    want_caller.pcm.resize(length, 0);
    want_callee.pcm.resize(length, 0);
    EXPECT_TRUE(got.left == want_caller.pcm);
    EXPECT_TRUE(got.right == want_callee.pcm);
}

// Calls that end without an answer or do not end, over IPv6 fragments and
// with compact headers, and two calls one after the other on the same ports:
// their --list lines, and each stream under its own call.
TEST_F(SipCalls, StatesAndReusedPortsInTheListOfCalls)
{
    const std::string states = planted("states.pcap", plant_states, Format::PcapMicro);
    // Calls that would share a name get _2, _3 in INVITE order.
    const Result decoded = run({"--name", "%f", "-d", path("same"), states});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.errors;
    const std::set<std::string> names{"+34911234567-caller.wav", "+34911234567_2-callee.wav", "+34911234567_3-callee.wav"};
    EXPECT_EQ(names_in(path("same")), names);
    for (const std::string &name : names)
        EXPECT_TRUE(wav_samples(read_file(path("same/" + name))) == decode_frames(sample_frames(), 0, 40).pcm) << name;
    // With --stereo, a call with audio on one side only is a mono file of that side.
    ASSERT_EQ(run({"--stereo", "--name", "%f", "-d", path("stereo"), states}).exit_code, 0);
    EXPECT_EQ(names_in(path("stereo")), names);
    const Result r = run({"--list", states});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 7u) << r.output;
    EXPECT_EQ(lines[0], "call cancelled 2023-11-14T22:13:20.000000Z 1.500 +34911234567 -> +34917654321 cancelled pt=-/-");
    // Open to the end of the capture: its end is the capture's last packet of it.
    EXPECT_EQ(lines[1], "call open 2023-11-14T22:13:22.000000Z 0.580 +34911234567 -> +34917654321 open pt=18/-");
    EXPECT_EQ(lines[2].find("  0000000e 127.0.0.1:4020 -> 127.0.0.2:6020"), 0u) << lines[2];
    EXPECT_EQ(lines[3], "call first 2023-11-14T22:13:30.000000Z 1.000 +34911234567 -> +34917654321 answered pt=-/18");
    EXPECT_EQ(lines[4].find("  000000f1 "), 0u) << lines[4];
    EXPECT_EQ(lines[5], "call second 2023-11-14T22:13:35.000000Z 1.000 +34911234567 -> +34917654321 answered pt=-/18");
    EXPECT_EQ(lines[6].find("  000000f2 "), 0u) << lines[6];
}

// Everything above in one capture: one run with no option decodes every
// G.729 call, each file the bytes it has from its own capture.
TEST_F(SipCalls, OneRunDecodesEveryCallOfAMixedCapture)
{
    const std::string mixed = mixed_capture();
    ASSERT_EQ(run({"--name", "%c", "-d", path("all"), mixed}).exit_code, 0);
    std::set<std::string> alone;
    for (const auto &[name, planting] : std::vector<std::pair<std::string, void (*)(CaptureBuilder &)>>{
             {"hold", plant_hold}, {"states", plant_states}}) {
        ASSERT_EQ(run({"--name", "%c", "-d", path("alone"), planted(name + ".pcap", planting)}).exit_code, 0);
    }
    ASSERT_EQ(run({"--name", "%c", "-d", path("alone"), input}).exit_code, 0);
    // The stream of no call is named by its capture.
    std::set<std::string> calls_alone, calls_all;
    for (const std::string &name : names_in(path("alone")))
        if (name.find("5eed") == std::string::npos)
            calls_alone.insert(name);
    for (const std::string &name : names_in(path("all")))
        if (name.find("5eed") == std::string::npos)
            calls_all.insert(name);
    EXPECT_EQ(calls_all, calls_alone);
    EXPECT_EQ(calls_all.size(), 4u + 2u + 3u);
    for (const std::string &name : calls_all)
        EXPECT_EQ(read_file(path("all/" + name)), read_file(path("alone/" + name))) << name;
    // Read once from a pipe, the same calls give the same bytes.
    const Result piped = test_process::run_with_input({DECODE, "--name", "%c", "-d", path("pipe"), "-"}, read_file(mixed));
    ASSERT_EQ(piped.exit_code, 0) << piped.errors;
    for (const std::string &name : calls_all)
        EXPECT_EQ(read_file(path("pipe/" + name)), read_file(path("all/" + name))) << name;
}

// However small the memory budget, and whether outputs may be open beside
// the ones being written or not, the calls' files have the bytes they have
// with the default budget: past the budget, a call's streams (several SSRCs
// of a side among them) are decoded as they come, or in another pass.
TEST_F(SipCalls, TheMemoryBudgetChangesThePassesNotTheBytes)
{
    const std::string mixed = mixed_capture();
    for (const std::string layout : {"--name=%c", "--stereo"}) {
        fs::remove_all(path("default"));
        ASSERT_EQ(run({layout, "-d", path("default"), mixed}).exit_code, 0);
        const std::set<std::string> names = names_in(path("default"));
        const struct {
            const char *budget;
            rlim_t open_files;
        } cases[] = {{"2K", RLIM_INFINITY}, {"5K", 26}};
        for (const auto &c : cases) {
            SCOPED_TRACE(layout + " " + c.budget);
            fs::remove_all(path("small"));
            test_process::Options options;
            options.open_files_limit = c.open_files;
            const Result r = run({"-v", "--memory-budget", c.budget, layout, "-d", path("small"), mixed}, options);
            ASSERT_EQ(r.exit_code, 0) << r.errors;
            EXPECT_EQ(r.errors.find("left for another pass") != std::string::npos, c.open_files != RLIM_INFINITY);
            EXPECT_EQ(names_in(path("small")), names);
            for (const std::string &name : names)
                EXPECT_TRUE(read_file(path("small/" + name)) == read_file(path("default/" + name))) << name;
        }
    }
}

// Calls named alike get _2, _3 in INVITE order, passing over a name that
// an earlier call has of its own.
TEST_F(SipCalls, EqualNamesGetTheFirstFreeSuffix)
{
    CaptureBuilder capture(Format::PcapMicro);
    const std::string users[] = {"u", "u_2", "u", "u"};
    for (uint16_t i = 0; i < 4; i++) {
        Dialog d;
        d.call_id = "call-" + std::to_string(i) + (i == 3 ? "\x1b[2J" : "");
        d.from = "<sip:" + users[i] + "@127.0.0.1>;tag=a" + std::to_string(i);
        const uint16_t port = static_cast<uint16_t>(4100 + 2 * i);
        plant(capture,
              PlantedCall{d, Sdp{"127.0.0.1", port, "18", ""}, Sdp{"127.0.0.2", static_cast<uint16_t>(port + 1000), "18", ""},
                          18, PlantedCall::Udp, 200, 100, 100},
              T0 + i * 3000 * MS, 0x100 * (i + 1u));
    }
    capture.sort_by_time();
    ASSERT_EQ(run({"--stereo", "--name", "%f", "-d", path("out"), put_file("names.pcap", capture.bytes())}).exit_code, 0);
    EXPECT_EQ(names_in(path("out")), (std::set<std::string>{"u.wav", "u_2.wav", "u_3.wav", "u_4.wav"}));
    // A control character of the capture's is escaped in --list.
    const Result listed = run({"--list", path("names.pcap")});
    EXPECT_NE(listed.output.find("\ncall call-3\\x1b[2J 2023-11-14T22:13:29.000000Z "), std::string::npos) << listed.output;
}

// Two captures of one run whose calls a pattern without %s names alike:
// the later one replaces nothing of the earlier one's.
TEST_F(SipCalls, CallsOfAnotherCaptureNamedAlikeReplaceNothing)
{
    const std::string first = planted("first.pcap", plant_hold);
    ASSERT_EQ(run({"--name", "%c", "-d", path("alone"), first}).exit_code, 0);
    Bytes other = read_file(first);
    other.back() ^= 1;  // another last frame
    const std::string second = put_file("second.pcap", other);
    const Result r = run({"--name", "%c", "-d", path("out"), first, second});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.errors.find("is the output of another input of this run; not replaced"), std::string::npos) << r.errors;
    for (const char *side : {"hold@127.0.0.1-caller.wav", "hold@127.0.0.1-callee.wav"})
        EXPECT_EQ(read_file(path(std::string("out/") + side)), read_file(path(std::string("alone/") + side))) << side;
}

}  // namespace
