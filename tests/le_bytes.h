// Building byte strings for test files: RIFF tags and little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The little-endian 16-bit field at offset at of b.
inline uint16_t le16(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The little-endian 32-bit field at offset at of b.
inline uint32_t le32(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

// The parts one after another.
inline std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const std::vector<unsigned char> &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes of b from offset on.
inline std::vector<unsigned char> tail_from(const std::vector<unsigned char> &b, size_t offset)
{
    return std::vector<unsigned char>(b.begin() + static_cast<long>(offset), b.end());
}

// A RIFF chunk as written: tag, the size field given, payload, and no pad.
inline std::vector<unsigned char> chunk(const char *id, uint32_t size_field,
                                        const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> out;
    put_tag(out, id);
    put_le32(out, size_field);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A RIFF chunk whose size field is its payload's size, with no pad.
inline std::vector<unsigned char> chunk(const char *id, const std::vector<unsigned char> &payload)
{
    return chunk(id, static_cast<uint32_t>(payload.size()), payload);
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

// The 12 bytes that open a RIFF file: "RIFF", the size field given, the form.
inline std::vector<unsigned char> riff_head(uint32_t riff_size, const char *form = "WAVE")
{
    std::vector<unsigned char> out;
    put_tag(out, "RIFF");
    put_le32(out, riff_size);
    put_tag(out, form);
    return out;
}

// A WAVE file of these chunks, its RIFF size that of everything after it.
inline std::vector<unsigned char> riff(std::initializer_list<std::vector<unsigned char>> chunks)
{
    std::vector<unsigned char> body;
    put_tag(body, "WAVE");
    for (const std::vector<unsigned char> &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<unsigned char> out;
    put_tag(out, "RIFF");
    put_le32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A format chunk with the given tag, channels, rate and bits, and extension
// after them; alignment and byte rate follow the WAV rule for sample formats.
inline std::vector<unsigned char> fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                            const std::vector<unsigned char> &extension = {})
{
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    std::vector<unsigned char> p;
    put_le16(p, tag);
    put_le16(p, channels);
    put_le32(p, rate);
    put_le32(p, rate * align);
    put_le16(p, align);
    put_le16(p, bits);
    p.insert(p.end(), extension.begin(), extension.end());
    return padded_chunk("fmt ", p);
}

// The 16-byte format chunk of the shipped samples: G.729's tag, mono,
// 8000 Hz, 1000 bytes a second, 10-byte blocks.
inline std::vector<unsigned char> coded_fmt()
{
    std::vector<unsigned char> payload;
    put_le16(payload, 0x0083);
    put_le16(payload, 1);
    put_le32(payload, 8000);
    put_le32(payload, 1000);
    put_le16(payload, 10);
    put_le16(payload, 0);
    return chunk("fmt ", payload);
}

// A coded source laid out like the shipped samples, with the RIFF and data
// size fields given: 44 bytes, then frames.
inline std::vector<unsigned char> canonical_source(const std::vector<unsigned char> &frames, uint32_t riff_size,
                                                   uint32_t data_size)
{
    return concat({riff_head(riff_size), coded_fmt(), chunk("data", data_size, frames)});
}

// A coded source laid out like the shipped samples, its size fields true.
inline std::vector<unsigned char> canonical_source(const std::vector<unsigned char> &frames)
{
    uint32_t n = static_cast<uint32_t>(frames.size());
    return canonical_source(frames, 36 + n, n);
}

}  // namespace test_support
