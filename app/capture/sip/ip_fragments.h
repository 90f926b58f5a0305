// Reassembly of fragmented IPv4 and IPv6 datagrams, for the signalling read
// from captures: an INVITE with a large session description sent over UDP
// is often cut into fragments. Memory and time are bounded: a datagram holds
// at most MAX_DATAGRAM_BYTES, every datagram under way together at most
// MAX_FRAGMENT_BYTES_HELD, and a datagram not complete FRAGMENT_TIMEOUT_NS of
// capture time after its first fragment is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "capture/packet.h"

namespace capture::sip {

constexpr size_t MAX_DATAGRAM_BYTES = 65535;
constexpr size_t MAX_FRAGMENT_BYTES_HELD = size_t{4} << 20;
constexpr int64_t FRAGMENT_TIMEOUT_NS = int64_t{30} * 1000000000;

// One fragment, as the IP layer gives it.
struct Fragment {
    Address source;
    Address destination;
    uint32_t identification = 0;
    uint8_t protocol = 0;  // of the whole datagram's payload
    size_t offset = 0;     // of this fragment's bytes in that payload
    bool more = false;     // more fragments follow this one
    const uint8_t *data = nullptr;
    size_t length = 0;
};

// Datagrams given up, by reason.
struct FragmentCounts {
    uint64_t reassembled = 0;
    uint64_t timed_out = 0;
    uint64_t too_large = 0;     // would pass MAX_DATAGRAM_BYTES
    uint64_t evicted = 0;       // dropped to stay within MAX_FRAGMENT_BYTES_HELD
    uint64_t inconsistent = 0;  // two different ends, or bytes past the end
};

class FragmentReassembler {
public:
    // Adds a fragment seen at capture time time_ns. Returns true, with the
    // whole payload in datagram (and its protocol in protocol), when this
    // fragment completes its datagram.
    bool add(const Fragment &fragment, int64_t time_ns, std::vector<uint8_t> &datagram,
             uint8_t &protocol);

    const FragmentCounts &counts() const { return counts_; }
    // Bytes held for datagrams under way (their buffers and bookkeeping).
    size_t bytes_held() const { return held_; }

private:
    struct Key {
        Address source;
        Address destination;
        uint32_t identification = 0;
        uint8_t protocol = 0;
    };
    struct KeyLess {
        bool operator()(const Key &a, const Key &b) const;
    };
    struct Range {
        size_t begin;
        size_t end;
    };
    struct Partial {
        int64_t first_time_ns = 0;
        std::vector<uint8_t> bytes;
        std::vector<Range> covered;  // sorted, merged
        size_t total = 0;            // known once the last fragment came
        bool total_known = false;
    };
    using Partials = std::map<Key, Partial, KeyLess>;

    void expire(int64_t now_ns);
    void drop(Partials::iterator it);
    static size_t cost(const Partial &partial);

    Partials partials_;
    std::multimap<int64_t, Key> by_time_;  // first-fragment times, for timeouts and eviction
    size_t held_ = 0;
    FragmentCounts counts_;
};

}  // namespace capture::sip
