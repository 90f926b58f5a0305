// SIP signalling read out of captured IP packets: UDP datagrams on any port
// whose payload begins a SIP message, TCP connections reassembled, IPv4 and
// IPv6 fragments put back together first. Messages that cannot be parsed
// are counted and skipped. TLS records on the SIP TLS port are counted:
// those calls' signalling cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/packet.h"
#include "capture/sip/ip_fragments.h"
#include "capture/sip/sip_message.h"
#include "capture/sip/tcp_streams.h"

namespace capture::sip {

constexpr uint16_t SIP_TLS_PORT = 5061;

struct SignallingCounts {
    uint64_t messages = 0;      // SIP messages parsed and handed on
    uint64_t unparsed = 0;      // began as SIP messages but could not be parsed
    uint64_t tls_segments = 0;  // TCP segments to or from SIP_TLS_PORT carrying TLS records
};

using SipHandler = std::function<void(const SipMessage &message, const Endpoint &source,
                                      const Endpoint &destination, int64_t time_ns)>;

class SignallingReader {
public:
    explicit SignallingReader(SipHandler handler);

    // One IP packet, from its IPv4 or IPv6 header on; anything that is not
    // SIP is passed over.
    void add_ip(const uint8_t *data, size_t length, int64_t time_ns);

    const SignallingCounts &counts() const { return counts_; }
    const FragmentCounts &fragment_counts() const { return fragments_.counts(); }
    const TcpCounts &tcp_counts() const { return tcp_.counts(); }

private:
    void add_ipv4(const uint8_t *data, size_t length, int64_t time_ns);
    void add_ipv6(const uint8_t *data, size_t length, int64_t time_ns);
    void add_upper(uint8_t protocol, const Address &source, const Address &destination,
                   const uint8_t *data, size_t length, int64_t time_ns);
    void add_udp(const Address &source, const Address &destination, const uint8_t *data,
                 size_t length, int64_t time_ns);
    void add_tcp(const Address &source, const Address &destination, const uint8_t *data,
                 size_t length, int64_t time_ns);
    void add_message(const Endpoint &source, const Endpoint &destination, const uint8_t *data,
                     size_t length, int64_t time_ns);

    SipHandler handler_;
    FragmentReassembler fragments_;
    TcpReassembler tcp_;
    SignallingCounts counts_;
    std::vector<uint8_t> datagram_;
};

}  // namespace capture::sip
