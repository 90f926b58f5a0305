// Planted streams shared by the capture layer's tests and the command's:
// how each stream's packets are made from a shipped sample's frames and how
// they arrive (lost, reordered, duplicated, silent, split), and the audio
// the decoder must give for it, computed by the library on the same frames.
#pragma once

#include <algorithm>
#include <set>
#include <vector>

#include <g729a/decoder.hpp>

#include "capture_fixture.h"
#include "le_bytes.h"

namespace capture_test {

using test_support::CodedFrame;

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

// The samples of a 16-bit WAV file g729a-decode wrote, behind its 44 bytes.
inline std::vector<int16_t> wav_samples(const Bytes &wav)
{
    std::vector<int16_t> samples;
    for (size_t at = 44; at + 2 <= wav.size(); at += 2)
        samples.push_back(static_cast<int16_t>(test_support::le16(wav, at)));
    return samples;
}

// The left and right samples of a two-channel output's samples.
struct Channels {
    std::vector<int16_t> left, right;
};

inline Channels channels_of(const std::vector<int16_t> &both)
{
    Channels c;
    for (size_t i = 0; i + 1 < both.size(); i += 2) {
        c.left.push_back(both[i]);
        c.right.push_back(both[i + 1]);
    }
    return c;
}

// Frames [first, last) decoded by the given decoder, those in lost with the
// lost flag.
inline Audio decode_frames(g729a::Decoder &decoder, const std::vector<CodedFrame> &frames, size_t first, size_t last,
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

inline Audio decode_frames(const std::vector<CodedFrame> &frames, size_t first, size_t last, const std::set<size_t> &lost = {})
{
    g729a::Decoder decoder;
    return decode_frames(decoder, frames, first, last, lost);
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

inline std::vector<StreamPacket> as_sent(std::vector<StreamPacket> p) { return p; }

inline std::vector<Audio> clean(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, FRAMES)}; }

inline std::vector<StreamPacket> drop_5_17_18_59(std::vector<StreamPacket> p)
{
    for (size_t i : {59, 18, 17, 5})
        p.erase(p.begin() + static_cast<long>(i));
    return p;
}

inline std::vector<Audio> with_5_17_18_59_lost(const std::vector<CodedFrame> &f)
{
    // The last packet lost leaves nothing to conceal after it: the stream ends there.
    return {decode_frames(f, 0, 118, {10, 11, 34, 35, 36, 37})};
}

inline std::vector<StreamPacket> reorder_and_duplicate(std::vector<StreamPacket> p)
{
    std::swap(p[3], p[4]);
    std::rotate(p.begin() + 10, p.begin() + 11, p.begin() + 30);  // packet 10 arrives 19 later
    p.insert(p.begin() + 40, p[38]);
    p.insert(p.begin() + 7, p[7]);
    p.push_back(p[0]);
    return p;
}

inline std::vector<StreamPacket> reorder_with_loss(std::vector<StreamPacket> p)
{
    std::swap(p[20], p[22]);
    p.erase(p.begin() + 21);
    return p;
}

inline std::vector<Audio> with_21_lost(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, FRAMES, {42, 43})}; }

// Silence suppressed after packet 29: its followers are 0.5 s later.
inline std::vector<StreamPacket> half_second_jump(std::vector<StreamPacket> p)
{
    for (size_t i = 30; i < p.size(); i++)
        p[i].timestamp += 4000;
    return p;
}

inline std::vector<Audio> half_second_of_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60);
    a.append_silence(4000);
    a.append(decode_frames(decoder, f, 60, FRAMES));  // the same decoder, not advanced
    return {a};
}

// Packet 29 ends with a SID frame, then the other side talks for 0.3 s.
inline std::vector<StreamPacket> sid_then_jump(std::vector<StreamPacket> p)
{
    p[29].sid = true;
    for (size_t i = 30; i < p.size(); i++)
        p[i].timestamp += 80 + 2400;
    return p;
}

inline std::vector<Audio> sid_as_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60);
    a.append_silence(80 + 2400);
    a.append(decode_frames(decoder, f, 60, FRAMES));
    return {a};
}

// A 2 s pause after packet 29, and packets 28 and 29 lost beside it: their
// four frames are concealed, the pause is silence, and the decoder goes on
// after it from where the concealment left it.
inline std::vector<StreamPacket> loss_before_pause(std::vector<StreamPacket> p)
{
    for (size_t i = 30; i < p.size(); i++) {
        p[i].timestamp += 16000;
        p[i].time_ns += 2000000000;
    }
    p.erase(p.begin() + 28, p.begin() + 30);
    return p;
}

inline std::vector<Audio> lost_frames_then_pause(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60, {56, 57, 58, 59});
    a.append_silence(16000);
    a.append(decode_frames(decoder, f, 60, FRAMES));
    return {a};
}

// Packet 29 ends with a SID frame, and packet 30, the first after the
// pause, is lost: the stream was in a pause, so its time is silence.
inline std::vector<StreamPacket> loss_after_sid(std::vector<StreamPacket> p)
{
    p = sid_then_jump(p);
    p.erase(p.begin() + 30);
    return p;
}

inline std::vector<Audio> sid_and_loss_as_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 60);
    a.append_silence(80 + 2400 + 160);
    a.append(decode_frames(decoder, f, 62, FRAMES));
    return {a};
}

// Telephone events in place of packets 20 to 24: their time is silence.
inline std::vector<StreamPacket> events_instead(std::vector<StreamPacket> p)
{
    for (size_t i = 20; i < 25; i++) {
        p[i].payload_type = 101;
        p[i].timestamp = p[20].timestamp;
        p[i].frame_count = 0;
    }
    return p;
}

inline std::vector<Audio> events_as_zeros(const std::vector<CodedFrame> &f)
{
    g729a::Decoder decoder;
    Audio a = decode_frames(decoder, f, 0, 40);
    a.append_silence(800);
    a.append(decode_frames(decoder, f, 50, FRAMES));
    return {a};
}

// A gap of 31 s after packet 29: two parts, the second from a fresh decoder.
inline std::vector<StreamPacket> long_gap(std::vector<StreamPacket> p)
{
    for (size_t i = 30; i < p.size(); i++) {
        p[i].timestamp += 31 * 8000;
        p[i].time_ns += 31000000000;
    }
    return p;
}

inline std::vector<Audio> two_parts(const std::vector<CodedFrame> &f) { return {decode_frames(f, 0, 60), decode_frames(f, 60, FRAMES)}; }

// Every planted mono stream: clean ones over each format, link layer and
// address family, and the faults a network plants.
inline std::vector<MonoCase> mono_cases()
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
        {"lost packets beside a pause", "en-female-quiet", Format::PcapMicro, Link::Ethernet, v4, loss_before_pause,
         lost_frames_then_pause},
        {"a lost packet after a SID frame", "en-male-weather", Format::Pcapng, Link::Ethernet, v6, loss_after_sid,
         sid_and_loss_as_zeros},
        {"telephone events", "en-female-hello", Format::PcapMicro, Link::Ethernet, v4, events_instead,
         events_as_zeros},
        {"gap past 30 s", "en-female-quiet", Format::PcapMicro, Link::Ethernet, v4, long_gap, two_parts},
    };
    return std::vector<MonoCase>(std::begin(cases), std::end(cases));
}

// Whether a case's frames travel in 802.1Q-tagged Ethernet frames.
inline bool has_vlan_tag(const MonoCase &c) { return std::string(c.name).find("vlan") != std::string::npos; }

}  // namespace capture_test
