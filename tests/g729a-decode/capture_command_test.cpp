// g729a-decode on network captures, run as a process: every planted stream
// decodes to the library's samples and doubles bit for bit, a clean capture
// to the bytes its frames give from a file, the two directions of a call in
// stereo to their mono streams placed by capture time; --list and --report
// give the counts planted; failures give their exit codes and messages; an
// interruption leaves whole outputs or none; and many streams decode
// under a descriptor limit of 64.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "capture/planted_streams.h"
#include "le_bytes.h"
#include "process.h"
#include "temp_folder.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace capture_test;
using capture::CaptureScan;
using test_process::lines_of;
using test_process::Result;
using test_support::le16;
using test_support::same_bits;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

const std::string DECODE = G729A_DECODE_COMMAND;
// The SSRC of the planted mono streams.
constexpr uint32_t SSRC = 0x5EED;
// Sanitizer builds run some five times slower: the longest tests take a
// fifth of their work there.
#ifdef G729A_SANITIZE
constexpr uint32_t WORK_DIVISOR = 5;
#else
constexpr uint32_t WORK_DIVISOR = 1;
#endif
// In a cross build the command runs under an emulator, whose resident
// memory is its own and not the command's: memory bounds are not checked
// there.
const bool UNDER_EMULATOR = TEST_EMULATOR[0] != nullptr;

std::vector<double> f64_samples(const Bytes &raw)
{
    std::vector<double> values(raw.size() / sizeof(double));
    std::memcpy(values.data(), raw.data(), values.size() * sizeof(double));
    return values;
}

// The f64 output of decoded doubles: each over 32768, exactly.
std::vector<double> as_f64_output(const std::vector<double> &exact)
{
    std::vector<double> values;
    for (double x : exact)
        values.push_back(x / 32768.0);
    return values;
}

// A stream's key as the command names its files by.
capture::StreamKey key_of(const Flow &flow, uint32_t ssrc)
{
    auto endpoint = [](const std::string &address, uint16_t port) {
        capture::Endpoint e;
        const Bytes bytes = address_bytes(address);
        e.address.family = bytes.size() == 16 ? 6 : 4;
        std::memcpy(e.address.bytes, bytes.data(), bytes.size());
        e.port = port;
        return e;
    };
    return capture::StreamKey{ssrc, endpoint(flow.source, flow.source_port),
                              endpoint(flow.destination, flow.destination_port)};
}

const char *extension_of(Format format) { return format == Format::Pcapng ? ".pcapng" : ".pcap"; }

class CaptureCommand : public test_support::TempFolderTest {
protected:
    static Result run(const std::vector<std::string> &args, const test_process::Options &options = {})
    {
        std::vector<std::string> argv{DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_process::run(argv, options);
    }

    // Runs the command expecting success and no message.
    void run_quietly(const std::vector<std::string> &args)
    {
        const Result r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    }

    // Runs the command expecting success; returns its peak resident memory
    // as /usr/bin/time -v measures it, in KiB (the test's own memory, which
    // a child shares until it runs the command, left out).
    static long peak_memory_kib(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"/usr/bin/time", "-v", DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = test_process::run(argv);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        const std::string label = "Maximum resident set size (kbytes): ";
        const size_t at = r.errors.find(label);
        return at == std::string::npos ? -1 : std::stol(r.errors.substr(at + label.size()));
    }

    std::string write_capture(const std::string &name, const CaptureBuilder &capture) const
    {
        return put_file(name, capture.bytes());
    }
};

// Each planted stream of the shared table, through the command: the 16-bit
// WAV of each part holds the library's samples, and f64 output its doubles
// over 32768, bit for bit. A gap past 30 s ends the first file with a warning.
TEST_F(CaptureCommand, EveryPlantedStreamDecodesBitForBit)
{
    for (const MonoCase &c : mono_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<CodedFrame> &frames = sample_frames(c.sample);
        CaptureBuilder capture(c.format, c.link);
        add_stream(capture, c.link, c.flow, SSRC,
                   c.arrange(packetize(FRAMES, 2, c.first_sequence, c.first_timestamp, T0)), frames,
                   has_vlan_tag(c) ? 1 : 0);
        const std::string input = write_capture(std::string("call") + extension_of(c.format), capture);
        const std::vector<Audio> want = c.expect(frames);
        fs::remove_all(path("wav"));
        fs::remove_all(path("f64"));
        const Result r = run({"-d", path("wav"), input});
        ASSERT_EQ(r.exit_code, 0) << r.errors;
        EXPECT_EQ(run({"--format", "f64", "--container", "raw", "-d", path("f64"), input}).exit_code, 0);

        const capture::StreamKey key = key_of(c.flow, SSRC);
        ASSERT_EQ(names_in(path("wav")).size(), want.size());
        for (size_t part = 0; part < want.size(); part++) {
            const Bytes wav = read_file(path("wav/" + capture::stream_file_name("call", key, part + 1)));
            EXPECT_TRUE(wav_samples(wav) == want[part].pcm) << "part " << part + 1;
            const Bytes raw = read_file(path("f64/" + capture::stream_file_name("call", key, part + 1, ".raw")));
            EXPECT_TRUE(same_bits(f64_samples(raw), as_f64_output(want[part].exact))) << "part " << part + 1;
        }
        const std::string first = path("wav/" + capture::stream_file_name("call", key, 1));
        const std::string second = path("wav/" + capture::stream_file_name("call", key, 2));
        EXPECT_EQ(r.errors, want.size() == 1 ? ""
                                             : "g729a-decode: " + first +
                                                   ": warning: ends at a gap of 31.0 s in the stream (more than "
                                                   "30 s); what follows is in " +
                                                   second + "\n");
    }
}

// --max-gap moves the bound: past the 31 s gap's length, the stream is one
// file, the gap silence and the decoder going on after it.
TEST_F(CaptureCommand, MaxGapKeepsALongerGapInOneFile)
{
    const Flow flow;
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, flow, SSRC, long_gap(packetize(FRAMES, 2, 1, 0, T0)));
    const std::string input = write_capture("gap.pcap", capture);
    const Result r = run({"--max-gap", "40", "-d", path("wav"), input});
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    g729a::Decoder decoder;
    Audio want = decode_frames(decoder, sample_frames(), 0, 60);
    want.append_silence(31 * 8000);
    want.append(decode_frames(decoder, sample_frames(), 60, FRAMES));
    ASSERT_EQ(names_in(path("wav")).size(), 1u);
    EXPECT_TRUE(wav_samples(read_file(path("wav/" + capture::stream_file_name("gap", key_of(flow, SSRC), 1)))) ==
                want.pcm);
}

// A whole sample sent clean gives the bytes its frames give from a raw file;
// so does the first in every output format the options ask for.
TEST_F(CaptureCommand, ACleanCaptureGivesTheBytesOfItsFramesFromAFile)
{
    const Flow flow{"192.0.2.10", 30000, "192.0.2.20", 30002};
    const std::vector<std::vector<std::string>> all_option_sets = {
        {}, {"--format", "f32"}, {"--rate", "16000"}, {"--rate", "44100", "--format", "f64", "--container", "raw"}};
    for (const std::string &sample : test_support::sample_names()) {
        const bool first = sample == test_support::sample_names().front();
        const std::vector<std::vector<std::string>> option_sets =
            first ? all_option_sets : std::vector<std::vector<std::string>>{{}};
        const std::vector<CodedFrame> &frames = sample_frames(sample);
        Bytes raw;
        for (const CodedFrame &f : frames)
            raw.insert(raw.end(), f.begin(), f.end());
        write_file(path("frames.g729"), raw);
        // An odd number of frames ends in a packet of one.
        CaptureBuilder capture(Format::PcapNano);
        add_stream(capture, Link::Ethernet, flow, SSRC, packetize(frames.size(), 2, 40000, 1234567, T0), frames);
        const std::string input = write_capture(sample + ".pcap", capture);
        for (const std::vector<std::string> &options : option_sets) {
            SCOPED_TRACE(sample + (options.empty() ? "" : " " + options[0] + " " + options[1]));
            const bool raw_output = std::find(options.begin(), options.end(), "raw") != options.end();
            std::vector<std::string> from_file = options;
            from_file.insert(from_file.end(), {path("frames.g729"), path("reference")});
            run_quietly(from_file);
            fs::remove_all(path("out"));
            std::vector<std::string> from_capture = options;
            from_capture.insert(from_capture.end(), {"-d", path("out"), input});
            run_quietly(from_capture);
            const std::string name =
                capture::stream_file_name(sample, key_of(flow, SSRC), 1, raw_output ? ".raw" : ".wav");
            EXPECT_EQ(read_file(path("out/" + name)), read_file(path("reference")));
        }
    }
}

// Two calls and a stream without a partner. In stereo each call is one file
// whose left channel is the mono stream that starts first and whose right
// channel is the other mono stream, placed by the capture times of their
// first packets; the unpaired stream is the same mono file as without
// --stereo. A third call with the SSRCs of the first on other ports would
// have its file name: its directions are written mono, with a warning.
TEST_F(CaptureCommand, StereoChannelsAreTheMonoStreamsPlacedByCaptureTime)
{
    struct Call {
        Flow flow;
        uint32_t left_ssrc, right_ssrc;
        int64_t right_delay_ns;  // of the right side's first packet
        size_t right_samples_in;
        size_t right_lost_packet;  // of the right side, or SIZE_MAX
    };
    const Call calls[] = {
        {Flow{"10.0.0.1", 4000, "10.0.0.2", 5000}, 0xCA11E2, 0xCA11EE, 312500000, 2500, 12},
        {Flow{"fd00::1", 6000, "fd00::2", 7000}, 0xB0B0, 0xA1A1, 100000000, 800, SIZE_MAX},
    };
    const Flow lone{"10.0.0.9", 4000, "10.0.0.2", 5002};
    CaptureBuilder capture(Format::Pcapng);
    for (const Call &call : calls) {
        std::vector<StreamPacket> right = packetize(100, 2, 300, 9000, T0 + call.right_delay_ns);
        if (call.right_lost_packet != SIZE_MAX)
            right.erase(right.begin() + static_cast<long>(call.right_lost_packet));
        // The right side's packets come first in the file, before it is sorted.
        add_stream(capture, Link::Ethernet, call.flow.reversed(), call.right_ssrc, right,
                   sample_frames("en-male-weather"));
        add_stream(capture, Link::Ethernet, call.flow, call.left_ssrc, packetize(FRAMES, 2, 1, 0, T0),
                   sample_frames("en-female-hello"));
    }
    add_stream(capture, Link::Ethernet, lone, 0x10E, packetize(50, 1, 1, 0, T0 + 7000000),
               sample_frames("es-male-numbers"));
    const Flow again{"10.0.0.1", 4100, "10.0.0.2", 5100};
    add_stream(capture, Link::Ethernet, again, calls[0].left_ssrc, packetize(20, 2, 1, 0, T0 + 2000000000));
    add_stream(capture, Link::Ethernet, again.reversed(), calls[0].right_ssrc,
               packetize(20, 2, 1, 0, T0 + 2100000000));
    capture.sort_by_time();
    const std::string input = write_capture("calls.pcapng", capture);
    run_quietly({"-d", path("mono"), input});
    const Result r = run({"--stereo", "-d", path("stereo"), input});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "g729a-decode: " + input +
                            ": warning: call 00ca11e2 10.0.0.1:4100 -> 10.0.0.2:5100 and 00ca11ee 10.0.0.2:5100 -> "
                            "10.0.0.1:4100: another call has the same two SSRCs; its directions are written as mono "
                            "files\n");

    EXPECT_EQ(names_in(path("stereo")).size(), 5u);
    for (const std::string &name :
         {capture::stream_file_name("calls", key_of(lone, 0x10E), 1),
          capture::stream_file_name("calls", key_of(again, calls[0].left_ssrc), 1),
          capture::stream_file_name("calls", key_of(again.reversed(), calls[0].right_ssrc), 1)})
        EXPECT_EQ(read_file(path("stereo/" + name)), read_file(path("mono/" + name))) << name;
    for (const Call &call : calls) {
        SCOPED_TRACE(call.flow.source);
        const capture::StreamKey left = key_of(call.flow, call.left_ssrc);
        const capture::StreamKey right = key_of(call.flow.reversed(), call.right_ssrc);
        std::vector<int16_t> want_left = wav_samples(read_file(path("mono/" + capture::stream_file_name("calls", left, 1))));
        std::vector<int16_t> want_right(call.right_samples_in, 0);
        const std::vector<int16_t> right_mono =
            wav_samples(read_file(path("mono/" + capture::stream_file_name("calls", right, 1))));
        want_right.insert(want_right.end(), right_mono.begin(), right_mono.end());
        const size_t length = std::max(want_left.size(), want_right.size());
        want_left.resize(length, 0);
        want_right.resize(length, 0);

        const Bytes wav = read_file(path("stereo/" + capture::call_file_name("calls", left, right, 1)));
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(le16(wav, 22), 2) << "two channels";
        const Channels got = channels_of(wav_samples(wav));
        EXPECT_TRUE(got.left == want_left);
        EXPECT_TRUE(got.right == want_right);
    }
}

// Long calls whose sides do not go forward together: one side that sends a
// packet at its start and one at its end (its audio in between not yet
// sent), and two one-way captures joined, all of one side's packets before
// the other's. Each gives the bytes of its packets in capture-time order,
// and memory stays that of a short call: no side's decoded audio is held
// while the other's is waited for.
TEST_F(CaptureCommand, StereoMemoryStaysSmallWhateverTheOrderOfTheSides)
{
    if (UNDER_EMULATOR)
        GTEST_SKIP() << "the command's memory cannot be measured under an emulator";
    constexpr size_t MINUTES = 30 / WORK_DIVISOR;
    const size_t frames_per_side = MINUTES * 60 * 100;
    const Flow flow{"10.0.0.1", 4000, "10.0.0.2", 5000};
    // The left side: a packet of 2 frames every 20 ms, the sample's frames over
    // and over.
    auto long_side = [](size_t frames, uint16_t first_sequence, int64_t start) {
        std::vector<StreamPacket> packets = packetize(frames, 2, first_sequence, 0, start);
        const size_t sample = sample_frames().size() / 2 * 2;
        for (StreamPacket &p : packets)
            p.first_frame %= sample;
        return packets;
    };
    std::vector<StreamPacket> stalled = long_side(4, 7, T0 + 500000000);
    stalled[1].time_ns = T0 + static_cast<int64_t>(MINUTES) * 60 * 1000000000;

    struct Case {
        const char *name;
        std::vector<StreamPacket> right;
        bool joined;  // the right side's packets after all the left's in the file
    };
    const Case cases[] = {
        {"a side that stalls", stalled, false},
        {"two one-way captures joined", long_side(frames_per_side, 7, T0 + 500000000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureBuilder in_order(Format::PcapMicro), as_given(Format::PcapMicro);
        for (CaptureBuilder *capture : {&in_order, &as_given}) {
            add_stream(*capture, Link::Ethernet, flow, 0xA, long_side(frames_per_side, 1, T0));
            add_stream(*capture, Link::Ethernet, flow.reversed(), 0xB, c.right);
        }
        in_order.sort_by_time();
        if (!c.joined)
            as_given.sort_by_time();
        const std::string ordered = write_capture("ordered.pcap", in_order);
        const std::string input = write_capture("call.pcap", as_given);
        fs::remove_all(path("want"));
        fs::remove_all(path("got"));
        run_quietly({"--stereo", "-d", path("want"), ordered});
        const long peak_kib = peak_memory_kib({"--stereo", "-d", path("got"), input});
        const std::string name = capture::call_file_name("call", key_of(flow, 0xA), key_of(flow.reversed(), 0xB), 1);
        const std::string want = capture::call_file_name("ordered", key_of(flow, 0xA), key_of(flow.reversed(), 0xB), 1);
        const Bytes wav = read_file(path("got/" + name));
        EXPECT_EQ(wav.size(), 44 + 4 * (frames_per_side * 80 + (c.joined ? 4000 : 0)));
        EXPECT_TRUE(wav == read_file(path("want/" + want)));
#ifndef G729A_SANITIZE
        EXPECT_LT(peak_kib, 32 * 1024) << "peak memory";
#else
        EXPECT_GT(peak_kib, 0);
#endif
    }
}

// The values of "key=value" fields in a --list line.
std::map<std::string, std::string> list_fields(const std::string &line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

// The value of a number or string member of a one-line JSON object, as text.
std::string json_member(const std::string &object, const std::string &key)
{
    const std::string name = "\"" + key + "\":";
    const size_t at = object.find(name);
    if (at == std::string::npos)
        return "<missing>";
    size_t from = at + name.size();
    while (object[from] == ' ')
        from++;
    if (object[from] == '"')
        return object.substr(from + 1, object.find('"', from + 1) - from - 1);
    return object.substr(from, object.find_first_of(",}", from) - from);
}

std::string text_of(const std::string &file)
{
    const Bytes bytes = read_file(file);
    return std::string(bytes.begin(), bytes.end());
}

// Each line of the file parses as JSON (by Debian's Python).
void expect_json_lines(const std::string &file)
{
    const Result r = test_process::run(
        {"/usr/bin/python3", "-c", "import json, sys\nfor line in open(sys.argv[1]): json.loads(line)", file});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
}

// A capture with what a network plants, and traffic that is not RTP:
// --list shows every RTP stream with its counts, and --report says the same
// and what became of each stream.
TEST_F(CaptureCommand, ListAndReportGiveTheCountsPlanted)
{
    const Flow a{"10.0.0.1", 4000, "10.0.0.2", 5000};
    // 60 packets of 2 frames: packet 29 ends in a SID frame followed by
    // 0.3 s of silence; packets 5, 17 and 18 lost; two pairs swapped; two
    // packets sent twice.
    std::vector<StreamPacket> faulty = sid_then_jump(packetize(FRAMES, 2, 100, 0, T0));
    std::swap(faulty[40], faulty[41]);
    std::swap(faulty[50], faulty[51]);
    for (size_t lost : {18, 17, 5})
        faulty.erase(faulty.begin() + static_cast<long>(lost));
    faulty.insert(faulty.begin() + 30, faulty[29]);
    faulty.push_back(faulty[10]);
    std::vector<StreamPacket> pcmu = packetize(10, 1, 1, 0, T0);
    for (StreamPacket &p : pcmu)
        p.payload_type = 0;
    std::vector<StreamPacket> dynamic = packetize(8, 2, 1, 0, T0);
    for (StreamPacket &p : dynamic)
        p.payload_type = 96;
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, a, 0xF00, faulty);
    add_stream(capture, Link::Ethernet, a.reversed(), 0xB00, packetize(40, 2, 7, 0, T0 + 1000));
    add_stream(capture, Link::Ethernet, Flow{"10.0.0.3", 4000, "10.0.0.2", 5000}, 0x0, pcmu);
    add_stream(capture, Link::Ethernet, Flow{"10.0.0.4", 4000, "10.0.0.2", 5000}, 0x96, dynamic);
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, rtp_bytes(Rtp{}), {0x2000, false, 0, 17})));
    capture.add(T0, link_frame(Link::Ethernet, ip_udp(a, Bytes{'S', 'I', 'P', '/', '2', '.', '0', ' ', '2', '0', '0'})));
    const std::string input = write_capture("net.pcap", capture);

    struct Planted {
        std::string label;
        uint64_t payload_type, packets, frames, lost, duplicates, reordered, sid;
    };
    const Planted planted[] = {
        {"00000f00 10.0.0.1:4000 -> 10.0.0.2:5000", 18, 59, 114, 6, 2, 2, 1},
        {"00000b00 10.0.0.2:5000 -> 10.0.0.1:4000", 18, 20, 40, 0, 0, 0, 0},
        {"00000000 10.0.0.3:4000 -> 10.0.0.2:5000", 0, 10, 0, 0, 0, 0, 0},
        {"00000096 10.0.0.4:4000 -> 10.0.0.2:5000", 96, 4, 0, 0, 0, 0, 0},
    };
    const Result listed = run({"--list", "--report", path("list.jsonl"), input});
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    EXPECT_EQ(listed.errors, "");
    const std::vector<std::string> lines = lines_of(listed.output);
    const std::vector<std::string> records = lines_of(text_of(path("list.jsonl")));
    expect_json_lines(path("list.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_FALSE(fs::exists(path("net")));
    for (size_t i = 0; i < 4; i++) {
        const Planted &p = planted[i];
        SCOPED_TRACE(p.label);
        EXPECT_EQ(lines[i].rfind(p.label + " pt=", 0), 0u) << lines[i];
        std::map<std::string, std::string> fields = list_fields(lines[i]);
        const std::pair<const char *, uint64_t> expected[] = {
            {"pt", p.payload_type}, {"packets", p.packets}, {"frames", p.frames}, {"lost", p.lost},
            {"duplicates", p.duplicates}, {"reordered", p.reordered}, {"sid", p.sid}};
        for (const auto &e : expected)
            EXPECT_EQ(fields[e.first], std::to_string(e.second)) << e.first;
        const std::pair<const char *, uint64_t> in_record[] = {
            {"payload_type", p.payload_type}, {"packets", p.packets}, {"frames", p.frames},
            {"lost_frames", p.lost}, {"duplicates", p.duplicates}, {"reordered", p.reordered},
            {"sid_frames", p.sid}};
        for (const auto &e : in_record)
            EXPECT_EQ(json_member(records[i], e.first), std::to_string(e.second)) << e.first;
        EXPECT_EQ(json_member(records[i], "input"), input);
        EXPECT_EQ(json_member(records[i], "first_time"), fields["first"]);
    }
    EXPECT_EQ(json_member(records[0], "silence_samples"), "2480");

    // Decoded, the G.729 streams have their files; the others are reported
    // as not decoded; the capture's own record closes the report.
    const Result decoded = run({"--report", path("decode.jsonl"), "-d", path("net"), input});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.errors;
    expect_json_lines(path("decode.jsonl"));
    const std::vector<std::string> report = lines_of(text_of(path("decode.jsonl")));
    ASSERT_EQ(report.size(), 5u);
    const std::string first_file = path("net/" + capture::stream_file_name("net", key_of(a, 0xF00), 1));
    EXPECT_NE(report[0].find("\"outputs\":[\"" + first_file + "\"]"), std::string::npos) << report[0];
    EXPECT_EQ(json_member(report[0], "message"), "done");
    EXPECT_EQ(json_member(report[0], "lost_frames"), "6");
    EXPECT_NE(report[2].find("\"outputs\":[]"), std::string::npos) << report[2];
    EXPECT_EQ(json_member(report[2], "message"), "not decoded: payload type 0");
    EXPECT_EQ(json_member(report[4], "input"), input);
    EXPECT_EQ(json_member(report[4], "status"), "0");
    EXPECT_EQ(json_member(report[4], "frames"), "154");
    EXPECT_EQ(names_in(path("net")).size(), 2u);

    // With its payload type the dynamic stream is decoded too: 18 stays
    // G.729 (one run decodes both kinds), and the others stay out.
    run_quietly({"--payload-type", "96", "-d", path("dynamic"), input});
    std::set<std::string> with_dynamic = names_in(path("net"));
    with_dynamic.insert(capture::stream_file_name("net", key_of({"10.0.0.4", 4000, "10.0.0.2", 5000}, 0x96), 1));
    EXPECT_EQ(names_in(path("dynamic")), with_dynamic);
}

// What goes wrong, each with its exit status and its one message, and with
// no output left.
TEST_F(CaptureCommand, FailuresGiveTheirExitCodeAndMessage)
{
    const Flow flow;
    CaptureBuilder pcmu_only(Format::PcapMicro);
    std::vector<StreamPacket> pcmu = packetize(10, 1, 1, 0, T0);
    for (StreamPacket &p : pcmu)
        p.payload_type = 0;
    add_stream(pcmu_only, Link::Ethernet, flow, 1, pcmu);
    const std::string no_g729 = write_capture("pcmu.pcap", pcmu_only);
    CaptureBuilder sip_only(Format::Pcapng);
    for (int i = 0; i < 3; i++)
        sip_only.add(T0 + i, link_frame(Link::Ethernet, ip_udp(flow, Bytes(20, 'x'))));
    const std::string no_rtp = write_capture("sip.pcapng", sip_only);
    // A pcapng whose interfaces differ in link type, which libpcap refuses.
    CaptureBuilder mixed(Format::Pcapng, Link::Ethernet);
    mixed.add_interface(Link::LinuxSll);
    add_stream(mixed, Link::Ethernet, flow, 1, packetize(4, 2, 1, 0, T0));
    const std::string refused = write_capture("mixed.pcapng", mixed);
    CaptureScan refused_scan;
    scan_file(refused, refused_scan);
    ASSERT_FALSE(refused_scan.read_error.empty());
    CaptureBuilder good(Format::PcapMicro);
    add_stream(good, Link::Ethernet, flow, 1, packetize(10, 2, 1, 0, T0));
    const std::string capture_file = write_capture("good.pcap", good);
    write_file(path("frames.g729"), Bytes(100, 0));
    CaptureBuilder snapped(Format::PcapMicro);
    snapped.set_snap_length(64);
    std::vector<StreamPacket> thousand = packetize(2000, 2, 1, 0, T0);
    for (StreamPacket &p : thousand)
        p.first_frame %= sample_frames().size() / 2 * 2;  // the sample's frames over and over
    add_stream(snapped, Link::Ethernet, flow, 1, thousand);
    const std::string cut = write_capture("snapped.pcap", snapped);
    const std::string all_cut = ": not G.729: all 1,000 packets are cut short by the capture's snap length of 64 "
                                "bytes: record with -s 0\n";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exit_code;
        std::string errors;
    };
    const std::string usage = "\nTry 'g729a-decode --help' for more information.\n";
    const Case cases[] = {
        {"no G.729 stream", {"-d", path("out"), no_g729}, 3,
         "g729a-decode: " + no_g729 + ": not G.729: none of its 1 RTP streams has payload type 18 (--list shows "
                                      "them; --payload-type N adds another type)\n"},
        {"no RTP at all, into folders it creates and removes", {"-d", path("out/calls"), no_rtp}, 3,
         "g729a-decode: " + no_rtp + ": not G.729: no RTP stream among its 3 packets\n"},
        {"listing a capture with no RTP stream", {"--list", no_rtp}, 3,
         "g729a-decode: " + no_rtp + ": not G.729: no RTP stream among its 3 packets\n"},
        {"every packet cut short by the snap length", {"-d", path("out"), cut}, 3, "g729a-decode: " + cut + all_cut},
        {"listing a capture cut by its snap length", {"--list", cut}, 3, "g729a-decode: " + cut + all_cut},
        {"refused by libpcap", {"-d", path("out"), refused}, 3,
         "g729a-decode: " + refused + ": cannot read the capture: " + refused_scan.read_error + "\n"},
        {"listing one refused by libpcap", {"--list", refused}, 3,
         "g729a-decode: " + refused + ": cannot read the capture: " + refused_scan.read_error + "\n"},
        {"a capture as INPUT OUTPUT", {capture_file, path("out.wav")}, 3,
         "g729a-decode: " + capture_file +
             ": not G.729 frames: a network capture, whose RTP streams are decoded one file each with -d OUTDIR\n"},
        {"listing what is not a capture", {"--list", path("frames.g729")}, 3,
         "g729a-decode: " + path("frames.g729") +
             ": not a capture (pcap or pcapng); --list shows the RTP streams of captures\n"},
        {"listing a missing file", {"--list", path("missing.pcap")}, 2,
         "g729a-decode: " + path("missing.pcap") + ": cannot open: No such file or directory\n"},
        {"--list with -d", {"--list", "-d", path("out"), capture_file}, 1,
         "g729a-decode: --list decodes nothing: it takes no -d and no --stereo" + usage},
        {"--stereo -d with coded files", {"--stereo", "-d", path("out"), capture_file, path("frames.g729")}, 1,
         "g729a-decode: --stereo with -d pairs the calls of captures, and " + path("frames.g729") +
             " is not one (--stereo LEFT RIGHT OUTPUT decodes two files into one)" + usage},
        {"a memory budget that is not a size", {"--memory-budget", "2T", "-d", path("out"), capture_file}, 1,
         "g729a-decode: --memory-budget wants a size in bytes, with K, M or G after it for 1024, 1024^2 or "
         "1024^3, not '2T'" + usage},
        {"payload type past 127", {"--payload-type", "128", "-d", path("out"), capture_file}, 1,
         "g729a-decode: --payload-type wants a whole number from 0 to 127, not '128'" + usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.output, "");
        EXPECT_FALSE(fs::exists(path("out")));
    }
}

// Timestamps that step far ahead of the capture time write no more than the
// capture's time span and 1 s, with each step counted and told under -v; the
// bytes after the last whole frame of a payload are counted and told.
TEST_F(CaptureCommand, TimestampJumpsAndDroppedBytesAreBoundedAndTold)
{
    const Flow flow;
    const std::vector<CodedFrame> &frames = sample_frames();
    const std::string label = "stream " + capture::stream_label(key_of(flow, SSRC)) + ": ";
    // A frame, then `empty` packets with empty payloads, each stepping the
    // timestamp by 29.99 s and captured 1.3 ms after the one before.
    auto jumping = [&](size_t empty) {
        CaptureBuilder capture(Format::PcapNano);
        for (size_t i = 0; i <= empty; i++) {
            Rtp rtp;
            rtp.ssrc = SSRC;
            rtp.sequence = static_cast<uint16_t>(i);
            rtp.timestamp = static_cast<uint32_t>(i * 239920);
            if (i == 0)
                rtp.payload.assign(frames[0].begin(), frames[0].end());
            capture.add(T0 + static_cast<int64_t>(i) * 1300000, link_frame(Link::Ethernet, ip_udp(flow, rtp_bytes(rtp))));
        }
        return capture;
    };
    // 20 packets of a frame and 5 bytes more.
    CaptureBuilder odd(Format::PcapMicro);
    for (uint16_t i = 0; i < 20; i++) {
        Rtp rtp;
        rtp.ssrc = SSRC;
        rtp.sequence = i;
        rtp.timestamp = 80u * i;
        rtp.payload.assign(frames[i].begin(), frames[i].end());
        rtp.payload.insert(rtp.payload.end(), 5, 0x77);
        odd.add(T0 + i * 10000000LL, link_frame(Link::Ethernet, ip_udp(flow, rtp_bytes(rtp))));
    }

    struct Case {
        const char *name;
        CaptureBuilder capture;
        std::vector<std::string> options;
        size_t bytes_per_second;  // of the output
        double span_seconds;      // from the first packet to the last
        std::map<std::string, std::string> listed;
        std::string told;  // the line -v adds
    };
    const Case cases[] = {
        {"1,000 empty packets stepping 29.99 s", jumping(1000), {}, 16000, 1.3,
         {{"timestamp_jumps", "1000"}, {"odd_payload_bytes", "0"}},
         label + "1000 timestamp jumps ahead of the capture time, taken as restarts: each gap is the capture time "
                 "that passed"},
        {"100 of them as f64 at 48 kHz", jumping(100), {"--rate", "48000", "--format", "f64", "--container", "raw"},
         48000 * 8, 0.13, {{"timestamp_jumps", "100"}},
         label + "100 timestamp jumps ahead of the capture time, taken as restarts: each gap is the capture time "
                 "that passed"},
        {"15-byte payloads", odd, {}, 16000, 0.19, {{"odd_payload_bytes", "100"}, {"timestamp_jumps", "0"}},
         label + "warning: 100 payload bytes of 20 packets lie after their last whole frame and are not decoded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = write_capture("c.pcap", c.capture);
        const Result listed = run({"--list", input});
        ASSERT_EQ(listed.exit_code, 0) << listed.errors;
        std::map<std::string, std::string> fields = list_fields(listed.output);
        for (const auto &field : c.listed)
            EXPECT_EQ(fields[field.first], field.second) << field.first;

        fs::remove_all(path("out"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-d", path("out"), input});
        run_quietly(args);
        args.insert(args.begin(), "-v");
        fs::remove_all(path("out"));
        const Result told = run(args);
        EXPECT_NE(told.errors.find("g729a-decode: " + input + ": " + c.told + "\n"), std::string::npos)
            << told.errors;
        const std::set<std::string> names = names_in(path("out"));
        ASSERT_EQ(names.size(), 1u);
        const uintmax_t size = fs::file_size(path("out/" + *names.begin()));
        EXPECT_LE(size, 58 + static_cast<uintmax_t>((c.span_seconds + 1) * c.bytes_per_second));
    }
    const Bytes wav = read_file(path("out/" + capture::stream_file_name("c", key_of(flow, SSRC), 1)));
    EXPECT_TRUE(wav_samples(wav) == decode_frames(frames, 0, 20).pcm);
}

// A capture read from standard input or a FIFO, once: the bytes of the
// same capture read from a file, under the stem "stdin" for standard input,
// and listed the same. Past the memory budget with no more outputs that may
// be open, a stream of a pipe fails with an error naming the limits, while
// the others are written.
TEST_F(CaptureCommand, CapturesFromAPipeOrAFifoGiveTheBytesOfTheFile)
{
    CaptureBuilder capture(Format::Pcapng);
    const Flow a{"10.0.0.1", 4000, "10.0.0.2", 5000};
    add_stream(capture, Link::Ethernet, a, 1, packetize(FRAMES, 2, 1, 0, T0));
    add_stream(capture, Link::Ethernet, a.reversed(), 2, packetize(FRAMES, 2, 1, 0, T0 + 30000000));
    add_stream(capture, Link::Ethernet, Flow{"10.0.0.3", 4000, "10.0.0.2", 5002}, 3,
               long_gap(packetize(FRAMES, 2, 1, 0, T0 + 5000000)));
    capture.sort_by_time();
    const Bytes bytes = capture.bytes();
    const std::string file = write_capture("net.pcapng", capture);
    const std::string fifo = path("net.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{{}, {"--stereo"}}) {
        SCOPED_TRACE(options.empty() ? "mono" : "stereo");
        fs::remove_all(path("file"));
        fs::remove_all(path("pipe"));
        fs::remove_all(path("fifo"));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--report", path("file.jsonl"), "-d", path("file"), file});
        EXPECT_EQ(run(args).exit_code, 0);
        args = options;
        args.insert(args.end(), {"--report", path("pipe.jsonl"), "-d", path("pipe"), "-"});
        const Result piped = test_process::run_with_input([&] {
            std::vector<std::string> argv{DECODE};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        }(), bytes);
        EXPECT_EQ(piped.exit_code, 0) << piped.errors;
        std::thread writer([&] { write_file(fifo, bytes); });
        args = options;
        args.insert(args.end(), {"-d", path("fifo"), fifo});
        const Result through_fifo = run(args);
        writer.join();
        EXPECT_EQ(through_fifo.exit_code, 0) << through_fifo.errors;

        const std::set<std::string> names = names_in(path("file"));
        EXPECT_EQ(names.size(), options.empty() ? 4u : 3u);
        for (const std::string &name : names) {
            const std::string rest = name.substr(std::string("net").size());
            EXPECT_EQ(read_file(path("pipe/stdin" + rest)), read_file(path("file/" + name))) << name;
            EXPECT_EQ(read_file(path("fifo/net" + rest)), read_file(path("file/" + name))) << name;
        }
        const std::vector<std::string> from_file = lines_of(text_of(path("file.jsonl")));
        const std::vector<std::string> from_pipe = lines_of(text_of(path("pipe.jsonl")));
        ASSERT_EQ(from_pipe.size(), from_file.size());
        EXPECT_EQ(json_member(from_file.back(), "passes"), "2");
        EXPECT_EQ(json_member(from_pipe.back(), "passes"), "1");
        EXPECT_EQ(json_member(from_pipe.back(), "input"), "standard input");
    }
    const Result listed = test_process::run_with_input({DECODE, "--list", "-"}, bytes);
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.output, run({"--list", file}).output);

    // A budget of 1 KiB and outputs for no more than the batch written at
    // the end: the streams beyond it fail, naming the limits.
    test_process::Options low;
    low.open_files_limit = 26;
    fs::remove_all(path("tight"));
    const Result tight =
        test_process::run_with_input({DECODE, "--memory-budget", "1K", "-d", path("tight"), "-"}, bytes, low);
    EXPECT_EQ(tight.exit_code, 4);
    EXPECT_NE(tight.errors.find("not decoded: its frames do not fit in --memory-budget 1K while 0 outputs are "
                                "open, the most the limit on open files allows (ulimit -n); raise either"),
              std::string::npos)
        << tight.errors;
}

// However small the memory budget, whether outputs may be open beside the
// ones being written or not, and on one thread or all, every output has the
// bytes it has with the default budget on all threads: past the budget, streams are decoded as they come, or
// left for another pass over the capture.
TEST_F(CaptureCommand, TheMemoryBudgetChangesThePassesNotTheBytes)
{
    CaptureBuilder capture(Format::PcapMicro);
    for (uint32_t s = 0; s < 8; s++)
        add_stream(capture, Link::Ethernet, Flow{"10.0.0." + std::to_string(s + 1), 4000, "10.0.1.1", 5000}, s + 1,
                   s % 3 == 0 ? long_gap(packetize(FRAMES, 2, 1, 0, T0 + s * 3000000))
                              : drop_5_17_18_59(packetize(FRAMES, 2, 1, 0, T0 + s * 3000000)),
                   sample_frames(test_support::sample_names()[s % test_support::sample_names().size()]));
    const Flow call{"10.0.2.1", 4000, "10.0.2.2", 5000};
    add_stream(capture, Link::Ethernet, call, 0xC1, packetize(FRAMES, 2, 1, 0, T0));
    add_stream(capture, Link::Ethernet, call.reversed(), 0xC2, half_second_jump(packetize(FRAMES, 2, 1, 0, T0 + 90000000)));
    capture.sort_by_time();
    const std::string input = write_capture("budget.pcap", capture);
    for (const std::string layout : {"", "--stereo"}) {
        std::vector<std::string> args;
        if (!layout.empty())
            args.push_back(layout);
        args.insert(args.end(), {"-d", path("default"), input});
        fs::remove_all(path("default"));
        EXPECT_EQ(run(args).exit_code, 0);
        const std::set<std::string> names = names_in(path("default"));
        struct Case {
            const char *name;
            const char *budget;
            rlim_t open_files;
            bool more_passes;
        };
        // On one thread, the groups that end together are written one batch
        // after another rather than at once: the same bytes.
        fs::remove_all(path("one"));
        std::vector<std::string> one = {"-j", "1"};
        one.insert(one.end(), args.begin(), args.end());
        one[one.size() - 2] = path("one");
        EXPECT_EQ(run(one).exit_code, 0);
        for (const std::string &name : names)
            EXPECT_TRUE(read_file(path("one/" + name)) == read_file(path("default/" + name))) << name;
        const Case cases[] = {
            {"decoded as they come past 2 KiB", "2K", RLIM_INFINITY, false},
            {"left for other passes past 5 KiB", "5K", 26, true},
            {"left for other passes past 9 KiB", "9K", 26, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(layout + " " + c.name);
            fs::remove_all(path("small"));
            test_process::Options options;
            options.open_files_limit = c.open_files;
            std::vector<std::string> small = {"--memory-budget", c.budget, "--report", path("small.jsonl")};
            small.insert(small.end(), args.begin(), args.end());
            small[small.size() - 2] = path("small");
            const Result r = run(small, options);
            EXPECT_EQ(r.exit_code, 0) << r.errors;
            EXPECT_EQ(names_in(path("small")), names);
            for (const std::string &name : names)
                EXPECT_TRUE(read_file(path("small/" + name)) == read_file(path("default/" + name))) << name;
            const std::string passes = json_member(lines_of(text_of(path("small.jsonl"))).back(), "passes");
            EXPECT_EQ(passes != "2", c.more_passes) << passes;
        }
    }
}

// A capture cut into three files, as tcpdump -C and -G rotate them, each of
// another format and link type: with --merge they are one capture, giving
// the outputs (names and bytes) and the list of the whole. Without it, the
// three would name their outputs alike: each fails with exit status 2,
// while the other inputs are decoded.
TEST_F(CaptureCommand, RotatedFilesMergeIntoTheWholeCapture)
{
    const Flow call{"10.0.0.1", 4000, "10.0.0.2", 5000}, lone{"10.0.0.3", 4000, "10.0.0.2", 5002};
    struct Stream {
        Flow flow;
        uint32_t ssrc;
        std::vector<StreamPacket> packets;
    };
    const Stream streams[] = {
        {call, 1, packetize(FRAMES, 2, 1, 0, T0)},
        {call.reversed(), 2, packetize(FRAMES, 2, 1, 0, T0 + 250000000)},
        {lone, 3, drop_5_17_18_59(packetize(FRAMES, 2, 1, 0, T0 + 70000000))},
    };
    const Link links[] = {Link::Ethernet, Link::LinuxSll, Link::Raw};
    CaptureBuilder whole(Format::PcapMicro);
    CaptureBuilder parts[] = {CaptureBuilder(Format::PcapMicro, links[0]), CaptureBuilder(Format::Pcapng, links[1]),
                              CaptureBuilder(Format::PcapNano, links[2])};
    for (const Stream &stream : streams)
        for (const StreamPacket &p : stream.packets) {
            add_stream(whole, Link::Ethernet, stream.flow, stream.ssrc, {p});
            const size_t part = std::min<size_t>(2, static_cast<size_t>((p.time_ns - T0) / 400000000));
            add_stream(parts[part], links[part], stream.flow, stream.ssrc, {p});
        }
    whole.sort_by_time();
    fs::create_directories(path("whole"));
    const std::string whole_file = write_capture("whole/rot.pcap", whole);
    std::vector<std::string> files;
    for (size_t i = 0; i < 3; i++) {
        parts[i].sort_by_time();
        files.push_back(write_capture(i == 0 ? "rot.pcap" : "rot.pcap" + std::to_string(i), parts[i]));
    }

    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{{}, {"--stereo"}}) {
        SCOPED_TRACE(options.empty() ? "mono" : "stereo");
        fs::remove_all(path("want"));
        fs::remove_all(path("merged"));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-d", path("want"), whole_file});
        run_quietly(args);
        args = options;
        args.insert(args.end(), {"--merge", "-d", path("merged")});
        args.insert(args.end(), files.begin(), files.end());
        run_quietly(args);
        const std::set<std::string> names = names_in(path("want"));
        EXPECT_EQ(names_in(path("merged")), names);
        for (const std::string &name : names)
            EXPECT_TRUE(read_file(path("merged/" + name)) == read_file(path("want/" + name))) << name;
    }
    std::vector<std::string> list = {"--list", "--merge"};
    list.insert(list.end(), files.begin(), files.end());
    EXPECT_EQ(run(list).output, run({"--list", whole_file}).output);

    write_file(path("frames.g729"), read_file(test_support::repo_path("samples/en-female-hello.g729a.wav")));
    std::vector<std::string> separate = {"--report", path("report.jsonl"), "-d", path("out")};
    separate.insert(separate.end(), files.begin(), files.end());
    separate.push_back(path("frames.g729"));
    const Result r = run(separate);
    EXPECT_EQ(r.exit_code, 2);
    std::string want_errors;
    for (size_t i = 0; i < 3; i++) {
        std::string others;
        for (size_t j = 0; j < 3; j++)
            if (j != i)
                others += (others.empty() ? "" : " and ") + files[j];
        want_errors += "g729a-decode: " + files[i] + ": not decoded: its outputs would be named like those of " +
                       others + " (" + path("out") + "/rot-...); --merge reads the files of one capture as one\n";
    }
    EXPECT_EQ(r.errors, want_errors + "g729a-decode: 3 of 4 files failed\n");
    EXPECT_EQ(names_in(path("out")), std::set<std::string>{"frames.wav"});
    EXPECT_EQ(lines_of(text_of(path("report.jsonl"))).size(), 4u);
}

// A capture cut short is decoded up to its last whole packet, with a warning.
TEST_F(CaptureCommand, ACaptureCutShortIsDecodedToItsLastWholePacket)
{
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, Flow{}, SSRC, packetize(20, 2, 1, 0, T0));
    Bytes bytes = capture.bytes();
    bytes.resize(bytes.size() - 30);  // into the last record
    write_file(path("cut.pcap"), bytes);
    const Result r = run({"-d", path("out"), path("cut.pcap")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "g729a-decode: " + path("cut.pcap") +
                            ": warning: the capture is cut short inside a packet; the 9 packets before it are read\n");
    const Bytes wav = read_file(path("out/" + capture::stream_file_name("cut", key_of(Flow{}, SSRC), 1)));
    EXPECT_TRUE(wav_samples(wav) == decode_frames(sample_frames(), 0, 18).pcm);
}

// Existing outputs: --no-clobber refuses to replace them, --skip-existing
// leaves them and writes the rest, and by default they are replaced.
TEST_F(CaptureCommand, ExistingOutputs)
{
    const Flow one{"10.0.0.1", 4000, "10.0.0.2", 5000}, two{"10.0.0.3", 4000, "10.0.0.2", 5000};
    CaptureBuilder capture(Format::PcapMicro);
    add_stream(capture, Link::Ethernet, one, 1, packetize(10, 2, 1, 0, T0));
    add_stream(capture, Link::Ethernet, two, 2, packetize(10, 2, 1, 0, T0));
    const std::string input = write_capture("c.pcap", capture);
    const std::string kept = path("out/" + capture::stream_file_name("c", key_of(one, 1), 1));
    const std::string other = path("out/" + capture::stream_file_name("c", key_of(two, 2), 1));
    run_quietly({"-d", path("out"), input});
    const Bytes decoded = read_file(kept);

    struct Case {
        const char *option;
        int exit_code;
        std::string errors;
        bool replaced;
    };
    const Case cases[] = {
        {"--no-clobber", 2, "g729a-decode: " + kept + ": exists; not replaced (--no-clobber)\n", false},
        {"--skip-existing", 0, "", false},
        {"-q", 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        write_file(kept, Bytes{'o', 'l', 'd'});
        fs::remove(other);
        const Result r = run({c.option, "-d", path("out"), input});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(read_file(kept), c.replaced ? decoded : Bytes({'o', 'l', 'd'}));
        EXPECT_TRUE(fs::exists(other));
        EXPECT_EQ(names_in(path("out")).size(), 2u);
    }
}

// Interrupted while it writes many streams, the command ends by the signal
// and leaves whole outputs or none: no temporary file, no partial output.
TEST_F(CaptureCommand, InterruptedRunLeavesNoPartialOutput)
{
    // Eight streams at once, the first ending soonest: 10 s to 80 s long.
    CaptureBuilder capture(Format::PcapMicro);
    std::vector<std::vector<CodedFrame>> frames(8);
    for (size_t s = 0; s < 8; s++) {
        for (size_t i = 0; i < 1000 * (s + 1); i++)
            frames[s].push_back(sample_frames("en-male-weather")[i % 477]);
        add_stream(capture, Link::Ethernet, Flow{"10.0.0.1", static_cast<uint16_t>(4000 + s), "10.0.0.2", 5000},
                   static_cast<uint32_t>(s + 1), packetize(frames[s].size(), 2, 1, 0, T0), frames[s]);
    }
    capture.sort_by_time();
    const std::string input = write_capture("long.pcap", capture);
    run_quietly({"--rate", "16000", "-d", path("whole"), input});

    signal(SIGTERM, SIG_DFL);
    test_process::Options options;
    bool interrupted_mid_run = false;
    options.while_running = [&](pid_t pid) {
        // Wait until one output is complete and others are being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t complete = 0, temporaries = 0;
            if (fs::is_directory(path("out")))  // not made yet at the start
                for (const std::string &name : names_in(path("out")))
                    (name[0] == '.' ? temporaries : complete)++;
            if (complete >= 1 && temporaries >= 1) {
                interrupted_mid_run = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(pid, SIGTERM);
    };
    const Result r = run({"--rate", "16000", "-d", path("out"), input}, options);
    EXPECT_TRUE(interrupted_mid_run);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.errors;
    size_t outputs = 0;
    for (const std::string &name : names_in(path("out"))) {
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
        EXPECT_EQ(read_file(path("out/" + name)), read_file(path("whole/" + name))) << name;
        outputs++;
    }
    EXPECT_GE(outputs, 1u);
    EXPECT_LT(outputs, 8u);
}

// Many streams under a descriptor limit of 64: 100,000 of them, 64 at a
// time at every point of the capture, and 60,000 all under way at once.
// Each stream is a packet of one frame and one of a SID frame. All are
// written, with the capture read twice at most (the pass that finds the
// streams and one that decodes them), and memory stays that of the stream
// table, far below a decoder for each stream. Sanitizer builds, five times
// slower at every output, take a fifth of the streams.
TEST_F(CaptureCommand, ManyStreamsUnderALowDescriptorLimit)
{
    struct Case {
        const char *name;
        uint32_t streams, at_once;
    };
    // An emulator runs the command some twenty times slower: a fifth of
    // the streams there, as under the sanitizers.
    const uint32_t divisor = UNDER_EMULATOR ? 5 : WORK_DIVISOR;
    const Case cases[] = {
        {"100,000 streams, 64 at a time", 100000 / divisor, 64},
        {"60,000 streams all at once", 60000 / divisor, 60000 / divisor},
    };
    const std::vector<CodedFrame> &frames = sample_frames();
    auto flow_of = [](uint32_t s) {
        return Flow{"10.0." + std::to_string(s >> 8 & 255) + "." + std::to_string(s & 255),
                    static_cast<uint16_t>(10000 + (s >> 16)), "10.1.0.1", 5000};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string input;
        {
            CaptureBuilder capture(Format::PcapMicro, Link::Raw);
            int64_t time = T0;
            for (uint32_t block = 0; block < c.streams; block += c.at_once)
                for (int packet = 0; packet < 2; packet++)
                    for (uint32_t s = block; s < std::min(c.streams, block + c.at_once); s++) {
                        Rtp rtp;
                        rtp.ssrc = s + 1;
                        rtp.sequence = static_cast<uint16_t>(packet);
                        rtp.timestamp = 80 * static_cast<uint32_t>(packet);
                        if (packet == 0)
                            rtp.payload.assign(frames[s % frames.size()].begin(), frames[s % frames.size()].end());
                        else
                            rtp.payload = {0x55, 0xAA};
                        capture.add(time, link_frame(Link::Raw, ip_udp(flow_of(s), rtp_bytes(rtp))));
                        time += 100000;
                    }
            input = write_capture("many.pcap", capture);
        }
        // Written in memory where there is a file system there, so that the
        // test does not wait for 200,000 syncs of a disk.
        std::error_code error;
        const bool in_memory = fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0;
        std::string outdir = path("out");
        if (in_memory)
            outdir = "/dev/shm/g729a-capture-test-" + std::to_string(getpid());
        fs::remove_all(outdir);
        test_process::Options options;
        options.open_files_limit = 64;
        const auto start = std::chrono::steady_clock::now();
        const Result r = run({"--report", path("many.jsonl"), "-d", outdir, input}, options);
        std::cout << c.name << ": " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s\n";
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.errors.substr(0, 1000), "");
        size_t written = 0;
        for (const auto &entry : fs::directory_iterator(outdir, error))
            written += entry.path().filename().string()[0] != '.';
        EXPECT_EQ(written, c.streams);
        for (uint32_t s : {0u, 63u, 64u, c.streams - 1}) {
            Audio want = decode_frames(frames, s % frames.size(), s % frames.size() + 1);
            want.append_silence(80);
            EXPECT_TRUE(wav_samples(read_file(outdir + "/" +
                                              capture::stream_file_name("many", key_of(flow_of(s), s + 1), 1))) ==
                        want.pcm)
                << s;
        }
        EXPECT_EQ(json_member(lines_of(text_of(path("many.jsonl"))).back(), "passes"), "2");
#ifndef G729A_SANITIZE
        // A decoder for every stream at once would take 490 MB alone.
        if (!UNDER_EMULATOR) {
            EXPECT_LT(r.max_rss_kib, 250 * 1024);
        }
#endif
        if (in_memory)
            fs::remove_all(outdir);
    }
}

}  // namespace
