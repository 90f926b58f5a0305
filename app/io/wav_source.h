// Reading a coded WAV source: the tag check, the walk over its chunks to the
// frames, and the sizes of the PCM header written for it (by wav_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729a/decoder.hpp"

constexpr size_t WAV_HEADER_BYTES = 44;
// The chunk walk looks no further than this into the source.
constexpr size_t WAV_SCAN_LIMIT = 65536;
// Coded frames in a second, and the bytes of one frame's 16-bit samples.
constexpr double FRAMES_PER_SECOND = double(g729a::SAMPLE_RATE) / g729a::FRAME_SAMPLES;
constexpr size_t PCM_FRAME_BYTES = g729a::FRAME_SAMPLES * sizeof(int16_t);

// True when the source starts with the four bytes "RIFF".
bool has_riff_tag(const unsigned char *head, size_t head_len);

// True when bytes 8 to 11 are "WAVE", the form whose chunks are walked.
bool is_wave_form(const unsigned char *head, size_t head_len);

// The little-endian RIFF size at offset 4; bytes the source lacks count as 0.
uint32_t riff_size_of(const unsigned char *head, size_t head_len);

// Where the coded frames lie in the source.
struct FrameRegion {
    uint64_t offset;    // first byte of the first frame
    uint64_t length;    // bytes in the region, when length_known
    bool length_known;
    // The size the "data" chunk declares; 0 without a data chunk or when
    // it declares 0 ("to the end").
    uint64_t declared_length = 0;
};

// Finds the frames from the first bytes of the source (head, at most
// WAV_SCAN_LIMIT of them). file_size is the whole source's length when
// size_known. A "WAVE" form is walked chunk by chunk to its first "data"
// chunk; anything else has its frames from offset 44 to the end.
FrameRegion find_frame_region(const unsigned char *head, size_t head_len,
                              uint64_t file_size, bool size_known);

// Offset of a WAVE form's first chunk header.
constexpr size_t WAVE_FIRST_CHUNK = 12;
constexpr size_t CHUNK_HEADER_BYTES = 8;
// Whether the 8-byte chunk header is that of a "data" chunk, and the offset
// just past the chunk whose header lies at header_at (payload padded to an
// even length).
bool is_data_chunk_header(const unsigned char *header);
uint64_t chunk_end(uint64_t header_at, const unsigned char *header);

// Data length in bytes for a count of coded frames, saturated at 2^32 - 1.
uint32_t pcm_data_length(uint64_t frames);

// Data length derived from a RIFF size alone, for a source whose length is
// not known: 16 * (size - 36) (each coded byte after a 44-byte header gives
// 16 bytes of samples), saturated at 2^32 - 1; a size below 36 gives
// 2^32 - 1 as well, which a streaming reader takes as "read to the end".
uint32_t pcm_data_length_from_riff_size(uint32_t riff_size);

// The header itself is written by wav_writer.h (wav_header), which builds
// g729a2pcm's 44 bytes for a mono 8000 Hz 16-bit layout.
