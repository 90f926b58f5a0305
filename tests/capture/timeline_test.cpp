// A stream's timeline: packets in arrival order become frames, concealed
// frames, silence and splits in RTP order. Each frame planted carries its
// number in its bytes, so the script of what came out shows which frame went
// where: "3" a received frame, "L" a concealed one, "s80" 80 samples of
// silence, "|" a split.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/timeline.h"

namespace {

using capture::RtpPacket;
using capture::Timeline;
using capture::TimelineCounts;

constexpr uint8_t G729 = 18;
constexpr uint8_t EVENT = 101;  // telephone events

// One packet as a test plants it: frames numbered from first_frame.
struct Planted {
    uint16_t sequence;
    uint32_t timestamp;
    int frames;
    int first_frame;
    uint8_t payload_type = G729;
    bool sid = false;
    size_t extra_bytes = 0;  // beyond the frames and SID, making an odd payload
    // Capture time in ms after the first packet; -1: as its timestamp says,
    // the network passing it on at once.
    int64_t time_ms = -1;
};

// A planted packet's capture time.
int64_t time_of(const Planted &p, const Planted &first)
{
    if (p.time_ms >= 0)
        return p.time_ms * 1000000;
    const int64_t ticks = static_cast<int32_t>(p.timestamp - first.timestamp);
    return std::max<int64_t>(ticks, 0) * 125000;
}

std::vector<uint8_t> payload_of(const Planted &p)
{
    std::vector<uint8_t> bytes;
    for (int f = 0; f < p.frames; f++) {
        const int number = p.first_frame + f;
        for (int i = 0; i < 10; i++)
            bytes.push_back(static_cast<uint8_t>(i == 0 ? number & 0xFF : i == 1 ? number >> 8 : 0x5A));
    }
    if (p.sid)
        bytes.insert(bytes.end(), {0x12, 0x34});
    bytes.insert(bytes.end(), p.extra_bytes, 0x77);
    return bytes;
}

// Writes what the timeline produces as a script; consecutive silences are
// merged, since only their total length matters.
class ScriptSink : public capture::TimelineSink {
public:
    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t) override
    {
        for (size_t i = 0; i < count; i++) {
            if (lost)
                words_.push_back("L");
            else if (bytes == nullptr)
                words_.push_back("?");
            else
                words_.push_back(std::to_string(bytes[10 * i] | bytes[10 * i + 1] << 8));
        }
    }
    void silence(uint64_t samples, int64_t) override
    {
        if (!words_.empty() && words_.back()[0] == 's')
            samples += std::stoull(words_.back().substr(1)), words_.pop_back();
        words_.push_back("s" + std::to_string(samples));
    }
    void split(uint64_t, int64_t) override { words_.push_back("|"); }

    std::string script() const
    {
        std::string s;
        for (const std::string &w : words_)
            s += (s.empty() ? "" : " ") + w;
        return s;
    }

private:
    std::vector<std::string> words_;
};

struct Result {
    std::string script;
    TimelineCounts counts;
};

Result run(const std::vector<Planted> &arrivals, Timeline::Payload mode = Timeline::Payload::Kept)
{
    Timeline timeline(G729, mode);
    ScriptSink sink;
    for (const Planted &p : arrivals) {
        const std::vector<uint8_t> payload = payload_of(p);
        RtpPacket rtp;
        rtp.sequence = p.sequence;
        rtp.timestamp = p.timestamp;
        rtp.payload_type = p.payload_type;
        rtp.payload = payload.data();
        rtp.payload_length = payload.size();
        timeline.add(rtp, time_of(p, arrivals.front()), sink);
    }
    timeline.finish(sink);
    return Result{sink.script(), timeline.counts()};
}

// count packets of two frames each, numbered on from the given sequence
// number, timestamp and frame, one after the other.
std::vector<Planted> speech(uint16_t sequence, uint32_t timestamp, int count, int first_frame = 0)
{
    std::vector<Planted> packets;
    for (int i = 0; i < count; i++)
        packets.push_back(Planted{static_cast<uint16_t>(sequence + i), timestamp + 160u * i, 2,
                                  first_frame + 2 * i});
    return packets;
}

std::vector<Planted> operator+(std::vector<Planted> a, const std::vector<Planted> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The packets in a different arrival order, by index.
std::vector<Planted> order(const std::vector<Planted> &packets, const std::vector<size_t> &indices)
{
    std::vector<Planted> out;
    for (size_t i : indices)
        out.push_back(packets[i]);
    return out;
}

// Arrival order of count packets in which packet 1 comes after later_ones
// later packets: 0, 2 to later_ones + 1, 1, then the rest.
std::vector<size_t> second_after(size_t later_ones, size_t count)
{
    std::vector<size_t> indices = {0};
    for (size_t i = 2; i <= later_ones + 1; i++)
        indices.push_back(i);
    indices.push_back(1);
    for (size_t i = later_ones + 2; i < count; i++)
        indices.push_back(i);
    return indices;
}

std::vector<Planted> without(std::vector<Planted> packets, std::vector<size_t> indices)
{
    for (auto i = indices.rbegin(); i != indices.rend(); ++i)
        packets.erase(packets.begin() + static_cast<long>(*i));
    return packets;
}

const std::vector<Planted> four = speech(100, 8000, 4);  // frames 0 to 7

struct Case {
    const char *name;
    std::vector<Planted> arrivals;
    std::string script;
    uint64_t lost_frames, duplicates, reordered, late;
};

TEST(Timeline, PacketsBecomeFramesLossesAndSilenceInRtpOrder)
{
    const Case cases[] = {
        {"clean", four, "0 1 2 3 4 5 6 7", 0, 0, 0, 0},
        {"one packet lost", without(four, {2}), "0 1 2 3 L L 6 7", 2, 0, 0, 0},
        {"two packets lost", without(four, {1, 2}), "0 1 L L L L 6 7", 4, 0, 0, 0},
        {"a missing packet holds the frames of the one before it, the rest is silence",
         {{100, 8000, 2, 0}, {102, 8000 + 480, 2, 2}}, "0 1 L L s160 2 3", 2, 0, 0, 0},
        {"loss then a gap not a whole number of frames",
         {{100, 8000, 2, 0}, {102, 8000 + 160 + 250, 2, 2}}, "0 1 L L s90 2 3", 2, 0, 0, 0},
        {"loss beside a pause: the lost frames, then the pause as silence",
         speech(100, 8000, 2) + speech(103, 8000 + 480 + 16000, 1, 4), "0 1 2 3 L L s16000 4 5", 2, 0, 0, 0},
        {"losses of three-frame packets beside a pause",
         {{100, 8000, 3, 0}, {103, 8240 + 16000, 3, 3}}, "0 1 2 L L L L L L s15520 3 4 5", 6, 0, 0, 0},
        {"never more lost frames than the gap holds",
         {{100, 8000, 2, 0}, {105, 8000 + 320, 2, 2}}, "0 1 L L 2 3", 2, 0, 0, 0},
        {"a lost packet after a SID frame is silence: the stream was in a pause",
         {{100, 8000, 2, 0, G729, true}, {102, 8240 + 8000, 2, 2}}, "0 1 s8080 2 3", 0, 0, 0, 0},
        {"a lost SID packet and a lost speech packet after a SID packet are silence",
         {{100, 8000, 2, 0}, {101, 8160, 0, 0, G729, true}, {104, 8240 + 8000, 2, 2}}, "0 1 s8080 2 3", 0, 0, 0,
         0},
        {"a lost packet after a SID packet counts one frame, within the gap",
         {{100, 8000, 2, 0}, {101, 8160, 0, 0, G729, true}, {103, 8240 + 8000, 2, 2}}, "0 1 s8080 2 3", 0, 0, 0,
         0},
        {"reordered", order(four, {0, 2, 1, 3}), "0 1 2 3 4 5 6 7", 0, 0, 1, 0},
        {"reversed", order(four, {0, 3, 2, 1}), "0 1 2 3 4 5 6 7", 0, 0, 2, 0},
        {"duplicated", order(four, {0, 1, 1, 2, 0, 3, 3}), "0 1 2 3 4 5 6 7", 0, 3, 0, 0},
        {"duplicate of a held packet", order(four, {0, 2, 2, 1, 3}), "0 1 2 3 4 5 6 7", 0, 1, 1, 0},
        {"sequence wrap", speech(65534, 8000, 4), "0 1 2 3 4 5 6 7", 0, 0, 0, 0},
        {"loss across the sequence wrap", without(speech(65534, 8000, 4), {1, 2}), "0 1 L L L L 6 7", 4, 0, 0, 0},
        {"reordered across the sequence wrap", order(speech(65534, 8000, 4), {0, 2, 1, 3}), "0 1 2 3 4 5 6 7",
         0, 0, 1, 0},
        {"timestamp wrap", speech(7, 0xFFFFFF60u, 4), "0 1 2 3 4 5 6 7", 0, 0, 0, 0},
        {"loss across the timestamp wrap", without(speech(7, 0xFFFFFF60u, 4), {1}), "0 1 L L 4 5 6 7", 2, 0, 0, 0},
        {"silence suppressed, no sequence gap",
         speech(100, 8000, 2) + speech(102, 8000 + 320 + 800, 2, 4), "0 1 2 3 s800 4 5 6 7", 0, 0, 0, 0},
        {"silence across the timestamp wrap",
         speech(100, 0xFFFFFF00u, 2) + speech(102, 0xFFFFFF00u + 320 + 1000, 1, 4), "0 1 2 3 s1000 4 5", 0, 0, 0, 0},
        {"SID after frames, then silence",
         {{100, 8000, 2, 0, G729, true}, {101, 8000 + 240 + 400, 2, 2}}, "0 1 s480 2 3", 0, 0, 0, 0},
        {"SID alone",
         {{100, 8000, 2, 0}, {101, 8160, 0, 0, G729, true}, {102, 8160 + 2000, 2, 2}}, "0 1 s2000 2 3", 0, 0, 0, 0},
        {"SID as the last packet", {{100, 8000, 1, 0}, {101, 8080, 0, 0, G729, true}}, "0 s80", 0, 0, 0, 0},
        {"telephone events fill their sequence numbers",
         {{100, 8000, 2, 0}, {101, 8160, 0, 0, EVENT}, {102, 8160, 0, 0, EVENT}, {103, 8160 + 800, 2, 2}},
         "0 1 s800 2 3", 0, 0, 0, 0},
        {"a loss beside telephone events is concealed",
         {{100, 8000, 2, 0}, {101, 8160, 0, 0, EVENT}, {103, 8160 + 320, 2, 2}}, "0 1 L L s160 2 3", 2, 0, 0, 0},
        {"empty payload fills its place", {{100, 8000, 2, 0}, {101, 8160, 0, 0}, {102, 8160, 2, 2}},
         "0 1 2 3", 0, 0, 0, 0},
        {"odd bytes after the frames are ignored", {{100, 8000, 1, 0, G729, false, 5}, {101, 8080, 1, 1}},
         "0 1", 0, 0, 0, 0},
        {"overlapping timestamps add no silence",
         {{100, 8000, 2, 0}, {101, 8080, 2, 2}, {102, 8240, 2, 4}}, "0 1 2 3 4 5", 0, 0, 0, 0},
        {"a gap of exactly 30 s is silence",
         speech(100, 8000, 1) + speech(101, 8000 + 160 + 240000, 1, 2), "0 1 s240000 2 3", 0, 0, 0, 0},
        {"a gap past 30 s splits",
         speech(100, 8000, 1) + speech(101, 8000 + 160 + 240001, 1, 2), "0 1 | 2 3", 0, 0, 0, 0},
        {"a loss past 30 s splits, concealing nothing",
         speech(100, 8000, 1) + speech(105, 8000 + 160 + 300000, 1, 2), "0 1 | 2 3", 0, 0, 0, 0},
        {"a renumbered stream goes on, its gap by the timestamps",
         speech(100, 8000, 2) + speech(30000, 8000 + 320 + 160, 2, 4), "0 1 2 3 s160 4 5 6 7", 0, 0, 0, 0},
        {"a stray packet far off is dropped",
         order(four, {0, 1}) + std::vector<Planted>{{9000, 99999, 2, 50}} + order(four, {2, 3}),
         "0 1 2 3 4 5 6 7", 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result kept = run(c.arrivals);
        EXPECT_EQ(kept.script, c.script);
        EXPECT_EQ(kept.counts.lost_frames, c.lost_frames);
        EXPECT_EQ(kept.counts.duplicates, c.duplicates);
        EXPECT_EQ(kept.counts.reordered, c.reordered);
        EXPECT_EQ(kept.counts.late, c.late);
        // Counting without payloads makes the same decisions.
        const Result counted = run(c.arrivals, Timeline::Payload::Counted);
        EXPECT_EQ(counted.counts.frames, kept.counts.frames);
        EXPECT_EQ(counted.counts.lost_frames, kept.counts.lost_frames);
        EXPECT_EQ(counted.counts.silence_samples, kept.counts.silence_samples);
        EXPECT_EQ(counted.counts.parts, kept.counts.parts);
        EXPECT_EQ(counted.counts.reordered, kept.counts.reordered);
    }
}

TEST(Timeline, CountsWhatItSaw)
{
    const Result r = run({{100, 8000, 2, 0, G729, true}, {101, 8240, 0, 0, EVENT}, {101, 8240, 0, 0, EVENT},
                          {103, 8760, 3, 2, G729, false, 3}, {104, 9000, 2, 5}, {105, 400000, 1, 7}});
    EXPECT_EQ(r.script, "0 1 s600 2 3 4 5 6 | 7");
    EXPECT_EQ(r.counts.frames, 8u);
    EXPECT_EQ(r.counts.lost_frames, 0u);
    EXPECT_EQ(r.counts.sid_frames, 1u);
    EXPECT_EQ(r.counts.silence_samples, 600u);
    EXPECT_EQ(r.counts.duplicates, 1u);
    EXPECT_EQ(r.counts.other_payload, 1u);
    EXPECT_EQ(r.counts.odd_payloads, 1u);
    EXPECT_EQ(r.counts.odd_payload_bytes, 3u);
    EXPECT_EQ(r.counts.timestamp_jumps, 0u);
    EXPECT_EQ(r.counts.parts, 2u);
}

// A gap in the timestamps may put the written time at most 1 s ahead of the
// capture time (both from the first packet); a longer step is a restart of
// the timestamps, and the gap is the capture time that passed, in whole
// frames, concealing nothing.
TEST(Timeline, TimestampJumpsAheadOfTheCaptureTimeAreRestarts)
{
    struct JumpCase {
        const char *name;
        std::vector<Planted> arrivals;
        std::string script;
        uint64_t jumps, lost_frames;
    };
    const JumpCase cases[] = {
        {"a step of 29.99 s within 20 ms writes nothing more",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 8160 + 239920, 2, 2, G729, false, 0, 20}}, "0 1 2 3", 1, 0},
        {"empty packets stepping 29.99 s each",
         {{100, 8000, 1, 0, G729, false, 0, 0}, {101, 8080 + 239920, 0, 0, G729, false, 0, 10},
          {102, 8080 + 2 * 239920, 0, 0, G729, false, 0, 20}, {103, 8080 + 3 * 239920, 1, 1, G729, false, 0, 30}},
         "0 s160 1", 3, 0},
        {"a lead of exactly 1 s is a pause",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 8160 + 8000, 2, 2, G729, false, 0, 20}}, "0 1 s8000 2 3", 0, 0},
        {"one frame more is a restart, filled by the capture time",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 8160 + 8080, 2, 2, G729, false, 0, 20}}, "0 1 2 3", 1, 0},
        {"a restart after 5 s of capture time is 5 s of silence",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 8000 + 200000, 2, 2, G729, false, 0, 5000}},
         "0 1 s39840 2 3", 1, 0},
        {"a restart across a loss conceals nothing",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {102, 8000 + 200000, 2, 2, G729, false, 0, 5000}},
         "0 1 s39840 2 3", 1, 0},
        {"a restart after 40 s of capture time splits",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 1000000000, 2, 2, G729, false, 0, 40000}}, "0 1 | 2 3", 1, 0},
        {"a timestamp gap past 30 s in 40 s of capture time splits, no restart",
         {{100, 8000, 2, 0, G729, false, 0, 0}, {101, 8000 + 320000, 2, 2, G729, false, 0, 40000}}, "0 1 | 2 3", 0,
         0},
    };
    for (const JumpCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (Timeline::Payload mode : {Timeline::Payload::Kept, Timeline::Payload::Counted}) {
            const Result r = run(c.arrivals, mode);
            if (mode == Timeline::Payload::Kept) {
                EXPECT_EQ(r.script, c.script);
            }
            EXPECT_EQ(r.counts.timestamp_jumps, c.jumps);
            EXPECT_EQ(r.counts.lost_frames, c.lost_frames);
        }
    }
}

TEST(Timeline, WaitsForAMissingPacketUntil64LaterOnesHaveCome)
{
    // Packet 1 comes after 64 later ones: still in time.
    const std::vector<Planted> stream = speech(0, 0, 80);
    const Result waited = run(order(stream, second_after(64, 80)));
    EXPECT_EQ(waited.counts.lost_frames, 0u);
    EXPECT_EQ(waited.counts.reordered, 1u);
    EXPECT_EQ(waited.script, run(stream).script);

    // After 65 later ones it has been concealed, and is dropped as late.
    const Result gave_up = run(order(stream, second_after(65, 80)));
    EXPECT_EQ(gave_up.counts.lost_frames, 2u);
    EXPECT_EQ(gave_up.counts.late, 1u);
    EXPECT_EQ(gave_up.script.substr(0, 8), "0 1 L L ");
}

TEST(Timeline, HeldPayloadBytesAreBounded)
{
    // Packets of 1000 frames each: a missing one is given up once the held
    // ones pass MAX_HELD_BYTES, long before 64 of them have come.
    std::vector<Planted> stream;
    for (int i = 0; i < 20; i++)
        stream.push_back(Planted{static_cast<uint16_t>(i), 80000u * i, 1000, 1000 * i});
    const Result r = run(order(stream, second_after(18, 20)));
    EXPECT_EQ(r.counts.lost_frames, 1000u);
    EXPECT_EQ(r.counts.late, 1u);
}

}  // namespace
