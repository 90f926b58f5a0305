// Whether a source's format chunk plainly declares audio that is not G.729,
// so that a PCM, µ-law, float or MPEG file is refused instead of decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// From the source's first bytes (at most WAV_SCAN_LIMIT of them): when the
// first "fmt " chunk of a "WAVE" form, before any "data" chunk, declares
// consistently a format that is not G.729, an English reason such as "the
// format chunk declares 16-bit PCM"; otherwise nothing. Declared consistently:
//   PCM (tag 1): 1 to 64 bits, at least one channel, a rate above 0, block
//     alignment = channels x ceil(bits / 8), byte rate = rate x alignment;
//   IEEE float (3): 32 or 64 bits, A-law (6) and µ-law (7): 8 bits, each with
//     the same channel, rate, alignment and byte-rate rules;
//   MS ADPCM (2), IMA ADPCM (0x11), GSM 6.10 (0x31), MPEG (0x50) and MPEG
//     layer 3 (0x55), whatever their other fields;
//   extensible (0xFFFE) with the PCM or IEEE-float sub-format, by their rules.
// Everything else, from the G.729 tags to vendor tags and inconsistent
// fields, is left to be decoded: recorders write odd headers over G.729 data.
std::optional<std::string> declared_non_g729_format(const unsigned char *head, size_t head_len);

// The format tag of the first "fmt " chunk of a "WAVE" form, before any
// "data" chunk, within the first WAV_SCAN_LIMIT bytes of head; nothing
// when there is none.
std::optional<uint16_t> format_tag_in_head(const unsigned char *head, size_t head_len);

// The bytes of an output's head that coded_frames_in_output_head needs.
constexpr size_t OUTPUT_HEAD_BYTES = 4096;

// The coded frames a WAV output holds, from its first bytes (head_len of
// them) and its size: the data chunk's size (or what the file holds past
// the chunk's start, when that is less) divided by the bytes a frame takes
// at the format chunk's rate and block alignment, a frame being 80 samples
// at 8000 Hz and the resampled length rounded to the nearest sample.
// Nothing when the head is no WAVE form with a format chunk (rate 8000 Hz or
// more, a block alignment) before its data chunk within the head.
std::optional<uint64_t> coded_frames_in_output_head(const unsigned char *head, size_t head_len,
                                                    uint64_t file_size);
