// IP fragment reassembly within fixed bounds of size, memory and time.
#include "capture/sip/ip_fragments.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace capture::sip {

namespace {

// What a datagram under way costs besides its bytes: its map entries and
// ranges, counted so that many tiny fragments cannot hold unbounded memory.
constexpr size_t PARTIAL_OVERHEAD = 256;

}  // namespace

bool FragmentReassembler::KeyLess::operator()(const Key &a, const Key &b) const
{
    const int source = std::memcmp(&a.source, &b.source, sizeof a.source);
    if (source != 0)
        return source < 0;
    const int destination = std::memcmp(&a.destination, &b.destination, sizeof a.destination);
    if (destination != 0)
        return destination < 0;
    return std::tie(a.identification, a.protocol) < std::tie(b.identification, b.protocol);
}

size_t FragmentReassembler::cost(const Partial &partial)
{
    return PARTIAL_OVERHEAD + partial.bytes.size() + partial.covered.size() * sizeof(Range);
}

void FragmentReassembler::drop(Partials::iterator it)
{
    held_ -= cost(it->second);
    auto [begin, end] = by_time_.equal_range(it->second.first_time_ns);
    for (auto t = begin; t != end; ++t) {
        if (!KeyLess{}(t->second, it->first) && !KeyLess{}(it->first, t->second)) {
            by_time_.erase(t);
            break;
        }
    }
    partials_.erase(it);
}

void FragmentReassembler::expire(int64_t now_ns)
{
    while (!by_time_.empty() && by_time_.begin()->first <= now_ns - FRAGMENT_TIMEOUT_NS) {
        counts_.timed_out++;
        drop(partials_.find(by_time_.begin()->second));
    }
}

bool FragmentReassembler::add(const Fragment &fragment, int64_t time_ns,
                              std::vector<uint8_t> &datagram, uint8_t &protocol)
{
    expire(time_ns);
    const Key key{fragment.source, fragment.destination, fragment.identification,
                  fragment.protocol};
    auto it = partials_.find(key);
    if (fragment.offset > MAX_DATAGRAM_BYTES ||
        fragment.length > MAX_DATAGRAM_BYTES - fragment.offset) {
        counts_.too_large++;
        if (it != partials_.end())
            drop(it);
        return false;
    }
    const size_t end = fragment.offset + fragment.length;
    if (it == partials_.end()) {
        Partial fresh;
        fresh.first_time_ns = time_ns;
        it = partials_.emplace(key, std::move(fresh)).first;
        by_time_.emplace(time_ns, key);
        held_ += cost(it->second);
    }
    Partial &partial = it->second;
    const bool bad_end = !fragment.more && partial.total_known && partial.total != end;
    const bool past_end = partial.total_known && end > partial.total;
    const bool below_covered =
        !fragment.more && !partial.covered.empty() && partial.covered.back().end > end;
    if (bad_end || past_end || below_covered) {
        counts_.inconsistent++;
        drop(it);
        return false;
    }

    const size_t before = cost(partial);
    const size_t grown = std::max(partial.bytes.size(), end) - partial.bytes.size();
    // Older datagrams make room for this one; if it alone is too large for
    // the bound, it goes itself.
    while (held_ + grown + sizeof(Range) > MAX_FRAGMENT_BYTES_HELD && !by_time_.empty()) {
        auto oldest = partials_.find(by_time_.begin()->second);
        counts_.evicted++;
        const bool self = oldest == it;
        drop(oldest);
        if (self)
            return false;
    }
    if (partial.bytes.size() < end)
        partial.bytes.resize(end);
    if (fragment.length > 0)
        std::memcpy(partial.bytes.data() + fragment.offset, fragment.data, fragment.length);
    if (!fragment.more) {
        partial.total = end;
        partial.total_known = true;
    }
    // Merges [offset, end) into the covered ranges.
    if (fragment.length > 0) {
        Range range{fragment.offset, end};
        std::vector<Range> merged;
        merged.reserve(partial.covered.size() + 1);
        bool placed = false;
        for (const Range &r : partial.covered) {
            if (r.end < range.begin) {
                merged.push_back(r);
            } else if (range.end < r.begin) {
                if (!placed)
                    merged.push_back(range);
                placed = true;
                merged.push_back(r);
            } else {
                range.begin = std::min(range.begin, r.begin);
                range.end = std::max(range.end, r.end);
            }
        }
        if (!placed)
            merged.push_back(range);
        partial.covered.swap(merged);
    }
    held_ = held_ - before + cost(partial);

    const bool complete =
        partial.total_known &&
        (partial.total == 0 || (partial.covered.size() == 1 && partial.covered[0].begin == 0 &&
                                partial.covered[0].end == partial.total));
    if (!complete)
        return false;
    datagram.assign(partial.bytes.begin(),
                    partial.bytes.begin() + static_cast<std::ptrdiff_t>(partial.total));
    protocol = key.protocol;
    counts_.reassembled++;
    drop(it);
    return true;
}

}  // namespace capture::sip
