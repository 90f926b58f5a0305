// Writing decoded audio: WAV headers for 16-bit PCM and IEEE float, and a
// writer that puts interleaved samples behind one (or writes them raw).
//
// The files written:
//   - 16-bit PCM (format tag 1): the canonical 44-byte header, a 16-byte
//     format chunk and the data chunk; mono at 8000 Hz this is byte for byte
//     the header g729a2pcm writes.
//   - 32- or 64-bit IEEE float (format tag 3): an 18-byte format chunk (no
//     extension), a "fact" chunk with the number of sample frames, then the
//     data chunk: 58 bytes of header.
//   - one or two channels, 8000 to 48000 samples a second, samples
//     little-endian and interleaved.
// Sizes are written as they will be once every sample is in; where the
// output cannot be rewound, as 0xFFFFFFFF ("unknown", a streaming reader then
// reads to the end). A header that must carry true sizes cannot describe more
// than 2^32 - 1 bytes after the RIFF size field, so such a file is refused
// past that rather than written with wrong sizes; g729a2pcm, whose contract
// is older, saturates them instead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/failure.h"

enum class SampleFormat { S16, F32, F64 };
enum class Container { WAV, RAW };

// The file name extension of an output in the container: ".wav" or ".raw".
inline const char *extension_of(Container container)
{
    return container == Container::RAW ? ".raw" : ".wav";
}

struct AudioLayout {
    SampleFormat format;
    unsigned channels;
    uint32_t rate;
};

// Full scale of the 16-bit samples, which float output maps to 1.0.
constexpr double FULL_SCALE = 32768.0;

// A float sample's value in the output: the decoder's double scaled to
// full scale 1.0 (over a power of two, so exact), or 0.0 for an infinite or
// NaN one.
//
// Inline, as float output converts every sample through it. The value is
// scaled whatever it is and then kept, or cleared to +0.0 when its exponent
// bits are all ones (an infinity or NaN), by a mask made with shifts and
// adds: no floating-point compare or branch (a vector compare could raise
// exceptions the scalar code does not, so the compiler keeps those scalar)
// and no 64-bit integer compare (SSE2 has none), so that a frame's loop of
// it runs in vectors.
inline double float_sample(double decoded)
{
    const double scaled = decoded / FULL_SCALE;
    uint64_t bits, scaled_bits;
    std::memcpy(&bits, &decoded, sizeof bits);
    std::memcpy(&scaled_bits, &scaled, sizeof scaled_bits);
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    const uint64_t nonfinite = (exponent + 1) >> 11;  // 1 for an exponent of 0x7FF, else 0
    scaled_bits &= nonfinite - 1;
    double sample;
    std::memcpy(&sample, &scaled_bits, sizeof sample);
    return sample;
}

size_t bytes_per_sample(SampleFormat format);
// Bytes of one sample frame (one sample of every channel).
size_t block_bytes(const AudioLayout &layout);
// The header's length: 44 for PCM, 58 for float.
size_t wav_header_bytes(const AudioLayout &layout);

// The header for data_bytes bytes of samples. The RIFF and data sizes (and
// the fact chunk's count) saturate at 0xFFFFFFFF, so UINT64_MAX gives the
// header of a stream of unknown length.
std::vector<unsigned char> wav_header(const AudioLayout &layout, uint64_t data_bytes);

// The most sample bytes a WAV header can describe truly: its RIFF size,
// everything after the first 8 bytes, stays within 32 bits.
uint64_t wav_max_data_bytes(const AudioLayout &layout);

// Writes interleaved samples to a stream, behind a WAV header or raw.
class SampleWriter {
public:
    enum Status { OK, WRITE_FAILED, TOO_LARGE };
    // What a WAV whose header must carry true sizes does at the most they
    // can describe: fail with TOO_LARGE, or go on with saturated sizes.
    enum class Limit { REFUSE, SATURATE };

    // seekable: the stream can be rewound to where it is now, to correct
    // the header at the end.
    SampleWriter(FILE *out, const AudioLayout &layout, Container container, bool seekable,
                 Limit limit = Limit::REFUSE);

    // Writes the header for sample_frames sample frames (when known, else
    // pass UINT64_MAX). A WAV whose true sizes would pass the limit is
    // refused here, before anything is written.
    Status begin(uint64_t sample_frames);
    // Writes a header that claims data_bytes bytes of samples (saturated),
    // corrected at the end where the stream can be rewound.
    Status begin_claiming(uint64_t data_bytes);
    // 16-bit samples, for S16.
    Status write(const int16_t *samples, size_t count);
    // Float samples, for F32 (each rounded once to single precision) and F64.
    Status write(const double *samples, size_t count);
    // Corrects the header where it can be rewound and flushes the stream.
    Status finish();

    uint64_t data_bytes() const { return data_bytes_; }
    // What the last call that did not return OK failed at (the path is left
    // empty: the writer knows its stream only).
    const Failure &failure() const { return failure_; }

private:
    Status put(const unsigned char *bytes, size_t length);
    Status write_failed(int error_number);
    Status too_large();
    bool limited() const
    {
        return container_ == Container::WAV && seekable_ && limit_ == Limit::REFUSE;
    }

    FILE *out_;
    AudioLayout layout_;
    Container container_;
    bool seekable_;
    Limit limit_;
    off_t start_ = 0;             // where the header begins
    uint64_t header_claims_ = 0;  // the data size in the header written first
    uint64_t data_bytes_ = 0;
    // A block of samples in file order, where the machine's differs.
    std::vector<unsigned char> bytes_;
    std::vector<float> singles_;  // a block of f32 samples
    Failure failure_;
};
