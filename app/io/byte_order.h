// Big- and little-endian fields read from bytes, for the packet parser and
// the capture magic numbers.
#pragma once

#include <cstdint>

namespace capture {

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

}  // namespace capture
