// The magic numbers of pcap and pcapng files.
#include "capture_magic.h"

#include <cstdint>

namespace capture {

bool has_capture_magic(const unsigned char *head, size_t head_len)
{
    if (head_len < CAPTURE_MAGIC_BYTES)
        return false;
    // The four magic numbers, as they appear in a file of either byte order:
    // microsecond pcap, nanosecond pcap, the modified pcap format libpcap also
    // reads, and the pcapng section header block (the same both ways).
    static const uint32_t magics[] = {0xA1B2C3D4, 0xA1B23C4D, 0xA1B2CD34, 0x0A0D0D0A};
    const uint32_t big = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const uint32_t little = static_cast<uint32_t>(head[3]) << 24 | head[2] << 16 | head[1] << 8 | head[0];
    for (uint32_t magic : magics)
        if (big == magic || little == magic)
            return true;
    return false;
}

}  // namespace capture
