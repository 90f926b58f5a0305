// Streams placed in calls while a capture is scanned, and calls' names and times.
#include "capture/sip/call_streams.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace capture::sip {

CallFinder::CallFinder(std::vector<uint8_t> types, uint64_t max_gap_samples)
    : no_call_(std::move(types), max_gap_samples),
      signalling_([this](const SipMessage &message, const Endpoint &source,
                         const Endpoint &destination,
                         int64_t time_ns) { dialogs_.add(message, source, destination, time_ns); })
{
}

void CallFinder::other_packet(const CapturedPacket &packet)
{
    if (packet.time_ns % 1000 != 0)
        nanosecond_times_ = true;
    IpLayer ip;
    if (locate_ip(packet.link_type, packet.data, packet.length, ip) == PacketKind::Rtp)
        signalling_.add_ip(ip.data, ip.length, packet.time_ns);
}

void CallFinder::choose(const RtpPacket &first, int64_t time_ns, StreamSummary &stream)
{
    if (time_ns % 1000 != 0)
        nanosecond_times_ = true;
    MediaOwner owner;
    if (!dialogs_.find_media(first.destination, time_ns, owner)) {
        no_call_.choose(first, time_ns, stream);
        return;
    }
    stream.origin.in_call = true;
    stream.origin.call = owner.call;
    stream.origin.side = static_cast<uint8_t>(owner.sender);
    stream.max_gap_samples = NEVER_SPLIT;
    // The sender's own offer names the types it sends; the receiver's says
    // what it takes. Either one naming G.729 will do.
    const std::vector<uint8_t> &types = owner.announcement->g729_payload_types;
    if (std::find(types.begin(), types.end(), first.payload_type) != types.end())
        stream.audio_payload_type = first.payload_type;
    else
        stream.audio_payload_type = types.empty() ? NO_AUDIO_PAYLOAD_TYPE : types.front();
}

void CallFinder::note_streams(const CaptureScan &scan)
{
    for (const StreamSummary &stream : scan.streams)
        if (stream.origin.in_call)
            dialogs_.note_packet(stream.origin.call, stream.last_time_ns);
}

std::string iso_time(int64_t time_ns, bool nanoseconds)
{
    int64_t seconds = time_ns / 1000000000;
    int64_t fraction = time_ns % 1000000000;
    if (fraction < 0) {
        fraction += 1000000000;
        seconds--;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[64];
    if (nanoseconds)
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", parts.tm_year + 1900,
                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                 static_cast<long long>(fraction));
    else
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900,
                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                 static_cast<long long>(fraction / 1000));
    return text;
}

std::string name_field(const std::string &text)
{
    std::string out = text.substr(0, MAX_NAME_FIELD);
    for (char &c : out) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_' ||
                          c == '@';
        if (!kept)
            c = '_';
    }
    return out;
}

bool valid_name_pattern(const std::string &pattern)
{
    if (pattern.empty() || pattern.find('/') != std::string::npos)
        return false;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%')
            continue;
        if (i + 1 == pattern.size() ||
            std::string("cftdTs%").find(pattern[i + 1]) == std::string::npos)
            return false;
        i++;
    }
    return true;
}

std::string call_name(const std::string &pattern, const CallRecord &call, const std::string &stem,
                      bool local_time)
{
    const time_t t = static_cast<time_t>(call.invite_time_ns / 1000000000);
    struct tm parts;
    if (local_time)
        localtime_r(&t, &parts);
    else
        gmtime_r(&t, &parts);
    char date[40], clock[40];
    snprintf(date, sizeof date, "%04d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
             parts.tm_mday);
    snprintf(clock, sizeof clock, "%02d%02d%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string name;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += name_field(std::string(1, pattern[i]));
            continue;
        }
        switch (pattern[++i]) {
        case 'c': name += name_field(call.call_id); break;
        case 'f': name += name_field(call.from.user); break;
        case 't': name += name_field(call.to.user); break;
        case 'd': name += date; break;
        case 'T': name += clock; break;
        case 's': name += name_field(stem); break;
        case '%': name += '%'; break;
        default: break;
        }
    }
    // A hidden name (or, with nothing before the extension, ".wav") would
    // look like a leftover temporary file.
    if (name.empty())
        name = "_";
    else if (name[0] == '.')
        name[0] = '_';
    return name;
}

}  // namespace capture::sip
