// TCP connections carrying SIP, reassembled: each direction's segments put
// in sequence order (retransmitted bytes dropped, early ones held), then cut
// into whole messages, several in one segment or one over several. A
// connection is followed from its first segment that begins a SIP message;
// others cost nothing. Bounded: MAX_MESSAGE_BYTES a message and
// MAX_CONNECTION_BYTES_HELD held by a connection (both directions), beyond
// which the bytes held are given up and the direction waits for a segment
// that begins a message again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/packet.h"

namespace capture::sip {

constexpr size_t MAX_CONNECTION_BYTES_HELD = size_t{1} << 20;
// Connections followed at once; segments of further ones are counted.
constexpr size_t MAX_CONNECTIONS = 65536;

struct TcpSegment {
    Endpoint source;
    Endpoint destination;
    uint32_t sequence = 0;
    bool syn = false;
    bool fin = false;
    bool reset = false;
    const uint8_t *data = nullptr;
    size_t length = 0;
};

struct TcpCounts {
    uint64_t messages = 0;        // whole messages delivered
    uint64_t malformed = 0;       // messages with no sound framing, given up
    uint64_t bytes_given_up = 0;  // held bytes dropped at a bound or a hole
    uint64_t too_many_connections = 0;
};

// Receives each whole message with the capture time of the segment that
// completed it.
using MessageHandler = std::function<void(const Endpoint &source, const Endpoint &destination,
                                          const uint8_t *data, size_t length, int64_t time_ns)>;

class TcpReassembler {
public:
    explicit TcpReassembler(MessageHandler handler) : handler_(std::move(handler)) {}

    void add(const TcpSegment &segment, int64_t time_ns);

    const TcpCounts &counts() const { return counts_; }
    size_t connections() const { return connections_.size(); }

private:
    struct Direction {
        bool started = false;
        bool in_sync = false;   // the buffer begins at a message's start
        bool finished = false;  // its FIN was seen
        uint32_t next = 0;      // the sequence number expected next
        std::map<uint32_t, std::vector<uint8_t>>
            early;           // by offset from next at arrival, see hold()
        std::string buffer;  // in-order bytes not yet a whole message
    };
    struct Connection {
        Direction directions[2];
        size_t held = 0;  // early segments and buffers of both directions
    };
    struct Key {
        Endpoint low;
        Endpoint high;
    };
    struct KeyHash {
        size_t operator()(const Key &key) const;
    };
    struct KeyEqual {
        bool operator()(const Key &a, const Key &b) const
        {
            return a.low == b.low && a.high == b.high;
        }
    };

    void deliver(Connection &connection, Direction &direction, const TcpSegment &segment,
                 const uint8_t *data, size_t length, bool at_segment_start, int64_t time_ns);
    void cut_messages(Connection &connection, Direction &direction, const TcpSegment &segment,
                      int64_t time_ns);
    void give_up(Connection &connection, Direction &direction);

    MessageHandler handler_;
    std::unordered_map<Key, Connection, KeyHash, KeyEqual> connections_;
    TcpCounts counts_;
};

}  // namespace capture::sip
