// Builds capture files for the tests: RTP packets inside UDP, IPv4 or IPv6
// and any of the link layers the capture layer reads, written as pcap
// (microsecond or nanosecond) or pcapng. Written here rather than with a
// packet library so that every byte a test plants is visible in the test
// and the tests need nothing but the compiler.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace capture_test {

using Bytes = std::vector<uint8_t>;
using test_support::put_le16;
using test_support::put_le32;

inline void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void put32(Bytes &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

inline void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// An RTP packet's header fields, payload and the optional parts of its header.
struct Rtp {
    uint32_t ssrc = 0x11223344;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint8_t payload_type = 18;
    bool marker = false;
    Bytes payload;
    uint8_t csrc_count = 0;
    int extension_words = -1;  // -1: no extension header
    uint8_t padding = 0;       // padding bytes, the count byte included
};

inline Bytes rtp_bytes(const Rtp &r)
{
    Bytes b;
    b.push_back(static_cast<uint8_t>(0x80 | (r.padding ? 0x20 : 0) | (r.extension_words >= 0 ? 0x10 : 0) |
                                     (r.csrc_count & 0x0F)));
    b.push_back(static_cast<uint8_t>((r.marker ? 0x80 : 0) | (r.payload_type & 0x7F)));
    put16(b, r.sequence);
    put32(b, r.timestamp);
    put32(b, r.ssrc);
    for (int i = 0; i < (r.csrc_count & 0x0F); i++)
        put32(b, 0xC0000000u + i);
    if (r.extension_words >= 0) {
        put16(b, 0xBEDE);
        put16(b, static_cast<uint16_t>(r.extension_words));
        for (int i = 0; i < r.extension_words; i++)
            put32(b, 0xE0E0E0E0);
    }
    append(b, r.payload);
    if (r.padding) {
        b.insert(b.end(), r.padding - 1, 0);
        b.push_back(r.padding);
    }
    return b;
}

// Where a UDP datagram goes: addresses as text, IPv4 or IPv6.
struct Flow {
    std::string source = "10.0.0.1";
    uint16_t source_port = 40000;
    std::string destination = "10.0.0.2";
    uint16_t destination_port = 50000;

    Flow reversed() const { return Flow{destination, destination_port, source, source_port}; }
};

inline bool is_ipv6(const std::string &address) { return address.find(':') != std::string::npos; }

inline Bytes address_bytes(const std::string &text)
{
    Bytes b(is_ipv6(text) ? 16 : 4);
    if (inet_pton(is_ipv6(text) ? AF_INET6 : AF_INET, text.c_str(), b.data()) != 1)
        throw std::invalid_argument("bad address " + text);
    return b;
}

// How the IP layer is built, for the cases that plant something in it.
struct IpOptions {
    uint16_t fragment = 0;      // IPv4 flags and offset field, or IPv6 fragment header's field
    bool ipv6_fragment_header = false;
    int ipv6_extensions = 0;    // destination options headers before UDP
    uint8_t protocol = 17;      // UDP
};

// An IPv4 or IPv6 packet carrying one UDP datagram with this payload.
inline Bytes ip_udp(const Flow &flow, const Bytes &payload, const IpOptions &options = {})
{
    Bytes udp;
    put16(udp, flow.source_port);
    put16(udp, flow.destination_port);
    put16(udp, static_cast<uint16_t>(8 + payload.size()));
    put16(udp, 0);  // no checksum
    append(udp, payload);

    Bytes ip;
    if (!is_ipv6(flow.source)) {
        ip.push_back(0x45);
        ip.push_back(0);
        put16(ip, static_cast<uint16_t>(20 + udp.size()));
        put16(ip, 0x1234);
        put16(ip, options.fragment);
        ip.push_back(64);
        ip.push_back(options.protocol);
        put16(ip, 0);
        append(ip, address_bytes(flow.source));
        append(ip, address_bytes(flow.destination));
        append(ip, udp);
        return ip;
    }
    Bytes extensions;
    uint8_t next = options.protocol;
    // Built from the innermost out, each naming the one after it.
    for (int i = 0; i < options.ipv6_extensions; i++) {
        Bytes header = {next, 0, 1, 4, 0, 0, 0, 0};  // 8 bytes: a PadN option
        append(header, extensions);
        extensions = header;
        next = 60;
    }
    if (options.ipv6_fragment_header) {
        Bytes header = {next, 0};
        put16(header, options.fragment);
        put32(header, 0xABCD);
        append(header, extensions);
        extensions = header;
        next = 44;
    }
    ip.push_back(0x60);
    ip.push_back(0);
    put16(ip, 0);
    put16(ip, static_cast<uint16_t>(extensions.size() + udp.size()));
    ip.push_back(next);
    ip.push_back(64);
    append(ip, address_bytes(flow.source));
    append(ip, address_bytes(flow.destination));
    append(ip, extensions);
    append(ip, udp);
    return ip;
}

// Link types as the capture files record them (LINKTYPE_ values).
enum class Link : uint16_t {
    Null = 0,
    Ethernet = 1,
    Raw = 101,
    Loop = 108,
    LinuxSll = 113,
    Ipv4 = 228,
    Ipv6 = 229,
    LinuxSll2 = 276,
};

// An IP packet framed for a link type; Ethernet carries vlan_tags 802.1Q tags.
inline Bytes link_frame(Link link, const Bytes &ip, int vlan_tags = 0)
{
    const bool v6 = (ip[0] >> 4) == 6;
    const uint16_t ethertype = v6 ? 0x86DD : 0x0800;
    Bytes b;
    switch (link) {
    case Link::Ethernet:
        b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
        for (int i = 0; i < vlan_tags; i++) {
            put16(b, i == 0 && vlan_tags > 1 ? 0x88A8 : 0x8100);
            put16(b, static_cast<uint16_t>(100 + i));
        }
        put16(b, ethertype);
        break;
    case Link::LinuxSll:
        put16(b, 0);        // sent to us
        put16(b, 1);        // ARPHRD_ETHER
        put16(b, 6);
        b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
        put16(b, ethertype);
        break;
    case Link::LinuxSll2:
        put16(b, ethertype);
        put16(b, 0);
        put32(b, 3);        // interface index
        put16(b, 1);        // ARPHRD_ETHER
        b.push_back(0);
        b.push_back(6);
        b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
        break;
    case Link::Null:       // the capturing host's order: little-endian here
        put_le32(b, v6 ? 30 : 2);
        break;
    case Link::Loop:
        put32(b, v6 ? 24 : 2);
        break;
    case Link::Raw:
    case Link::Ipv4:
    case Link::Ipv6:
        break;
    }
    append(b, ip);
    return b;
}

enum class Format { PcapMicro, PcapNano, Pcapng };

// A capture file being built in memory, one interface (or more for pcapng).
class CaptureBuilder {
public:
    explicit CaptureBuilder(Format format, Link link = Link::Ethernet) : format_(format)
    {
        add_interface(link);
    }

    // A further pcapng interface; returns its index.
    size_t add_interface(Link link, uint32_t snap_length = 262144)
    {
        interfaces_.push_back(Interface{link, snap_length});
        return interfaces_.size() - 1;
    }

    // Keeps at most snap_length bytes of each packet of interface 0, as a
    // capture recorded with a short snap length does.
    void set_snap_length(uint32_t snap_length) { interfaces_[0].snap_length = snap_length; }

    void add(int64_t time_ns, const Bytes &frame, size_t interface = 0)
    {
        records_.push_back(Record{time_ns, frame, interface});
    }

    // Puts the records in capture-time order, as a capture of several
    // streams has them.
    void sort_by_time()
    {
        std::stable_sort(records_.begin(), records_.end(),
                         [](const Record &a, const Record &b) { return a.time_ns < b.time_ns; });
    }

    Bytes bytes() const
    {
        Bytes b;
        if (format_ == Format::Pcapng)
            write_pcapng(b);
        else
            write_pcap(b);
        return b;
    }

private:
    struct Interface {
        Link link;
        uint32_t snap_length;
    };
    struct Record {
        int64_t time_ns;
        Bytes frame;
        size_t interface;
    };

    void write_pcap(Bytes &b) const
    {
        const bool nano = format_ == Format::PcapNano;
        put_le32(b, nano ? 0xA1B23C4D : 0xA1B2C3D4);
        put_le16(b, 2);
        put_le16(b, 4);
        put_le32(b, 0);
        put_le32(b, 0);
        put_le32(b, interfaces_[0].snap_length);
        put_le32(b, static_cast<uint32_t>(interfaces_[0].link));
        for (const Record &r : records_) {
            put_le32(b, static_cast<uint32_t>(r.time_ns / 1000000000));
            const int64_t fraction = r.time_ns % 1000000000;
            put_le32(b, static_cast<uint32_t>(nano ? fraction : fraction / 1000));
            const Bytes kept = captured(r);
            put_le32(b, static_cast<uint32_t>(kept.size()));
            put_le32(b, static_cast<uint32_t>(r.frame.size()));
            append(b, kept);
        }
    }

    // The bytes of a record its interface's snap length keeps.
    Bytes captured(const Record &r) const
    {
        const size_t snap = interfaces_[r.interface].snap_length;
        return r.frame.size() > snap ? Bytes(r.frame.begin(), r.frame.begin() + static_cast<long>(snap)) : r.frame;
    }

    static void block(Bytes &b, uint32_t type, const Bytes &body)
    {
        const uint32_t length = static_cast<uint32_t>(12 + (body.size() + 3) / 4 * 4);
        put_le32(b, type);
        put_le32(b, length);
        append(b, body);
        b.insert(b.end(), (4 - body.size() % 4) % 4, 0);
        put_le32(b, length);
    }

    void write_pcapng(Bytes &b) const
    {
        Bytes section;
        put_le32(section, 0x1A2B3C4D);
        put_le16(section, 1);
        put_le16(section, 0);
        put_le32(section, 0xFFFFFFFF);
        put_le32(section, 0xFFFFFFFF);
        block(b, 0x0A0D0D0A, section);
        for (const Interface &i : interfaces_) {
            Bytes description;
            put_le16(description, static_cast<uint16_t>(i.link));
            put_le16(description, 0);
            put_le32(description, i.snap_length);
            put_le16(description, 9);  // if_tsresol: nanoseconds
            put_le16(description, 1);
            description.insert(description.end(), {9, 0, 0, 0});
            put_le32(description, 0);  // end of options
            block(b, 1, description);
        }
        for (const Record &r : records_) {
            Bytes packet;
            put_le32(packet, static_cast<uint32_t>(r.interface));
            put_le32(packet, static_cast<uint32_t>(static_cast<uint64_t>(r.time_ns) >> 32));
            put_le32(packet, static_cast<uint32_t>(r.time_ns));
            const Bytes kept = captured(r);
            put_le32(packet, static_cast<uint32_t>(kept.size()));
            put_le32(packet, static_cast<uint32_t>(r.frame.size()));
            append(packet, kept);
            block(b, 6, packet);
        }
    }

    Format format_;
    std::vector<Interface> interfaces_;
    std::vector<Record> records_;
};

}  // namespace capture_test
