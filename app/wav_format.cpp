// A stand-in for the format check until the g729a2pcm safety work lands.
#include "wav_format.h"

#include <cstdint>
#include <cstring>

#include "wav_source.h"

namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The fields of a format chunk that the rules look at.
struct FormatFields {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t byte_rate;
    uint16_t block_align;
    uint16_t bits;
};

// The WAV rule for sample formats: channels, rate, block alignment and byte
// rate agree with each other.
bool consistent(const FormatFields &f)
{
    const uint64_t align = uint64_t{f.channels} * ((f.bits + 7u) / 8u);
    return f.channels >= 1 && f.rate > 0 && f.block_align == align &&
           uint64_t{f.byte_rate} == uint64_t{f.rate} * align;
}

std::string bits_of(uint16_t bits, const char *what) { return std::to_string(bits) + "-bit " + what; }

// The name of a consistently declared sample format, or nothing.
std::optional<std::string> sample_format(uint16_t tag, const FormatFields &f)
{
    if (!consistent(f))
        return std::nullopt;
    if (tag == 0x0001 && f.bits >= 1 && f.bits <= 64)
        return bits_of(f.bits, "PCM");
    if (tag == 0x0003 && (f.bits == 32 || f.bits == 64))
        return bits_of(f.bits, "IEEE float");
    if (tag == 0x0006 && f.bits == 8)
        return std::string("8-bit A-law");
    if (tag == 0x0007 && f.bits == 8)
        return std::string("8-bit µ-law");
    return std::nullopt;
}

// Compressed formats refused whatever their other fields say.
std::optional<std::string> compressed_format(uint16_t tag)
{
    switch (tag) {
    case 0x0002: return std::string("MS ADPCM");
    case 0x0011: return std::string("IMA ADPCM");
    case 0x0031: return std::string("GSM 6.10");
    case 0x0050: return std::string("MPEG audio");
    case 0x0055: return std::string("MPEG layer 3");
    default: return std::nullopt;
    }
}

// The sub-format of an extensible chunk: its first two bytes carry the tag
// when the rest is the standard media-subtype GUID tail.
std::optional<uint16_t> extensible_subtag(const unsigned char *fmt, uint32_t size)
{
    static const unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    if (size < 40 || le16(fmt + 16) < 22)
        return std::nullopt;
    const unsigned char *guid = fmt + 24;
    if (std::memcmp(guid + 2, GUID_TAIL, sizeof GUID_TAIL) != 0)
        return std::nullopt;
    return le16(guid);
}

std::optional<std::string> judge(const unsigned char *fmt, uint32_t size)
{
    if (size < 16)
        return std::nullopt;
    FormatFields f{le16(fmt), le16(fmt + 2), le32(fmt + 4), le32(fmt + 8), le16(fmt + 12), le16(fmt + 14)};
    if (auto name = compressed_format(f.tag))
        return name;
    if (f.tag == 0xFFFE) {
        std::optional<uint16_t> sub = extensible_subtag(fmt, size);
        if (sub && (*sub == 0x0001 || *sub == 0x0003))
            if (auto name = sample_format(*sub, f))
                return *name + " (extensible)";
        return std::nullopt;
    }
    return sample_format(f.tag, f);
}

}  // namespace

std::optional<std::string> declared_non_g729_format(const unsigned char *head, size_t head_len)
{
    if (head_len > WAV_SCAN_LIMIT)
        head_len = WAV_SCAN_LIMIT;
    if (head_len < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint64_t pos = 12;
    while (pos + 8 <= head_len) {
        const uint32_t size = le32(head + pos + 4);
        const uint64_t payload = pos + 8;
        if (std::memcmp(head + pos, "data", 4) == 0)
            return std::nullopt;
        if (std::memcmp(head + pos, "fmt ", 4) == 0) {
            const uint64_t available = head_len - payload;
            const uint32_t seen = size < available ? size : static_cast<uint32_t>(available);
            if (auto name = judge(head + payload, seen))
                return "the format chunk declares " + *name;
            return std::nullopt;
        }
        pos = payload + size + (size & 1);
    }
    return std::nullopt;
}
