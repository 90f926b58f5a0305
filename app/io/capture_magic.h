// Telling a capture file by its first bytes, without libpcap, so that the
// commands' input dispatch can recognise one.
#pragma once

#include <cstddef>

namespace capture {

// Bytes of a file's head that has_capture_magic looks at.
constexpr size_t CAPTURE_MAGIC_BYTES = 4;

// True when a file starting with these bytes is a pcap file (microsecond,
// nanosecond or the modified format, in either byte order) or a pcapng file
// (a section header block).
bool has_capture_magic(const unsigned char *head, size_t head_len);

}  // namespace capture
