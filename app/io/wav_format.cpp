#include "io/wav_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "io/byte_order.h"
#include "io/wav_source.h"

namespace {

// The format tags whose kind is plain from the tag alone, with their names.
struct NamedTag {
    uint16_t tag;
    const char *name;
};
const NamedTag TAGS_ALONE[] = {
    {0x0002, "MS ADPCM"}, {0x0011, "IMA ADPCM"}, {0x0031, "GSM 6.10"},
    {0x0050, "MPEG"},     {0x0055, "MPEG layer 3"},
};

constexpr uint16_t TAG_PCM = 0x0001;
constexpr uint16_t TAG_FLOAT = 0x0003;
constexpr uint16_t TAG_ALAW = 0x0006;
constexpr uint16_t TAG_MULAW = 0x0007;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;

// The bytes of a format chunk up to the bits per sample, and with the
// extensible fields up to the end of the sub-format GUID.
constexpr size_t BASIC_FORMAT_BYTES = 16;
constexpr size_t EXTENSIBLE_FORMAT_BYTES = 40;
constexpr size_t SUBFORMAT_OFFSET = 24;

// The sub-format GUIDs of extensible PCM and IEEE float, as stored.
const unsigned char GUID_PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const unsigned char GUID_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The fields of a basic format chunk.
struct BasicFormat {
    uint16_t tag;
    uint16_t channels;
    uint32_t sample_rate;
    uint32_t byte_rate;
    uint16_t block_align;
    uint16_t bits;
};

BasicFormat read_basic_format(const unsigned char *fmt)
{
    return BasicFormat{le16(fmt),     le16(fmt + 2),  le32(fmt + 4),
                       le32(fmt + 8), le16(fmt + 12), le16(fmt + 14)};
}

// The WAV rule for sample formats: whole bytes per sample in each channel,
// and a byte rate that follows from the rate and the alignment.
bool sizes_consistent(const BasicFormat &f)
{
    if (f.channels < 1 || f.sample_rate == 0)
        return false;
    const uint64_t align = uint64_t{f.channels} * ((f.bits + 7u) / 8u);
    return f.block_align == align && f.byte_rate == uint64_t{f.sample_rate} * align;
}

bool pcm_consistent(const BasicFormat &f)
{
    return f.bits >= 1 && f.bits <= 64 && sizes_consistent(f);
}

bool float_consistent(const BasicFormat &f)
{
    return (f.bits == 32 || f.bits == 64) && sizes_consistent(f);
}

std::string declares(const std::string &what) { return "the format chunk declares " + what; }

std::string with_bits(const BasicFormat &f, const char *name)
{
    return std::to_string(f.bits) + "-bit " + name;
}

// Judges one format chunk: declared_size is its size field, available the
// bytes of it that the head holds.
std::optional<std::string> judge_format_chunk(const unsigned char *fmt, uint32_t declared_size,
                                              size_t available)
{
    if (declared_size < 2 || available < 2)
        return std::nullopt;
    const uint16_t tag = le16(fmt);
    for (const NamedTag &t : TAGS_ALONE)
        if (t.tag == tag)
            return declares(t.name);
    if (declared_size < BASIC_FORMAT_BYTES || available < BASIC_FORMAT_BYTES)
        return std::nullopt;
    const BasicFormat f = read_basic_format(fmt);
    switch (tag) {
    case TAG_PCM:
        if (pcm_consistent(f))
            return declares(with_bits(f, "PCM"));
        break;
    case TAG_FLOAT:
        if (float_consistent(f))
            return declares(with_bits(f, "IEEE float"));
        break;
    case TAG_ALAW:
        if (f.bits == 8 && sizes_consistent(f))
            return declares("8-bit A-law");
        break;
    case TAG_MULAW:
        if (f.bits == 8 && sizes_consistent(f))
            return declares("8-bit \u00b5-law");
        break;
    case TAG_EXTENSIBLE:
        if (declared_size < EXTENSIBLE_FORMAT_BYTES || available < EXTENSIBLE_FORMAT_BYTES)
            break;
        if (std::memcmp(fmt + SUBFORMAT_OFFSET, GUID_PCM, 16) == 0 && pcm_consistent(f))
            return declares(with_bits(f, "PCM") + " (extensible)");
        if (std::memcmp(fmt + SUBFORMAT_OFFSET, GUID_FLOAT, 16) == 0 && float_consistent(f))
            return declares(with_bits(f, "IEEE float") + " (extensible)");
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The first "fmt " chunk of a "WAVE" form within head, before any "data"
// chunk: its payload, its declared size and the bytes of it within head.
struct FormatChunk {
    const unsigned char *payload;
    uint32_t size;
    size_t available;
};

std::optional<FormatChunk> first_format_chunk(const unsigned char *head, size_t head_len)
{
    if (head_len > WAV_SCAN_LIMIT)
        head_len = WAV_SCAN_LIMIT;
    if (head_len < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // The same walk as the one to the frames, stopping at the first format
    // chunk or at the data.
    uint64_t pos = 12;
    while (pos + 8 <= head_len) {
        const uint32_t size = le32(head + pos + 4);
        const uint64_t payload = pos + 8;
        if (std::memcmp(head + pos, "data", 4) == 0)
            break;
        if (std::memcmp(head + pos, "fmt ", 4) == 0)
            return FormatChunk{head + payload, size, static_cast<size_t>(head_len - payload)};
        pos = payload + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> declared_non_g729_format(const unsigned char *head, size_t head_len)
{
    const std::optional<FormatChunk> fmt = first_format_chunk(head, head_len);
    if (!fmt)
        return std::nullopt;
    return judge_format_chunk(fmt->payload, fmt->size, fmt->available);
}

std::optional<uint16_t> format_tag_in_head(const unsigned char *head, size_t head_len)
{
    const std::optional<FormatChunk> fmt = first_format_chunk(head, head_len);
    if (!fmt || fmt->size < 2 || fmt->available < 2)
        return std::nullopt;
    return le16(fmt->payload);
}

std::optional<uint64_t> coded_frames_in_output_head(const unsigned char *head, size_t head_len,
                                                    uint64_t file_size)
{
    constexpr uint32_t CODED_RATE = g729a::SAMPLE_RATE;
    constexpr uint32_t CODED_FRAMES_PER_SECOND = g729a::SAMPLE_RATE / g729a::FRAME_SAMPLES;
    if (head_len < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint32_t rate = 0;
    uint16_t block_align = 0;
    for (size_t at = 12; at + 8 <= head_len;) {
        const uint32_t size = le32(head + at + 4);
        const size_t body = at + 8;
        if (std::memcmp(head + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= head_len) {
            rate = le32(head + body + 4);
            block_align = le16(head + body + 12);
        } else if (std::memcmp(head + at, "data", 4) == 0) {
            if (rate < CODED_RATE || block_align == 0 || file_size < body)
                return std::nullopt;
            const uint64_t data = std::min<uint64_t>(size, file_size - body);
            const uint64_t sample_frames = data / block_align;
            return (sample_frames * CODED_FRAMES_PER_SECOND + rate / 2) / rate;
        }
        if (size > head_len - body)
            return std::nullopt;
        at = body + size + (size & 1);
    }
    return std::nullopt;
}
