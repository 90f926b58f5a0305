// Streams of a capture decoded through the capture layer, bit for bit
// against the decoder run on the same frames directly: a clean capture gives
// the frames' samples, lost packets the samples of the frames decoded with
// the lost flag on the missing ones, reordered and duplicated packets the
// clean samples, silence exact zeros of its length, and a call's channels
// the two mono streams placed by capture time. The doubles before rounding
// are compared as well as the 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include <g729a/decoder.hpp>

#include "call_audio.h"
#include "capture_fixture.h"
#include "decoding_sink.h"

namespace {

using namespace capture_test;
using capture::CaptureScan;
using test_support::CodedFrame;
using test_support::write_file;

constexpr int64_t T0 = 1700000000LL * 1000000000;

// Decoded audio: 16-bit samples and the doubles before rounding.
struct Audio {
    std::vector<int16_t> pcm;
    std::vector<double> exact;

    void append(const Audio &more)
    {
        pcm.insert(pcm.end(), more.pcm.begin(), more.pcm.end());
        exact.insert(exact.end(), more.exact.begin(), more.exact.end());
    }
    void append_silence(size_t samples)
    {
        pcm.insert(pcm.end(), samples, 0);
        exact.insert(exact.end(), samples, 0.0);
    }
};

// Frames [first, last) decoded by the given decoder, those in lost with the
// lost flag.
Audio decode_frames(g729a::Decoder &decoder, const std::vector<CodedFrame> &frames, size_t first, size_t last,
                    const std::set<size_t> &lost = {})
{
    Audio audio;
    for (size_t f = first; f < last; f++) {
        int16_t pcm[80];
        decoder.decode(frames[f].data(), pcm, lost.count(f) > 0);
        audio.pcm.insert(audio.pcm.end(), pcm, pcm + 80);
        audio.exact.insert(audio.exact.end(), decoder.samples(), decoder.samples() + 80);
    }
    return audio;
}

Audio decode_frames(const std::vector<CodedFrame> &frames, size_t first, size_t last, const std::set<size_t> &lost = {})
{
    g729a::Decoder decoder;
    return decode_frames(decoder, frames, first, last, lost);
}

// Keeps an output's parts; channels interleaved as written.
class PartsOutput : public capture::AudioOutput {
public:
    PartsOutput() : parts(1) {}
    void audio(const int16_t *pcm, const double *exact, size_t frames) override
    {
        parts.back().pcm.insert(parts.back().pcm.end(), pcm, pcm + frames * channels);
        parts.back().exact.insert(parts.back().exact.end(), exact, exact + frames * channels);
    }
    void end_part(uint64_t) override { parts.emplace_back(); }
    void finished() override { done = true; }
    size_t channels = 1;
    std::vector<Audio> parts;
    bool done = false;
};

// Every stream of a capture decoded mono, in stream order.
std::vector<PartsOutput> decode_capture(const std::string &path)
{
    CaptureScan scan;
    EXPECT_TRUE(scan_file(path, scan)) << scan.read_error;
    std::vector<PartsOutput> outputs(scan.streams.size());
    std::vector<std::unique_ptr<capture::MonoChannel>> channels;
    std::vector<std::unique_ptr<capture::DecodingSink>> sinks;
    std::vector<capture::TimelineSink *> sink_pointers;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < scan.streams.size(); i++) {
        channels.push_back(std::make_unique<capture::MonoChannel>(outputs[i]));
        sinks.push_back(std::make_unique<capture::DecodingSink>(*channels.back()));
        sink_pointers.push_back(sinks.back().get());
        chosen.push_back(i);
    }
    capture::CaptureReader reader;
    EXPECT_TRUE(reader.open(path));
    capture::replay_streams(reader, 18, scan, chosen, sink_pointers);
    for (const PartsOutput &o : outputs)
        EXPECT_TRUE(o.done);
    return outputs;
}

void expect_same_audio(const Audio &got, const Audio &want)
{
    ASSERT_EQ(got.pcm.size(), want.pcm.size());
    EXPECT_TRUE(got.pcm == want.pcm);
    // Bit for bit: the doubles compare equal and none is NaN here.
    EXPECT_TRUE(std::equal(got.exact.begin(), got.exact.end(), want.exact.begin(),
                           [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
}

// A planted stream: how its packets are made from a sample and how they
// arrive, and what its decode must equal.
struct MonoCase {
    const char *name;
    std::string sample;
    Format format;
    Link link;
    Flow flow;
    // Makes the packets in arrival order from the clean ones.
    std::vector<StreamPacket> (*arrange)(std::vector<StreamPacket>);
    // The expected parts from the sample's frames.
    std::vector<Audio> (*expect)(const std::vector<CodedFrame> &);
    uint16_t first_sequence = 1000;
    uint32_t first_timestamp = 160000;
};

constexpr size_t FRAMES = 120;  // 1.2 s of each sample, 60 packets of 2 frames

std::vector<StreamPacket> as_sent(std::vector<StreamPacket> p) { return p; }

std::vector<Audio> clean(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, FRAMES)}; }

std::vector<StreamPacket> drop_5_17_18_59(std::vector<StreamPacket> p)
{
    for (size_t i : {59, 18, 17, 5})
        p.erase(p.begin() + static_cast<long>(i));
    return p;
}

std::vector<Audio> with_5_17_18_59_lost(const std::vector<CodedFrame> &f)
{
    // The last packet lost leaves nothing to conceal after it: the stream ends there.
    return {decode_frames(f, 0, 118, {10, 11, 34, 35, 36, 37})};
}

std::vector<StreamPacket> reorder_and_duplicate(std::vector<StreamPacket> p)
{
    std::swap(p[3], p[4]);
    std::rotate(p.begin() + 10, p.begin() + 11, p.begin() + 30);  // packet 10 arrives 19 later
    p.insert(p.begin() + 40, p[38]);
    p.insert(p.begin() + 7, p[7]);
    p.push_back(p[0]);
    return p;
}

std::vector<StreamPacket> reorder_with_loss(std::vector<StreamPacket> p)
{
    std::swap(p[20], p[22]);
    p.erase(p.begin() + 21);
    return p;
}

std::vector<Audio> with_21_lost(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, FRAMES, {42, 43})}; }

// Silence suppressed after packet 29: its followers are 0.5 s later.
std::vector<StreamPacket> half_second_jump(std::vector<StreamPacket> p)
{
    for (size_t i = 30; i < p.size(); i++)
        p[i].timestamp += 4000;
    return p;
}

std::vector<Audio> half_second_of_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60);
    a.append_silence(4000);
    a.append(decode_frames(decoder, f, 60, FRAMES));  // the same decoder, not advanced
    return {a};
}

// Packet 29 ends with a SID frame, then the other side talks for 0.3 s.
std::vector<StreamPacket> sid_then_jump(std::vector<StreamPacket> p)
{
    p[29].sid = true;
    for (size_t i = 30; i < p.size(); i++)
        p[i].timestamp += 80 + 2400;
    return p;
}

std::vector<Audio> sid_as_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60);
    a.append_silence(80 + 2400);
    a.append(decode_frames(decoder, f, 60, FRAMES));
    return {a};
}

// Telephone events in place of packets 20 to 24: their time is silence.
std::vector<StreamPacket> events_instead(std::vector<StreamPacket> p)
{
    for (size_t i = 20; i < 25; i++) {
        p[i].payload_type = 101;
        p[i].timestamp = p[20].timestamp;
        p[i].frame_count = 0;
    }
    return p;
}

std::vector<Audio> events_as_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 40);
    a.append_silence(800);
    a.append(decode_frames(decoder, f, 50, FRAMES));
    return {a};
}

// A gap of 31 s after packet 29: two parts, the second from a fresh decoder.
std::vector<StreamPacket> long_gap(std::vector<StreamPacket> p)
{
    for (size_t i = 30; i < p.size(); i++) {
        p[i].timestamp += 31 * 8000;
        p[i].time_ns += 31000000000;
    }
    return p;
}

std::vector<Audio> two_parts(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, 60), decode_frames(f, 60, FRAMES)}; }

TEST(CaptureDecoding, StreamsDecodeBitForBitAsTheirFrames)
{
    const Flow v4{"172.16.0.5", 10000, "172.16.0.6", 20000};
    const Flow v6{"fd00::5", 10000, "fd00::6", 20000};
    const MonoCase cases[] = {
        {"clean", "en-female-hello", Format::PcapMicro, Link::Ethernet, v4, as_sent, clean},
        {"clean ipv6 pcapng", "en-male-weather", Format::Pcapng, Link::Ethernet, v6, as_sent, clean},
        {"clean across both wraps", "es-male-numbers", Format::PcapNano, Link::Ethernet, v4, as_sent, clean,
         65520, 0xFFFFFC00u},
        {"clean in vlan-tagged frames", "en-female-quiet", Format::Pcapng, Link::Ethernet, v4, as_sent, clean},
        {"clean linux cooked", "en-female-hello", Format::PcapMicro, Link::LinuxSll, v4, as_sent, clean},
        {"clean linux cooked v2 ipv6", "en-female-hello", Format::Pcapng, Link::LinuxSll2, v6, as_sent, clean},
        {"lost packets", "en-female-hello", Format::PcapMicro, Link::Ethernet, v4, drop_5_17_18_59,
         with_5_17_18_59_lost},
        {"lost packets across both wraps", "en-male-weather", Format::Pcapng, Link::Raw, v6, drop_5_17_18_59,
         with_5_17_18_59_lost, 65530, 0xFFFFFF00u},
        {"reordered and duplicated", "es-male-numbers", Format::PcapMicro, Link::Ethernet, v4, reorder_and_duplicate,
         clean},
        {"reordered across the sequence wrap", "en-female-quiet", Format::Pcapng, Link::Ethernet, v6,
         reorder_and_duplicate, clean, 65500},
        {"reordered with a loss", "en-female-hello", Format::PcapMicro, Link::Null, v4, reorder_with_loss,
         with_21_lost},
        {"silence suppressed", "en-male-weather", Format::PcapMicro, Link::Ethernet, v4, half_second_jump,
         half_second_of_zeros},
        {"silence suppressed across the timestamp wrap", "en-male-weather", Format::PcapNano, Link::Ethernet, v4,
         half_second_jump, half_second_of_zeros, 1, 0xFFFFD000u},
        {"SID frame", "es-male-numbers", Format::Pcapng, Link::Ethernet, v4, sid_then_jump, sid_as_zeros},
        {"telephone events", "en-female-hello", Format::PcapMicro, Link::Ethernet, v4, events_instead,
         events_as_zeros},
        {"gap past 30 s", "en-female-quiet", Format::PcapMicro, Link::Ethernet, v4, long_gap, two_parts},
    };
    TempDir dir;
    for (const MonoCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CodedFrame> &frames = sample_frames(c.sample);
        ASSERT_GE(frames.size(), FRAMES);
        CaptureBuilder capture(c.format, c.link);
        const bool vlan = std::string(c.name).find("vlan") != std::string::npos;
        add_stream(capture, c.link, c.flow, 0x5EED,
                   c.arrange(packetize(FRAMES, 2, c.first_sequence, c.first_timestamp, T0)), frames, vlan ? 1 : 0);
        write_file(dir.file("c.cap"), capture.bytes());
        const std::vector<PartsOutput> outputs = decode_capture(dir.file("c.cap"));
        ASSERT_EQ(outputs.size(), 1u);
        const std::vector<Audio> want = c.expect(frames);
        ASSERT_EQ(outputs[0].parts.size(), want.size());
        for (size_t part = 0; part < want.size(); part++)
            expect_same_audio(outputs[0].parts[part], want[part]);
    }
}

TEST(CaptureDecoding, ACallsChannelsAreItsMonoStreamsPlacedByCaptureTime)
{
    const Flow caller{"10.0.0.1", 4000, "10.0.0.2", 5000};
    // The callee's first packet is captured 312.5 ms after the caller's:
    // 2500 samples in. Its stream also loses a packet.
    std::vector<StreamPacket> answer = packetize(100, 2, 300, 9000, T0 + 312500000);
    answer.erase(answer.begin() + 12);
    CaptureBuilder capture(Format::Pcapng);
    add_stream(capture, Link::Ethernet, caller.reversed(), 0xCA11EE, answer, sample_frames("en-male-weather"));
    add_stream(capture, Link::Ethernet, caller, 0xCA11E2, packetize(FRAMES, 2, 1, 0, T0), sample_frames("en-female-hello"));
    capture.sort_by_time();
    TempDir dir;
    write_file(dir.file("call.pcapng"), capture.bytes());

    CaptureScan scan;
    ASSERT_TRUE(scan_file(dir.file("call.pcapng"), scan));
    std::vector<capture::Call> calls;
    std::vector<size_t> singles;
    capture::pair_calls(scan.streams, {0, 1}, calls, singles);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(scan.streams[calls[0].left].key.ssrc, 0xCA11E2u);
    EXPECT_EQ(calls[0].right_offset_samples, 2500u);

    PartsOutput stereo;
    stereo.channels = 2;
    capture::CallMixer mixer(stereo, calls[0].right_offset_samples);
    capture::DecodingSink left(mixer.channel(capture::CallMixer::LEFT));
    capture::DecodingSink right(mixer.channel(capture::CallMixer::RIGHT));
    capture::CaptureReader reader;
    ASSERT_TRUE(reader.open(dir.file("call.pcapng")));
    capture::replay_streams(reader, 18, scan, {calls[0].left, calls[0].right}, {&left, &right});
    ASSERT_TRUE(stereo.done);
    ASSERT_EQ(stereo.parts.size(), 1u);

    Audio want_left = decode_frames(sample_frames("en-female-hello"), 0, FRAMES);
    Audio want_right;
    want_right.append_silence(2500);
    want_right.append(decode_frames(sample_frames("en-male-weather"), 0, 100, {24, 25}));
    const size_t length = std::max(want_left.pcm.size(), want_right.pcm.size());
    want_left.append_silence(length - want_left.pcm.size());
    want_right.append_silence(length - want_right.pcm.size());
    Audio got_left, got_right;
    const Audio &mixed = stereo.parts[0];
    ASSERT_EQ(mixed.pcm.size(), 2 * length);
    for (size_t i = 0; i < length; i++) {
        got_left.pcm.push_back(mixed.pcm[2 * i]);
        got_left.exact.push_back(mixed.exact[2 * i]);
        got_right.pcm.push_back(mixed.pcm[2 * i + 1]);
        got_right.exact.push_back(mixed.exact[2 * i + 1]);
    }
    expect_same_audio(got_left, want_left);
    expect_same_audio(got_right, want_right);
}

}  // namespace
