// Shared by the capture tests: captures built from planted packets, written
// to a temporary folder, and a sink that records what a timeline produces.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "capture_writer.h"
#include "capture/streams.h"
#include "support.h"

namespace capture_test {

constexpr int64_t T0 = 1700000000LL * 1000000000;  // 2023-11-14, a capture's first packet

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "capture-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The coded frames of a shipped sample, as RTP payload material.
inline const std::vector<test_support::CodedFrame> &sample_frames(const std::string &name = "en-female-hello")
{
    static std::map<std::string, std::vector<test_support::CodedFrame>> frames;
    auto &f = frames[name];
    if (f.empty())
        f = test_support::coded_frames(test_support::repo_path("samples/" + name + ".g729a.wav"));
    return f;
}

// One RTP packet of a planted stream: frames [first, first + count) of the
// sample, optionally followed by a SID frame.
struct StreamPacket {
    uint16_t sequence;
    uint32_t timestamp;
    size_t first_frame;
    size_t frame_count;
    int64_t time_ns;
    bool sid = false;
    uint8_t payload_type = 18;
};

// Packets of frames_per_packet frames over the given frames of a sample,
// one every frames_per_packet * 10 ms.
inline std::vector<StreamPacket> packetize(size_t frames, size_t frames_per_packet, uint16_t first_sequence,
                                           uint32_t first_timestamp, int64_t first_time_ns)
{
    std::vector<StreamPacket> packets;
    for (size_t f = 0, i = 0; f < frames; f += frames_per_packet, i++) {
        const size_t count = std::min(frames_per_packet, frames - f);
        packets.push_back(StreamPacket{static_cast<uint16_t>(first_sequence + i),
                                       static_cast<uint32_t>(first_timestamp + 80 * f), f, count,
                                       first_time_ns + static_cast<int64_t>(f) * 10000000});
    }
    return packets;
}

// The packets, all of the given payload type.
inline std::vector<StreamPacket> with_payload_type(std::vector<StreamPacket> packets, uint8_t payload_type)
{
    for (StreamPacket &p : packets)
        p.payload_type = payload_type;
    return packets;
}

inline Bytes payload_of(const StreamPacket &p, const std::vector<test_support::CodedFrame> &frames)
{
    Bytes payload;
    for (size_t f = p.first_frame; f < p.first_frame + p.frame_count; f++)
        payload.insert(payload.end(), frames[f].begin(), frames[f].end());
    if (p.sid)
        payload.insert(payload.end(), {0x55, 0xAA});
    return payload;
}

// Adds a stream's packets to a capture, framed for its link.
inline void add_stream(CaptureBuilder &capture, Link link, const Flow &flow, uint32_t ssrc,
                       const std::vector<StreamPacket> &packets,
                       const std::vector<test_support::CodedFrame> &frames = sample_frames(), int vlan_tags = 0)
{
    for (const StreamPacket &p : packets) {
        Rtp rtp;
        rtp.ssrc = ssrc;
        rtp.sequence = p.sequence;
        rtp.timestamp = p.timestamp;
        rtp.payload_type = p.payload_type;
        rtp.payload = payload_of(p, frames);
        capture.add(p.time_ns, link_frame(link, ip_udp(flow, rtp_bytes(rtp)), vlan_tags));
    }
}

// Records of the frames, concealments, silences and splits of a stream.
struct Event {
    enum Kind { Frames, Lost, Silence, Split } kind;
    uint64_t amount;   // frames or samples
    Bytes bytes;       // the frames' bytes
    int64_t time_ns;
};

class RecordingSink : public capture::TimelineSink {
public:
    void frames(const uint8_t *bytes, size_t count, bool lost, int64_t time_ns) override
    {
        events.push_back(Event{lost ? Event::Lost : Event::Frames, count,
                               lost ? Bytes() : Bytes(bytes, bytes + 10 * count), time_ns});
    }
    void silence(uint64_t samples, int64_t time_ns) override
    {
        events.push_back(Event{Event::Silence, samples, {}, time_ns});
    }
    void split(uint64_t gap, int64_t time_ns) override { events.push_back(Event{Event::Split, gap, {}, time_ns}); }

    std::vector<Event> events;
};

inline bool scan_file(const std::string &path, capture::CaptureScan &scan, uint8_t payload_type = 18)
{
    capture::CaptureReader reader;
    if (!reader.open(path)) {
        scan = capture::CaptureScan{};
        scan.read_error = reader.error();
        return false;
    }
    return capture::scan_capture(reader, payload_type, scan);
}

}  // namespace capture_test
