// Building byte strings for test files: RIFF tags and little-endian fields.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

inline void put_tag(std::vector<unsigned char> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

inline void put_le16(std::vector<unsigned char> &out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

inline void put_le32(std::vector<unsigned char> &out, uint32_t v)
{
    put_le16(out, static_cast<uint16_t>(v));
    put_le16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace test_support
