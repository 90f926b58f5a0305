// Streams of a capture decoded through the capture layer, bit for bit
// against the decoder run on the same frames directly: a clean capture gives
// the frames' samples, lost packets the samples of the frames decoded with
// the lost flag on the missing ones, reordered and duplicated packets the
// clean samples, silence exact zeros of its length, and a call's channels
// the two mono streams placed by capture time. The doubles before rounding
// are compared as well as the 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include <g729a/decoder.hpp>

#include "capture/call_audio.h"
#include "capture/decoding_sink.h"
#include "decoder/regression_inputs.h"
#include "planted_streams.h"

namespace {

using namespace capture_test;
using capture::CaptureScan;
using test_support::CodedFrame;
using test_support::write_file;

// Keeps an output's parts; channels interleaved.
class PartsOutput : public capture::AudioOutput {
public:
    PartsOutput() : parts(1) {}
    void audio(const int16_t *const pcm[], const double *const exact[], size_t frames) override
    {
        for (size_t i = 0; i < frames; i++)
            for (size_t c = 0; c < channels; c++) {
                parts.back().pcm.push_back(pcm[c][i]);
                parts.back().exact.push_back(exact[c][i]);
            }
    }
    void end_part(uint64_t) override { parts.emplace_back(); }
    void finished() override { done = true; }
    size_t channels = 1;
    std::vector<Audio> parts;
    bool done = false;
};

// Every stream of a capture decoded mono, in stream order, through a queue
// that holds up to held_frames frames undecoded and decodes up to
// round_streams streams together.
std::vector<PartsOutput> decode_capture(const std::string &path,
                                        size_t held_frames = capture::DecodeQueue::DEFAULT_HELD_FRAMES,
                                        size_t round_streams = capture::DecodeQueue::MAX_ROUND_STREAMS)
{
    CaptureScan scan;
    EXPECT_TRUE(scan_file(path, scan)) << scan.read_error;
    std::vector<PartsOutput> outputs(scan.streams.size());
    capture::DecodeQueue queue(held_frames, round_streams);
    std::vector<std::unique_ptr<capture::MonoChannel>> channels;
    std::vector<std::unique_ptr<capture::DecodingSink>> sinks;
    std::vector<capture::TimelineSink *> sink_pointers;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < scan.streams.size(); i++) {
        channels.push_back(std::make_unique<capture::MonoChannel>(outputs[i]));
        sinks.push_back(std::make_unique<capture::DecodingSink>(*channels.back(), queue));
        sink_pointers.push_back(sinks.back().get());
        chosen.push_back(i);
    }
    capture::CaptureReader reader;
    EXPECT_TRUE(reader.open(path));
    capture::replay_streams(reader, scan, chosen, sink_pointers);
    queue.flush();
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

TEST(CaptureDecoding, StreamsDecodeBitForBitAsTheirFrames)
{
    TempDir dir;
    for (const MonoCase &c : mono_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<CodedFrame> &frames = sample_frames(c.sample);
        ASSERT_GE(frames.size(), FRAMES);
        CaptureBuilder capture(c.format, c.link);
        add_stream(capture, c.link, c.flow, 0x5EED,
                   c.arrange(packetize(FRAMES, 2, c.first_sequence, c.first_timestamp, T0)), frames,
                   has_vlan_tag(c) ? 1 : 0);
        write_file(dir.file("c.cap"), capture.bytes());
        const std::vector<PartsOutput> outputs = decode_capture(dir.file("c.cap"));
        ASSERT_EQ(outputs.size(), 1u);
        const std::vector<Audio> want = c.expect(frames);
        ASSERT_EQ(outputs[0].parts.size(), want.size());
        for (size_t part = 0; part < want.size(); part++)
            expect_same_audio(outputs[0].parts[part], want[part]);
    }
}

// Every planted stream of an Ethernet case in one capture, each starting a
// little later than the one before, so that their frames interleave and
// their splits, losses and ends fall at different places in the decoding
// rounds. However many frames the queue holds back (1: each event decoded
// as it comes; 3: rounds of uneven lanes) and however many streams a round
// takes, each stream is its own decode.
TEST(CaptureDecoding, StreamsDecodedTogetherInLanesAreEachTheirOwnDecode)
{
    std::vector<MonoCase> cases;
    for (const MonoCase &c : mono_cases())
        if (c.link == Link::Ethernet && !has_vlan_tag(c))
            cases.push_back(c);
    ASSERT_GE(cases.size(), 9u);
    CaptureBuilder capture(Format::Pcapng);
    for (size_t i = 0; i < cases.size(); i++) {
        const MonoCase &c = cases[i];
        Flow flow = c.flow;
        flow.source_port = static_cast<uint16_t>(flow.source_port + 2 * i);
        const int64_t start = T0 + static_cast<int64_t>(i) * 13000000;
        add_stream(capture, Link::Ethernet, flow, 0x5EED0 + static_cast<uint32_t>(i),
                   c.arrange(packetize(FRAMES, 2, c.first_sequence, c.first_timestamp, start)),
                   sample_frames(c.sample));
    }
    capture.sort_by_time();
    TempDir dir;
    write_file(dir.file("many.pcapng"), capture.bytes());
    const struct {
        size_t held_frames, round_streams;
    } queues[] = {{1, 4}, {3, 4}, {capture::DecodeQueue::DEFAULT_HELD_FRAMES, 4},
                  {capture::DecodeQueue::DEFAULT_HELD_FRAMES, 2}};
    for (const auto &q : queues) {
        SCOPED_TRACE(testing::Message() << q.held_frames << " frames held, " << q.round_streams << " streams a round");
        const std::vector<PartsOutput> outputs = decode_capture(dir.file("many.pcapng"), q.held_frames, q.round_streams);
        ASSERT_EQ(outputs.size(), cases.size());
        // The scan lists streams in order of their first packet: case order.
        for (size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE(cases[i].name);
            const std::vector<Audio> want = cases[i].expect(sample_frames(cases[i].sample));
            ASSERT_EQ(outputs[i].parts.size(), want.size());
            for (size_t part = 0; part < want.size(); part++)
                expect_same_audio(outputs[i].parts[part], want[part]);
        }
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

    Audio want_left = decode_frames(sample_frames("en-female-hello"), 0, FRAMES);
    Audio want_right;
    want_right.append_silence(2500);
    want_right.append(decode_frames(sample_frames("en-male-weather"), 0, 100, {24, 25}));
    const size_t length = std::max(want_left.pcm.size(), want_right.pcm.size());
    want_left.append_silence(length - want_left.pcm.size());
    want_right.append_silence(length - want_right.pcm.size());

    // Both sides decoded as each packet comes, and together in lanes.
    for (size_t held_frames : {size_t{1}, capture::DecodeQueue::DEFAULT_HELD_FRAMES}) {
        SCOPED_TRACE(held_frames);
        PartsOutput stereo;
        stereo.channels = 2;
        capture::CallMixer mixer(stereo, calls[0].right_offset_samples);
        capture::DecodeQueue queue(held_frames);
        capture::DecodingSink left(mixer.channel(capture::CallMixer::LEFT), queue);
        capture::DecodingSink right(mixer.channel(capture::CallMixer::RIGHT), queue);
        capture::CaptureReader reader;
        ASSERT_TRUE(reader.open(dir.file("call.pcapng")));
        capture::replay_streams(reader, scan, {calls[0].left, calls[0].right}, {&left, &right});
        queue.flush();
        ASSERT_TRUE(stereo.done);
        ASSERT_EQ(stereo.parts.size(), 1u);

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
}

}  // namespace

namespace {

// Counts what a sink is given, and nothing else.
class DiscardingOutput : public capture::AudioOutput {
public:
    void audio(const int16_t *const[], const double *const[], size_t) override {}
    void end_part(uint64_t) override {}
    void finished() override {}
};

// A stream's parity failures are those of the frames received: neither
// lost frames (whose bytes are not read) nor all-zero ones count.
TEST(CaptureDecoding, ParityFailuresCountTheFramesReceived)
{
    const std::vector<CodedFrame> random = regression::random_frames(300);
    std::vector<unsigned char> bytes;
    size_t failing = 0;
    for (const CodedFrame &f : random) {
        bytes.insert(bytes.end(), f.begin(), f.end());
        failing += test_support::parity_fails(f.data());
    }
    ASSERT_GT(failing, 100u);
    DiscardingOutput output;
    capture::MonoChannel channel(output);
    capture::DecodeQueue queue;
    capture::DecodingSink sink(channel, queue);
    sink.frames(bytes.data(), 300, false, 0);
    sink.frames(bytes.data(), 300, true, 0);                      // lost: not counted
    sink.frames(std::vector<unsigned char>(100).data(), 10, false, 0);  // zeros: not counted
    sink.finished();
    queue.flush();
    EXPECT_EQ(sink.parity_failures(), failing);
}

}  // namespace
