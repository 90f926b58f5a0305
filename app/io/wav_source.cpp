#include "io/wav_source.h"

#include <cstring>

#include "io/byte_order.h"

bool has_riff_tag(const unsigned char *head, size_t head_len)
{
    return head_len >= 4 && std::memcmp(head, "RIFF", 4) == 0;
}

bool is_wave_form(const unsigned char *head, size_t head_len)
{
    return head_len >= WAVE_FIRST_CHUNK && std::memcmp(head + 8, "WAVE", 4) == 0;
}

uint32_t riff_size_of(const unsigned char *head, size_t head_len)
{
    unsigned char size[4] = {0, 0, 0, 0};
    for (size_t i = 4; i < 8 && i < head_len; i++)
        size[i - 4] = head[i];
    return le32(size);
}

// The frames from offset 44 to the end of the source.
static FrameRegion fixed_header_region(uint64_t file_size, bool size_known)
{
    FrameRegion region{WAV_HEADER_BYTES, 0, size_known};
    if (size_known && file_size > WAV_HEADER_BYTES)
        region.length = file_size - WAV_HEADER_BYTES;
    return region;
}

FrameRegion find_frame_region(const unsigned char *head, size_t head_len,
                              uint64_t file_size, bool size_known)
{
    if (head_len > WAV_SCAN_LIMIT)
        head_len = WAV_SCAN_LIMIT;
    if (!is_wave_form(head, head_len))
        return fixed_header_region(file_size, size_known);

    uint64_t pos = WAVE_FIRST_CHUNK;
    while (pos + 8 <= head_len) {
        uint32_t size = le32(head + pos + 4);
        uint64_t payload = pos + 8;
        if (is_data_chunk_header(head + pos)) {
            const uint64_t available = file_size > payload ? file_size - payload : 0;
            if (size != 0 && !(size_known && size > available))
                return FrameRegion{payload, size, true, size};
            // The frames run to the end of the source.
            return FrameRegion{payload, available, size_known, size};
        }
        pos = chunk_end(pos, head + pos);
        if (size_known && pos > file_size)
            break;
    }
    return fixed_header_region(file_size, size_known);
}

bool is_data_chunk_header(const unsigned char *header)
{
    return std::memcmp(header, "data", 4) == 0;
}

uint64_t chunk_end(uint64_t header_at, const unsigned char *header)
{
    const uint32_t size = le32(header + 4);
    return header_at + 8 + size + (size & 1);
}

uint32_t pcm_data_length(uint64_t frames)
{
    const uint64_t bytes_limit = UINT32_MAX;
    if (frames > bytes_limit / PCM_FRAME_BYTES)
        return UINT32_MAX;
    return static_cast<uint32_t>(frames * PCM_FRAME_BYTES);
}

uint32_t pcm_data_length_from_riff_size(uint32_t riff_size)
{
    if (riff_size < WAV_HEADER_BYTES - 8)
        return UINT32_MAX;
    const uint64_t length = 16 * (uint64_t{riff_size} - (WAV_HEADER_BYTES - 8));
    return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}
