// The RTP streams of a capture: a first pass that finds them and counts
// what each holds, and later passes that replay a chosen few of them, in
// capture order, into sinks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/capture_file.h"
#include "capture/packet.h"
#include "capture/timeline.h"

namespace capture {

// G.729's static RTP payload type.
constexpr uint8_t G729_PAYLOAD_TYPE = 18;

// One stream: the SSRC and the address pair it is sent on.
struct StreamKey {
    uint32_t ssrc = 0;
    Endpoint source;
    Endpoint destination;
};

bool operator==(const StreamKey &a, const StreamKey &b);

struct StreamKeyHash {
    size_t operator()(const StreamKey &key) const;
};

// A payload type no RTP packet has (they are 0 to 127): the audio payload
// type of a stream that carries no G.729.
constexpr uint8_t NO_AUDIO_PAYLOAD_TYPE = 255;

// A gap rule under which no gap ends a stream's output: a call's streams,
// whose pauses (a hold) are silence of the capture time that passed.
constexpr uint64_t NEVER_SPLIT = UINT64_MAX;

// The call a stream belongs to, when signalling in the capture says so.
struct StreamOrigin {
    bool in_call = false;
    size_t call = 0;   // an index into the capture's calls
    uint8_t side = 0;  // 0 the caller's audio, 1 the callee's
};

// What the first pass learned about one stream.
struct StreamSummary {
    StreamKey key;
    StreamOrigin origin;
    // Chosen at its first packet: its G.729 payload type (or
    // NO_AUDIO_PAYLOAD_TYPE), and the gap in its audio that ends an output.
    uint8_t audio_payload_type = G729_PAYLOAD_TYPE;
    uint64_t max_gap_samples = MAX_GAP_SAMPLES;
    uint8_t payload_type = 0;   // the audio payload type if it carries any, else its first packet's
    bool carries_audio = false;  // some packet had the audio payload type
    int64_t first_time_ns = 0;  // capture time of its first packet
    int64_t last_time_ns = 0;   // and of its last
    int64_t first_audio_time_ns = 0;  // of its first audio packet, when it carries audio
    uint64_t packets = 0;
    // Its first and last packets' places among the capture's records (0 for
    // the first record of the file).
    uint64_t first_record = 0;
    uint64_t last_record = 0;
    TimelineCounts counts;      // as its timeline saw them
};

// Streams one capture may hold; RTP packets of further streams are skipped
// and counted, so that memory stays bounded (about 500 bytes a stream in
// the first pass: 50 MB for 100,000 streams).
constexpr size_t MAX_STREAMS = 1000000;

// Packets of the capture that are not in any stream, by reason.
struct SkippedPackets {
    uint64_t fragments = 0;
    uint64_t not_udp = 0;
    uint64_t not_rtp = 0;
    uint64_t truncated = 0;
    uint64_t unknown_link = 0;
    uint64_t too_many_streams = 0;
};

// What the first pass gives.
struct CaptureScan {
    uint64_t packets = 0;             // records read
    uint64_t cut_packets = 0;         // records cut short by the snap length
    int snap_length = 0;              // the capture's snap length
    SkippedPackets skipped;
    std::vector<StreamSummary> streams;  // in the order of their first packets
    std::string read_error;           // why reading stopped early, if it did
    bool cut_short = false;           // it stopped at a record cut off by the end of the file
};

// How a pass that finds the streams settles each one at its first packet,
// and what it makes of the packets that are not RTP.
class StreamChooser {
public:
    virtual ~StreamChooser() = default;
    // A packet that is not RTP: not UDP, UDP that is not RTP, or a fragment
    // (signalling may be in it).
    virtual void other_packet(const CapturedPacket & /*packet*/) {}
    // Sets the stream's audio_payload_type and max_gap_samples (and its
    // origin, when it belongs to a call) from its first packet.
    virtual void choose(const RtpPacket &first, int64_t time_ns, StreamSummary &stream) = 0;
};

// The payload type of a stream that no signalling explains: its first
// packet's when it is one of types (which mean G.729), else the first of
// types.
inline uint8_t payload_type_of_no_call(const std::vector<uint8_t> &types, uint8_t first)
{
    for (uint8_t type : types)
        if (type == first)
            return first;
    return types.empty() ? G729_PAYLOAD_TYPE : types.front();
}

// Every stream by the payload types given, split at the gaps given.
class FixedPayloadTypes : public StreamChooser {
public:
    explicit FixedPayloadTypes(std::vector<uint8_t> types,
                               uint64_t max_gap_samples = MAX_GAP_SAMPLES)
        : types_(std::move(types)), max_gap_samples_(max_gap_samples)
    {
    }
    void choose(const RtpPacket &first, int64_t, StreamSummary &stream) override
    {
        stream.audio_payload_type = payload_type_of_no_call(types_, first.payload_type);
        stream.max_gap_samples = max_gap_samples_;
    }

private:
    std::vector<uint8_t> types_;
    uint64_t max_gap_samples_;
};

// Where a pass sends the packets of each stream.
class PassRouter {
public:
    virtual ~PassRouter() = default;
    // At a stream's first packet in the pass (stream: its index in the
    // scan): the sink its timeline feeds, or nullptr to leave it out.
    virtual TimelineSink *stream_started(size_t stream) = 0;
    // After a stream's last packet in the pass: its timeline has finished
    // and its sink has been told finished().
    virtual void stream_ended(size_t /*stream*/) {}
};

// A pass over a capture from where the reader stands. Without chosen, it
// finds the streams as it goes, each settled by chooser, and fills scan (as
// scan_capture does), and
// every stream ends at the end of the capture; a stream whose router gives
// no sink is still counted. Otherwise the streams are scan's (which is
// only read), only those chosen (by index) are read, each ends right after its last packet, and
// reading stops once every chosen stream has ended. A stream's timeline
// exists only while it is under way, so that memory follows the streams
// under way rather than those chosen. Returns false when reading stopped at
// a record libpcap refuses (scan.read_error says why, when finding streams).
// Each stream goes through a timeline of the payload type and gap rule its
// summary holds.
bool run_pass(CaptureReader &reader, StreamChooser *chooser, const std::vector<bool> *chosen,
              CaptureScan &scan, PassRouter &router);

// The first pass: reads every packet, finds the streams and runs each
// through a counting timeline. Returns false when reading stopped at a
// record libpcap refuses (read_error says why); a capture cut short returns
// true with cut_short set.
bool scan_capture(CaptureReader &reader, uint8_t audio_payload_type, CaptureScan &scan);
// The same with each stream settled by chooser.
bool scan_capture(CaptureReader &reader, StreamChooser &chooser, CaptureScan &scan);

// A later pass: reads the capture again from its start and feeds the
// packets of the chosen streams (indices into scan.streams) to their sinks
// (sinks[i] for streams[i]), each through a timeline of its own that keeps
// payloads, then finishes them (and tells each sink, through finished(),
// right after its stream's last packet). The events are those the first
// pass counted, with the payload types and gap rules it chose.
void replay_streams(CaptureReader &reader, const CaptureScan &scan,
                    const std::vector<size_t> &streams, const std::vector<TimelineSink *> &sinks);

// The two directions of a call: left is the one whose first audio packet
// is earlier; right_offset_samples places the right one after it.
struct Call {
    size_t left = 0;
    size_t right = 0;
    uint64_t right_offset_samples = 0;
};

// Pairs the given audio streams whose address pairs are swapped. Streams on
// the same pair of addresses are paired in the order of their first audio
// packets (the first of one direction with the first of the other, and so
// on), when the later one starts within MAX_GAP_SAMPLES of the earlier;
// unpaired streams go to singles. Both lists come out in stream order.
void pair_calls(const std::vector<StreamSummary> &streams, const std::vector<size_t> &audio_streams,
                std::vector<Call> &calls, std::vector<size_t> &singles);

// An address as text: dotted IPv4, or IPv6 in its shortest form.
std::string address_text(const Address &address);

// The file name stem of a capture: its base name without the last extension.
std::string capture_stem(const std::string &path);

// The output file name of a mono stream's part (1 for the first):
// <stem>-<ssrc>-<src addr>_<port>-<dst addr>_<port>[-<part>].wav, with the
// ':' of IPv6 addresses written as '.' (and another extension if asked).
std::string stream_file_name(const std::string &stem, const StreamKey &key, uint64_t part,
                             const std::string &extension = ".wav");

// The output file name of a call's part: <stem>-<ssrc left>+<ssrc right>[-<part>].wav.
std::string call_file_name(const std::string &stem, const StreamKey &left, const StreamKey &right,
                           uint64_t part, const std::string &extension = ".wav");

// A stream for people: "<ssrc> <src addr>:<port> -> <dst addr>:<port>",
// with IPv6 addresses in brackets.
std::string stream_label(const StreamKey &key);

// One line describing a stream, for --list: its label and its counts.
std::string stream_list_line(const StreamSummary &stream);

// One JSON object (without the newline) describing a stream, for --report.
std::string stream_report_record(const StreamSummary &stream);
// The same object's members without the braces, for a record that adds more.
std::string stream_report_fields(const StreamSummary &stream);

}  // namespace capture
