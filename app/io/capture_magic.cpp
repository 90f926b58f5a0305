// The magic numbers of pcap and pcapng files.
#include "io/capture_magic.h"

#include <cstdint>

#include "io/byte_order.h"

namespace capture {

bool has_capture_magic(const unsigned char *head, size_t head_len)
{
    if (head_len < CAPTURE_MAGIC_BYTES)
        return false;
    // The four magic numbers, as they appear in a file of either byte order:
    // microsecond pcap, nanosecond pcap, the modified pcap format libpcap also
    // reads, and the pcapng section header block (the same both ways).
    static const uint32_t magics[] = {0xA1B2C3D4, 0xA1B23C4D, 0xA1B2CD34, 0x0A0D0D0A};
    for (uint32_t magic : magics)
        if (be32(head) == magic || le32(head) == magic)
            return true;
    return false;
}

}  // namespace capture
