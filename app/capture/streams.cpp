// Finding a capture's streams, replaying chosen ones, pairing calls, and
// naming and describing streams.
#include "capture/streams.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <queue>

namespace capture {

bool operator==(const StreamKey &a, const StreamKey &b)
{
    return a.ssrc == b.ssrc && a.source == b.source && a.destination == b.destination;
}

// FNV-1a over the key's fields.
size_t StreamKeyHash::operator()(const StreamKey &key) const
{
    uint64_t hash = 0xCBF29CE484222325;
    auto mix = [&hash](const void *bytes, size_t length) {
        const uint8_t *p = static_cast<const uint8_t *>(bytes);
        for (size_t i = 0; i < length; i++)
            hash = (hash ^ p[i]) * 0x100000001B3;
    };
    mix(&key.ssrc, sizeof key.ssrc);
    for (const Endpoint *e : {&key.source, &key.destination}) {
        mix(&e->address.family, 1);
        mix(e->address.bytes, e->address.family == 4 ? 4 : 16);
        mix(&e->port, sizeof e->port);
    }
    return static_cast<size_t>(hash);
}

// Counts a packet that is not RTP under its reason.
static void count_skipped(PacketKind kind, SkippedPackets &skipped)
{
    switch (kind) {
    case PacketKind::Fragment: skipped.fragments++; break;
    case PacketKind::NotUdp: skipped.not_udp++; break;
    case PacketKind::NotRtp: skipped.not_rtp++; break;
    case PacketKind::Truncated: skipped.truncated++; break;
    case PacketKind::UnknownLink: skipped.unknown_link++; break;
    case PacketKind::Rtp: break;
    }
}

// Adds one RTP packet to its stream's summary.
static void count_packet(StreamSummary &stream, const RtpPacket &rtp, int64_t time_ns,
                         uint64_t record, uint8_t audio_payload_type)
{
    if (stream.packets == 0) {
        stream.payload_type = rtp.payload_type;
        stream.first_time_ns = stream.last_time_ns = time_ns;
        stream.first_record = record;
    }
    stream.packets++;
    stream.last_record = record;
    stream.first_time_ns = std::min(stream.first_time_ns, time_ns);
    stream.last_time_ns = std::max(stream.last_time_ns, time_ns);
    if (rtp.payload_type != audio_payload_type)
        return;
    if (!stream.carries_audio) {
        stream.carries_audio = true;
        stream.payload_type = audio_payload_type;
        stream.first_audio_time_ns = time_ns;
    }
    stream.first_audio_time_ns = std::min(stream.first_audio_time_ns, time_ns);
}

namespace {

// A stream under way in a pass: its timeline and where it goes.
struct UnderWay {
    std::unique_ptr<Timeline> timeline;
    TimelineSink *sink = nullptr;  // nullptr: counted only (discover mode)
    uint64_t packets_left = 0;     // in a pass over known streams
};

NullSink counting_sink;

}  // namespace

bool run_pass(CaptureReader &reader, StreamChooser *chooser, const std::vector<bool> *chosen,
              CaptureScan &scan, PassRouter &router)
{
    const bool discover = chosen == nullptr;
    std::unordered_map<StreamKey, size_t, StreamKeyHash> index;
    std::vector<UnderWay> streams(scan.streams.size());
    size_t unfinished = 0;
    if (discover) {
        scan = CaptureScan{};
        scan.snap_length = reader.snap_length();
        streams.clear();
    } else {
        for (size_t i = 0; i < scan.streams.size(); i++) {
            if (!(*chosen)[i])
                continue;
            index.emplace(scan.streams[i].key, i);
            streams[i].packets_left = scan.streams[i].packets;
            unfinished++;
        }
    }
    auto start = [&](size_t i) {
        UnderWay &s = streams[i];
        s.sink = router.stream_started(i);
        const StreamSummary &summary = scan.streams[i];
        s.timeline = std::make_unique<Timeline>(summary.audio_payload_type,
                                                s.sink != nullptr ? Timeline::Payload::Kept
                                                                  : Timeline::Payload::Counted,
                                                summary.max_gap_samples);
    };
    auto finish = [&](size_t i) {
        UnderWay &s = streams[i];
        if (s.timeline == nullptr)
            return;
        TimelineSink &sink = s.sink != nullptr ? *s.sink : counting_sink;
        s.timeline->finish(sink);
        if (discover)
            scan.streams[i].counts = s.timeline->counts();
        s.timeline.reset();
        sink.finished();
        router.stream_ended(i);
    };
    CapturedPacket packet;
    RtpPacket rtp;
    uint64_t records = 0;
    while ((discover || unfinished > 0) && reader.next(packet)) {
        const uint64_t record = records++;
        if (discover) {
            scan.packets++;
            scan.cut_packets += packet.cut;
        }
        const PacketKind kind = parse_packet(packet.link_type, packet.data, packet.length, rtp);
        if (kind != PacketKind::Rtp) {
            if (discover) {
                count_skipped(kind, scan.skipped);
                if (kind == PacketKind::NotRtp || kind == PacketKind::NotUdp ||
                    kind == PacketKind::Fragment)
                    chooser->other_packet(packet);
            }
            continue;
        }
        const StreamKey key{rtp.ssrc, rtp.source, rtp.destination};
        auto found = index.find(key);
        if (found == index.end()) {
            if (!discover)
                continue;
            if (scan.streams.size() == MAX_STREAMS) {
                scan.skipped.too_many_streams++;
                continue;
            }
            found = index.emplace(key, scan.streams.size()).first;
            scan.streams.push_back(StreamSummary{});
            scan.streams.back().key = key;
            chooser->choose(rtp, packet.time_ns, scan.streams.back());
            streams.emplace_back();
        }
        const size_t i = found->second;
        UnderWay &s = streams[i];
        if (!discover && s.packets_left == 0)
            continue;
        if (discover)
            count_packet(scan.streams[i], rtp, packet.time_ns, record,
                         scan.streams[i].audio_payload_type);
        if (s.timeline == nullptr)
            start(i);
        s.timeline->add(rtp, packet.time_ns, s.sink != nullptr ? *s.sink : counting_sink);
        if (!discover && --s.packets_left == 0) {
            finish(i);
            unfinished--;
        }
    }
    // In a pass over known streams, a file that changed since the first
    // pass may end before its streams do.
    for (size_t i = 0; i < streams.size(); i++)
        finish(i);
    if (!discover)
        return true;
    scan.read_error = reader.error();
    scan.cut_short = reader.truncated();
    return scan.read_error.empty() || scan.cut_short;
}

namespace {

// Routes the chosen streams to given sinks.
class FixedRouter : public PassRouter {
public:
    explicit FixedRouter(std::vector<TimelineSink *> sinks) : sinks_(std::move(sinks)) {}
    TimelineSink *stream_started(size_t stream) override
    {
        return sinks_.empty() ? nullptr : sinks_[stream];
    }

private:
    std::vector<TimelineSink *> sinks_;  // by stream; empty when counting
};

}  // namespace

bool scan_capture(CaptureReader &reader, uint8_t audio_payload_type, CaptureScan &scan)
{
    FixedPayloadTypes fixed({audio_payload_type});
    return scan_capture(reader, fixed, scan);
}

bool scan_capture(CaptureReader &reader, StreamChooser &chooser, CaptureScan &scan)
{
    FixedRouter counting({});
    return run_pass(reader, &chooser, nullptr, scan, counting);
}

void replay_streams(CaptureReader &reader, const CaptureScan &scan,
                    const std::vector<size_t> &streams, const std::vector<TimelineSink *> &sinks)
{
    std::vector<bool> chosen(scan.streams.size(), false);
    std::vector<TimelineSink *> sink_of(scan.streams.size(), nullptr);
    for (size_t slot = 0; slot < streams.size(); slot++) {
        chosen[streams[slot]] = true;
        sink_of[streams[slot]] = sinks[slot];
    }
    FixedRouter router(sink_of);
    CaptureScan known = scan;
    run_pass(reader, nullptr, &chosen, known, router);
}

// An endpoint as bytes that order and compare as the endpoint does.
static std::string endpoint_bytes(const Endpoint &e)
{
    std::string bytes(1, static_cast<char>(e.address.family));
    bytes.append(reinterpret_cast<const char *>(e.address.bytes), sizeof e.address.bytes);
    bytes.push_back(static_cast<char>(e.port >> 8));
    bytes.push_back(static_cast<char>(e.port));
    return bytes;
}

void pair_calls(const std::vector<StreamSummary> &streams, const std::vector<size_t> &audio_streams,
                std::vector<Call> &calls, std::vector<size_t> &singles)
{
    calls.clear();
    singles.clear();
    // The streams of each unordered address pair, split by direction.
    struct Directions {
        std::vector<size_t> forward, backward;
    };
    std::map<std::string, Directions> by_pair;
    for (size_t index : audio_streams) {
        const std::string from = endpoint_bytes(streams[index].key.source);
        const std::string to = endpoint_bytes(streams[index].key.destination);
        if (from < to)
            by_pair[from + to].forward.push_back(index);
        else if (to < from)
            by_pair[to + from].backward.push_back(index);
        else
            singles.push_back(index);  // sent to itself: no other side
    }
    auto earlier = [&](size_t a, size_t b) {
        const int64_t ta = streams[a].first_audio_time_ns, tb = streams[b].first_audio_time_ns;
        return ta != tb ? ta < tb : a < b;
    };
    for (auto &entry : by_pair) {
        Directions &d = entry.second;
        std::sort(d.forward.begin(), d.forward.end(), earlier);
        std::sort(d.backward.begin(), d.backward.end(), earlier);
        const size_t paired = std::min(d.forward.size(), d.backward.size());
        for (size_t k = 0; k < paired; k++) {
            Call call;
            call.left = d.forward[k];
            call.right = d.backward[k];
            if (earlier(call.right, call.left))
                std::swap(call.left, call.right);
            call.right_offset_samples = samples_between(streams[call.left].first_audio_time_ns,
                                                        streams[call.right].first_audio_time_ns);
            if (call.right_offset_samples > MAX_GAP_SAMPLES) {
                singles.push_back(call.left);
                singles.push_back(call.right);
            } else {
                calls.push_back(call);
            }
        }
        for (size_t k = paired; k < d.forward.size(); k++)
            singles.push_back(d.forward[k]);
        for (size_t k = paired; k < d.backward.size(); k++)
            singles.push_back(d.backward[k]);
    }
    std::sort(calls.begin(), calls.end(),
              [](const Call &a, const Call &b) { return a.left < b.left; });
    std::sort(singles.begin(), singles.end());
}

std::string address_text(const Address &address)
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.family == 6 ? AF_INET6 : AF_INET, address.bytes, text, sizeof text);
    return text;
}

std::string capture_stem(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    return base;
}

static std::string ssrc_text(uint32_t ssrc)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, ssrc);
    return text;
}

// An endpoint in a file name: address, '_', port, with ':' as '.'.
static std::string endpoint_file_text(const Endpoint &e)
{
    std::string text = address_text(e.address);
    std::replace(text.begin(), text.end(), ':', '.');
    return text + "_" + std::to_string(e.port);
}

// "-<part>" after the first part, and the extension.
static std::string part_suffix(uint64_t part, const std::string &extension)
{
    return part > 1 ? "-" + std::to_string(part) + extension : extension;
}

std::string stream_file_name(const std::string &stem, const StreamKey &key, uint64_t part,
                             const std::string &extension)
{
    return stem + "-" + ssrc_text(key.ssrc) + "-" + endpoint_file_text(key.source) + "-" +
           endpoint_file_text(key.destination) + part_suffix(part, extension);
}

std::string call_file_name(const std::string &stem, const StreamKey &left, const StreamKey &right,
                           uint64_t part, const std::string &extension)
{
    return stem + "-" + ssrc_text(left.ssrc) + "+" + ssrc_text(right.ssrc) +
           part_suffix(part, extension);
}

// A capture time as seconds since 1970 with nine decimals.
static std::string time_text(int64_t time_ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, time_ns / 1000000000,
                  time_ns % 1000000000);
    return text;
}

// An endpoint for people: a.b.c.d:port or [v6]:port.
static std::string endpoint_text(const Endpoint &e)
{
    const std::string address = address_text(e.address);
    return (e.address.family == 6 ? "[" + address + "]" : address) + ":" + std::to_string(e.port);
}

std::string stream_label(const StreamKey &key)
{
    return ssrc_text(key.ssrc) + " " + endpoint_text(key.source) + " -> " +
           endpoint_text(key.destination);
}

std::string stream_list_line(const StreamSummary &s)
{
    const TimelineCounts &c = s.counts;
    char counts[320];
    std::snprintf(counts, sizeof counts,
                  " pt=%u first=%s last=%s packets=%" PRIu64 " frames=%" PRIu64 " lost=%" PRIu64
                  " duplicates=%" PRIu64 " reordered=%" PRIu64 " late=%" PRIu64 " sid=%" PRIu64
                  " odd_payload_bytes=%" PRIu64 " timestamp_jumps=%" PRIu64,
                  s.payload_type, time_text(s.first_time_ns).c_str(),
                  time_text(s.last_time_ns).c_str(), s.packets, c.frames, c.lost_frames,
                  c.duplicates, c.reordered, c.late, c.sid_frames, c.odd_payload_bytes,
                  c.timestamp_jumps);
    return stream_label(s.key) + counts;
}

std::string stream_report_record(const StreamSummary &s)
{
    return "{" + stream_report_fields(s) + "}";
}

std::string stream_report_fields(const StreamSummary &s)
{
    const TimelineCounts &c = s.counts;
    char record[768];
    std::snprintf(record, sizeof record,
                  "\"ssrc\":\"%s\",\"src_addr\":\"%s\",\"src_port\":%u,\"dst_addr\":\"%s\","
                  "\"dst_port\":%u,\"payload_type\":%u,\"first_time\":%s,\"last_time\":%s,"
                  "\"packets\":%" PRIu64 ",\"frames\":%" PRIu64 ",\"lost_frames\":%" PRIu64
                  ",\"duplicates\":%" PRIu64 ",\"reordered\":%" PRIu64 ",\"late\":%" PRIu64
                  ",\"sid_frames\":%" PRIu64 ",\"silence_samples\":%" PRIu64
                  ",\"other_payload_packets\":%" PRIu64 ",\"parts\":%" PRIu64
                  ",\"odd_payload_bytes\":%" PRIu64 ",\"timestamp_jumps\":%" PRIu64,
                  ssrc_text(s.key.ssrc).c_str(), address_text(s.key.source.address).c_str(),
                  s.key.source.port, address_text(s.key.destination.address).c_str(),
                  s.key.destination.port, s.payload_type, time_text(s.first_time_ns).c_str(),
                  time_text(s.last_time_ns).c_str(), s.packets, c.frames, c.lost_frames,
                  c.duplicates, c.reordered, c.late, c.sid_frames, c.silence_samples,
                  c.other_payload, c.parts, c.odd_payload_bytes, c.timestamp_jumps);
    return record;
}

}  // namespace capture
