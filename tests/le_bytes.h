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

// A RIFF chunk: tag, payload size, payload, and a pad byte after an odd payload.
inline std::vector<unsigned char> padded_chunk(const char *id,
                                               const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> out;
    put_tag(out, id);
    put_le32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        out.push_back(0);
    return out;
}

}  // namespace test_support
