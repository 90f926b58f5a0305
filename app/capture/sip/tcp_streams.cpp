// TCP reassembly per connection and the cutting of its bytes into SIP messages.
#include "capture/sip/tcp_streams.h"

#include <cstring>

#include "capture/sip/sip_message.h"

namespace capture::sip {

namespace {

bool endpoint_less(const Endpoint &a, const Endpoint &b)
{
    const int address = std::memcmp(&a.address, &b.address, sizeof a.address);
    return address != 0 ? address < 0 : a.port < b.port;
}

// How far sequence number a lies after b, in modulo-2^32 order.
int32_t sequence_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

size_t TcpReassembler::KeyHash::operator()(const Key &key) const
{
    size_t h = 1469598103934665603ull;
    for (const Endpoint *e : {&key.low, &key.high}) {
        for (uint8_t byte : e->address.bytes)
            h = (h ^ byte) * 1099511628211ull;
        h = (h ^ e->port) * 1099511628211ull;
    }
    return h;
}

void TcpReassembler::give_up(Connection &connection, Direction &direction)
{
    size_t bytes = direction.buffer.size();
    for (const auto &[sequence, data] : direction.early)
        bytes += data.size();
    counts_.bytes_given_up += bytes;
    connection.held -= bytes;
    direction.buffer.clear();
    direction.early.clear();
    direction.in_sync = false;
}

void TcpReassembler::cut_messages(Connection &connection, Direction &direction,
                                  const TcpSegment &segment, int64_t time_ns)
{
    size_t used = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(direction.buffer.data());
    while (used < direction.buffer.size()) {
        // Empty lines between messages are keep-alives.
        if (bytes[used] == '\r' || bytes[used] == '\n') {
            used++;
            continue;
        }
        size_t length = 0;
        const Framing framing =
            frame_sip_message(bytes + used, direction.buffer.size() - used, length);
        if (framing == Framing::NeedMore)
            break;
        if (framing == Framing::Malformed || !starts_sip_message(bytes + used, length)) {
            counts_.malformed++;
            connection.held -= used;
            direction.buffer.erase(0, used);
            give_up(connection, direction);
            return;
        }
        counts_.messages++;
        handler_(segment.source, segment.destination, bytes + used, length, time_ns);
        used += length;
    }
    connection.held -= used;
    direction.buffer.erase(0, used);
}

void TcpReassembler::deliver(Connection &connection, Direction &direction,
                             const TcpSegment &segment, const uint8_t *data, size_t length,
                             bool at_segment_start, int64_t time_ns)
{
    direction.next += static_cast<uint32_t>(length);
    if (!direction.in_sync) {
        // After a hole, bytes count again from a segment that begins a message.
        if (!at_segment_start || !may_start_sip_message(data, length))
            return;
        direction.in_sync = true;
    }
    if (connection.held + length > MAX_CONNECTION_BYTES_HELD) {
        counts_.bytes_given_up += length;
        give_up(connection, direction);
        return;
    }
    direction.buffer.append(reinterpret_cast<const char *>(data), length);
    connection.held += length;
    cut_messages(connection, direction, segment, time_ns);
}

void TcpReassembler::add(const TcpSegment &segment, int64_t time_ns)
{
    const bool source_low = endpoint_less(segment.source, segment.destination);
    const Key key = source_low ? Key{segment.source, segment.destination}
                               : Key{segment.destination, segment.source};
    auto it = connections_.find(key);
    if (it == connections_.end()) {
        if (segment.reset || segment.length == 0 ||
            !may_start_sip_message(segment.data, segment.length))
            return;
        if (connections_.size() >= MAX_CONNECTIONS) {
            counts_.too_many_connections++;
            return;
        }
        it = connections_.emplace(key, Connection{}).first;
    }
    Connection &connection = it->second;
    if (segment.reset) {
        connections_.erase(it);
        return;
    }
    Direction &direction = connection.directions[source_low ? 0 : 1];
    const uint8_t *data = segment.data;
    size_t length = segment.length;
    uint32_t sequence = segment.sequence;
    if (segment.syn) {
        // A new connection on the same ports starts afresh.
        give_up(connection, direction);
        direction.started = true;
        direction.in_sync = true;
        direction.next = ++sequence;
    }
    if (segment.fin)
        direction.finished = true;
    if (length == 0) {
        if (connection.directions[0].finished && connection.directions[1].finished)
            connections_.erase(it);
        return;
    }
    if (!direction.started) {
        if (!may_start_sip_message(data, length))
            return;
        direction.started = true;
        direction.in_sync = true;
        direction.next = sequence;
    }

    int32_t ahead = sequence_after(sequence, direction.next);
    bool at_start = true;
    if (ahead < 0) {  // a retransmission, wholly or in part
        const size_t repeated = static_cast<size_t>(-static_cast<int64_t>(ahead));
        if (repeated >= length)
            return;
        data += repeated;
        length -= repeated;
        at_start = false;
        ahead = 0;
    }
    if (ahead > 0) {
        if (direction.early.count(sequence) != 0)
            return;
        if (connection.held + length > MAX_CONNECTION_BYTES_HELD) {
            // The hole will not be filled within the bound: skip it.
            give_up(connection, direction);
            direction.next = sequence;
        } else {
            direction.early.emplace(sequence, std::vector<uint8_t>(data, data + length));
            connection.held += length;
            return;
        }
    }
    deliver(connection, direction, segment, data, length, at_start, time_ns);
    // Early segments that now follow on.
    for (bool found = true; found;) {
        found = false;
        for (auto e = direction.early.begin(); e != direction.early.end(); ++e) {
            const int32_t early_ahead = sequence_after(e->first, direction.next);
            if (early_ahead > 0)
                continue;
            std::vector<uint8_t> bytes = std::move(e->second);
            direction.early.erase(e);
            connection.held -= bytes.size();
            const size_t repeated = static_cast<size_t>(-static_cast<int64_t>(early_ahead));
            if (repeated < bytes.size())
                deliver(connection, direction, segment, bytes.data() + repeated,
                        bytes.size() - repeated, repeated == 0, time_ns);
            found = true;
            break;
        }
    }
}

}  // namespace capture::sip
