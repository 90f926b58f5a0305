// Helpers shared by the tests: paths into the repository and reading files.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "g729a/g729a.h"

namespace test_support {

using CodedFrame = std::array<unsigned char, G729A_FRAME_BYTES>;

// Whether doubles are the same to the bit (NaN payloads and the sign of zero
// included), one value or n of them.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(const double *a, const double *b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

inline std::string repo_path(const std::string &relative)
{
    return std::string(G729A_SOURCE_DIR) + "/" + relative;
}

inline std::string command_path() { return G729A_COMMAND; }

inline std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The whole 10-byte frames that follow a 44-byte header.
inline std::vector<CodedFrame> coded_frames(const std::string &path)
{
    std::vector<unsigned char> bytes = read_file(path);
    std::vector<CodedFrame> frames;
    for (size_t pos = 44; pos + 10 <= bytes.size(); pos += 10) {
        CodedFrame f;
        std::memcpy(f.data(), &bytes[pos], 10);
        frames.push_back(f);
    }
    return frames;
}

// The 16-bit samples of a canonical 44-byte-header PCM WAV file.
inline std::vector<int16_t> pcm_samples(const std::string &path)
{
    std::vector<unsigned char> bytes = read_file(path);
    std::vector<int16_t> samples;
    for (size_t pos = 44; pos + 2 <= bytes.size(); pos += 2)
        samples.push_back(static_cast<int16_t>(bytes[pos] | bytes[pos + 1] << 8));
    return samples;
}

// The four coded samples shipped with the repository, without extension.
inline const std::vector<std::string> &sample_names()
{
    static const std::vector<std::string> names = {
        "en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"};
    return names;
}

// Whether a frame's pitch parity fails, read from its bits here, apart from
// the decoder (P1 is bits 18 to 25, P0 bit 26): the six high bits of P1 and
// P0 hold an even number of ones.
inline bool parity_fails(const unsigned char *frame)
{
    const auto bit = [&](int n) { return (frame[n / 8] >> (7 - n % 8)) & 1; };
    int ones = bit(26);
    for (int n = 18; n < 24; n++)
        ones += bit(n);
    return ones % 2 == 0;
}

}  // namespace test_support
