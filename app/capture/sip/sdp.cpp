// Session description lines: c=, m=audio, a=rtpmap and the direction attributes.
#include "capture/sip/sdp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace capture::sip {

namespace {

constexpr uint8_t STATIC_G729 = 18;

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            at++;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            end++;
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

bool parse_number(const std::string &text, unsigned max, unsigned &value)
{
    if (text.empty() || text.size() > 5)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= max;
}

// "IN IP4 192.0.2.1" or "IN IP6 ::1", a multicast "/ttl" suffix dropped.
bool parse_connection(const std::string &value, Address &address)
{
    const std::vector<std::string> parts = words(value);
    if (parts.size() < 3 || parts[0] != "IN")
        return false;
    const std::string host = parts[2].substr(0, parts[2].find('/'));
    address = Address{};
    if (parts[1] == "IP4" && inet_pton(AF_INET, host.c_str(), address.bytes) == 1) {
        address.family = 4;
        return true;
    }
    if (parts[1] == "IP6" && inet_pton(AF_INET6, host.c_str(), address.bytes) == 1) {
        address.family = 6;
        return true;
    }
    return false;
}

bool is_g729_encoding(const std::string &encoding)
{
    // "G729/8000", "G729A/8000", "g729/8000/1"
    const std::string text = lower(encoding);
    const size_t slash = text.find('/');
    const std::string name = text.substr(0, slash);
    if (name != "g729" && name != "g729a")
        return false;
    if (slash == std::string::npos)
        return true;
    const std::string rate = text.substr(slash + 1, text.find('/', slash + 1) - slash - 1);
    const size_t channels = text.find('/', slash + 1);
    return rate == "8000" && (channels == std::string::npos || text.substr(channels + 1) == "1");
}

struct MediaInProgress {
    SdpAudio audio;
    bool is_audio = false;
    bool own_connection = false;
    bool own_direction = false;
    std::vector<std::pair<uint8_t, bool>> rtpmaps;  // payload type, is G.729
};

void finish_media(MediaInProgress &media, const Address &session_address, bool session_has_address,
                  MediaDirection session_direction, std::vector<SdpAudio> &audio)
{
    if (!media.is_audio)
        return;
    SdpAudio &a = media.audio;
    if (!media.own_connection && session_has_address) {
        a.media.address = session_address;
        a.has_address = true;
    }
    if (!media.own_direction)
        a.direction = session_direction;
    for (uint8_t type : a.payload_types) {
        auto map =
            std::find_if(media.rtpmaps.begin(), media.rtpmaps.end(),
                         [type](const std::pair<uint8_t, bool> &m) { return m.first == type; });
        const bool g729 = map != media.rtpmaps.end() ? map->second : type == STATIC_G729;
        if (g729 && std::find(a.g729_payload_types.begin(), a.g729_payload_types.end(), type) ==
                        a.g729_payload_types.end())
            a.g729_payload_types.push_back(type);
    }
    audio.push_back(a);
}

bool parse_direction(const std::string &attribute, MediaDirection &direction)
{
    if (attribute == "sendrecv")
        direction = MediaDirection::SendReceive;
    else if (attribute == "sendonly")
        direction = MediaDirection::SendOnly;
    else if (attribute == "recvonly")
        direction = MediaDirection::ReceiveOnly;
    else if (attribute == "inactive")
        direction = MediaDirection::Inactive;
    else
        return false;
    return true;
}

}  // namespace

bool SdpAudio::held() const
{
    if (direction == MediaDirection::SendOnly || direction == MediaDirection::Inactive)
        return true;
    static const uint8_t zeros[16] = {};
    return has_address && std::memcmp(media.address.bytes, zeros, sizeof zeros) == 0;
}

bool parse_sdp(const std::string &text, std::vector<SdpAudio> &audio)
{
    audio.clear();
    Address session_address;
    bool session_has_address = false;
    MediaDirection session_direction = MediaDirection::SendReceive;
    bool in_media = false;
    bool seen_version = false;
    MediaInProgress media;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 2 || line[1] != '=')
            continue;
        const char type = line[0];
        const std::string value = line.substr(2);
        if (type == 'v') {
            seen_version = true;
        } else if (type == 'm') {
            if (in_media)
                finish_media(media, session_address, session_has_address, session_direction, audio);
            media = MediaInProgress{};
            in_media = true;
            const std::vector<std::string> parts = words(value);
            unsigned port;
            if (parts.size() < 3 ||
                !parse_number(parts[1].substr(0, parts[1].find('/')), 65535, port))
                return false;
            media.is_audio = parts[0] == "audio" && parts[2].find("RTP/") == 0;
            media.audio.media.port = static_cast<uint16_t>(port);
            for (size_t i = 3; i < parts.size(); i++) {
                unsigned payload_type;
                if (parse_number(parts[i], 127, payload_type))
                    media.audio.payload_types.push_back(static_cast<uint8_t>(payload_type));
            }
        } else if (type == 'c') {
            Address address;
            if (!parse_connection(value, address))
                continue;  // a host name, say: no address to match media by
            if (in_media) {
                media.audio.media.address = address;
                media.audio.has_address = true;
                media.own_connection = true;
            } else {
                session_address = address;
                session_has_address = true;
            }
        } else if (type == 'a') {
            MediaDirection direction;
            if (parse_direction(value, direction)) {
                if (in_media) {
                    media.audio.direction = direction;
                    media.own_direction = true;
                } else {
                    session_direction = direction;
                }
            } else if (in_media && value.compare(0, 7, "rtpmap:") == 0) {
                const std::vector<std::string> parts = words(value.substr(7));
                unsigned payload_type;
                if (parts.size() >= 2 && parse_number(parts[0], 127, payload_type))
                    media.rtpmaps.emplace_back(static_cast<uint8_t>(payload_type),
                                               is_g729_encoding(parts[1]));
            }
        }
    }
    if (in_media)
        finish_media(media, session_address, session_has_address, session_direction, audio);
    return seen_version;
}

}  // namespace capture::sip
