// Fuzz target for the capture layer: arbitrary bytes go in three ways, and
// the results are checked against properties that must hold for any input.
//
//  - as a whole capture file, read by libpcap from memory: the first pass
//    finds the streams and counts, then a replay of every stream (up to a
//    bound) must give exactly the frames, concealments, silences and splits
//    that were counted, every frame's bytes readable and every gap bounded;
//  - as one packet of each link type the parser reads: an RTP result has its
//    payload inside the packet;
//  - as a list of RTP headers for one stream's timeline directly, which
//    reaches its reordering, loss and restart logic with few bytes: keeping
//    payloads and only counting them make the same decisions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "capture/capture_file.h"
#include "invariant.h"
#include "capture/packet.h"
#include "capture/sip/call_streams.h"
#include "capture/streams.h"
#include "capture/timeline.h"

namespace {

// Streams replayed per input, so that one input cannot take long.
constexpr size_t MAX_REPLAYED = 64;

// Totals what a timeline produces and checks each event on the way.
class CheckingSink : public capture::TimelineSink {
public:
    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t) override
    {
        if (lost) {
            check(bytes == nullptr, "lost frames come with bytes");
            check(count <= capture::MAX_GAP_SAMPLES / capture::FRAME_SAMPLES, "more lost frames than a gap holds");
            lost_frames += count;
            return;
        }
        check(bytes != nullptr, "received frames without bytes");
        for (size_t i = 0; i < count * capture::FRAME_BYTES; i++)
            checksum += bytes[i];  // every byte must be readable
        frames_seen += count;
    }
    void silence(uint64_t samples, int64_t) override
    {
        check(samples > 0 && samples <= capture::MAX_GAP_SAMPLES, "silence of no or too many samples");
        silence_samples += samples;
    }
    void split(uint64_t gap, int64_t) override
    {
        check(gap > capture::MAX_GAP_SAMPLES, "split for a short gap");
        splits++;
    }

    uint64_t frames_seen = 0, lost_frames = 0, silence_samples = 0, splits = 0;
    unsigned checksum = 0;
};

// A capture reader on a copy of the input in memory.
bool open_memory(capture::CaptureReader &reader, const uint8_t *data, size_t size)
{
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    return stream != nullptr && reader.open(stream);
}

void fuzz_capture_file(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    capture::CaptureReader reader;
    if (!open_memory(reader, data, size))
        return;
    capture::CaptureScan scan;
    // Streams placed in calls by any signalling the bytes hold, each with
    // the payload type and gap rule chosen at its first packet.
    capture::sip::CallFinder calls({capture::G729_PAYLOAD_TYPE, 97});
    const bool read = capture::scan_capture(reader, calls, scan);
    check(read == (scan.read_error.empty() || scan.cut_short), "scan result and its error disagree");

    const capture::SkippedPackets &s = scan.skipped;
    uint64_t in_streams = 0;
    for (const capture::StreamSummary &stream : scan.streams) {
        check(stream.packets > 0, "a stream without packets");
        check(stream.first_time_ns <= stream.last_time_ns, "a stream ends before it starts");
        check(!stream.carries_audio || stream.payload_type == stream.audio_payload_type, "audio payload type");
        check(!stream.origin.in_call || stream.origin.call < calls.dialogs().calls().size(), "a stream of no known call");
        in_streams += stream.packets;
    }
    check(in_streams + s.fragments + s.not_udp + s.not_rtp + s.truncated + s.unknown_link + s.too_many_streams ==
              scan.packets,
          "packets neither in a stream nor skipped");

    const size_t replayed = scan.streams.size() < MAX_REPLAYED ? scan.streams.size() : MAX_REPLAYED;
    std::vector<size_t> chosen;
    std::vector<CheckingSink> sinks(replayed);
    std::vector<capture::TimelineSink *> sink_pointers;
    for (size_t i = 0; i < replayed; i++) {
        chosen.push_back(i);
        sink_pointers.push_back(&sinks[i]);
    }
    capture::CaptureReader again;
    if (!open_memory(again, data, size))
        fail("a capture opened once does not open again");
    capture::replay_streams(again, scan, chosen, sink_pointers);
    for (size_t i = 0; i < replayed; i++) {
        const capture::TimelineCounts &c = scan.streams[i].counts;
        check(sinks[i].frames_seen == c.frames, "replay gives other frames than were counted");
        check(sinks[i].lost_frames == c.lost_frames, "replay conceals other frames than were counted");
        check(sinks[i].silence_samples == c.silence_samples, "replay gives other silence than was counted");
        check(sinks[i].splits + (c.parts > 0 ? 1 : 0) == c.parts, "replay splits other than was counted");
    }
}

void fuzz_one_packet(const uint8_t *data, size_t size)
{
    static const int links[] = {capture::LINK_NULL,      capture::LINK_ETHERNET, capture::LINK_RAW,
                                capture::LINK_RAW_BSDOS, capture::LINK_LOOP,     capture::LINK_LINUX_SLL,
                                capture::LINK_IPV4,      capture::LINK_IPV6,     capture::LINK_LINUX_SLL2};
    for (int link : links) {
        capture::RtpPacket rtp;
        if (capture::parse_packet(link, data, size, rtp) != capture::PacketKind::Rtp)
            continue;
        check(rtp.payload >= data && rtp.payload + rtp.payload_length <= data + size, "payload outside the packet");
        check(rtp.source.address.family == 4 || rtp.source.address.family == 6, "address family");
    }
}

// Each 8 bytes: sequence (2), timestamp step (2, scaled by 8), payload type
// (1, folded onto 18, 13 and 101), payload length (1, in bytes), and 2
// bytes of frame data repeated.
void fuzz_timeline(const uint8_t *data, size_t size)
{
    capture::Timeline kept(capture::G729_PAYLOAD_TYPE, capture::Timeline::Payload::Kept);
    capture::Timeline counted(capture::G729_PAYLOAD_TYPE, capture::Timeline::Payload::Counted);
    CheckingSink kept_sink;
    capture::NullSink null_sink;
    uint32_t timestamp = 0;
    std::vector<uint8_t> payload;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint8_t *r = data + at;
        capture::RtpPacket rtp;
        rtp.sequence = static_cast<uint16_t>(r[0] << 8 | r[1]);
        timestamp += static_cast<uint32_t>(static_cast<int16_t>(r[2] << 8 | r[3])) * 8;
        rtp.timestamp = timestamp;
        rtp.payload_type = r[4] % 3 == 0 ? 18 : r[4] % 3 == 1 ? 13 : 101;
        payload.assign(r[5], r[6]);
        for (size_t i = 1; i < payload.size(); i += 2)
            payload[i] = r[7];
        rtp.payload = payload.data();
        rtp.payload_length = payload.size();
        kept.add(rtp, static_cast<int64_t>(at), kept_sink);
        counted.add(rtp, static_cast<int64_t>(at), null_sink);
    }
    kept.finish(kept_sink);
    counted.finish(null_sink);
    const capture::TimelineCounts &k = kept.counts(), &c = counted.counts();
    check(k.frames == c.frames && k.lost_frames == c.lost_frames && k.silence_samples == c.silence_samples &&
              k.parts == c.parts && k.duplicates == c.duplicates && k.reordered == c.reordered &&
              k.late == c.late && k.sid_frames == c.sid_frames,
          "keeping payloads changed the timeline's decisions");
    check(kept_sink.frames_seen == k.frames && kept_sink.lost_frames == k.lost_frames &&
              kept_sink.silence_samples == k.silence_samples,
          "events and counts disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_capture_file(data, size);
    fuzz_one_packet(data, size);
    fuzz_timeline(data, size);
    return 0;
}
