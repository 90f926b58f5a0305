// The fixed inputs of the regression guard and the summary of their decode.
// Every input is the same bytes on every machine: the shipped samples, fixed
// patterns, and pseudo-random bytes from a generator written out here rather
// than the standard library's, whose distributions differ between libraries.
// The summary hashes the 16-bit output and the exact bit patterns of the
// doubles the decoder leaves behind each frame, so any change of arithmetic
// (another order of terms, a fused multiply-add, an optimiser's
// reassociation) shows up even where the 16-bit output hides it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// The original interface is one of the three the regression guard decodes through.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"
#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "support.h"

namespace regression {

using test_support::CodedFrame;

struct Input {
    std::vector<CodedFrame> frames;
    std::vector<int> bad_frame;  // the flag passed with each frame
};

// splitmix64: a fixed 64-bit generator, the same sequence everywhere.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : seed_(seed) {}
    uint64_t next() { return at(seed_, drawn_++); }

    // Draw i (from 0) of the sequence from seed, without the draws before it.
    static uint64_t at(uint64_t seed, uint64_t i)
    {
        uint64_t z = seed + (i + 1) * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

private:
    uint64_t seed_;
    uint64_t drawn_ = 0;
};

// An input's name as a test name: '-' becomes '_'.
inline std::string test_name(std::string input)
{
    for (char &c : input)
        if (c == '-')
            c = '_';
    return input;
}

// Packs the 11 fields (L0+L1 first, GA2+GB2 last) into a frame, each field's
// most significant bit first in the stream.
inline CodedFrame pack_frame(const int (&fields)[11])
{
    static const int widths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    CodedFrame frame{};
    int bit = 0;
    for (int k = 0; k < 11; k++)
        for (int j = widths[k] - 1; j >= 0; j--, bit++)
            if ((fields[k] >> j) & 1)
                frame[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    return frame;
}

inline Input good_frames(std::vector<CodedFrame> frames)
{
    Input in;
    in.bad_frame.assign(frames.size(), 0);
    in.frames = std::move(frames);
    return in;
}

inline std::vector<CodedFrame> random_frames(size_t count)
{
    SplitMix64 rng(0x6729a2c0ffee1234ull);
    std::vector<CodedFrame> frames(count);
    for (CodedFrame &f : frames) {
        uint64_t a = rng.next(), b = rng.next();
        for (int i = 0; i < 8; i++)
            f[i] = static_cast<unsigned char>(a >> (8 * i));
        f[8] = static_cast<unsigned char>(b);
        f[9] = static_cast<unsigned char>(b >> 8);
    }
    return frames;
}

// Frames that make the excitation grow without bound: the largest pitch gain
// (GA 0, GB 5 give 0.197901 + 1.158039) on the shortest lag, 19 1/3 in the
// first subframe (P1 0, with P0 1 so that the parity holds) and 19 1/3 again
// in the second (P2 0 under the first's lag), with the fixed-codebook
// correction 1.214512 + 0.724592 that the same index gives. The output grows
// by a factor of about 1.8 a frame, so after some 570 frames the energies
// of the gain control overflow. With the LSP index 20 the unfiltered
// subframe's energy overflows one subframe before the postfiltered one's: the
// gain becomes infinite, one infinity reaches the output, and the next
// subframe's inf/inf turns every later sample into NaN.
inline std::vector<CodedFrame> overflow_frames(size_t count)
{
    const int fields[11] = {20, 0, 0, 1, 0, 15, 5, 0, 0, 15, 5};
    return std::vector<CodedFrame>(count, pack_frame(fields));
}

inline const std::vector<std::string> &input_names()
{
    static const std::vector<std::string> names = {
        "en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers",
        "zeros",           "all-ff",          "random",          "random-lost-every-third",
        "overflow"};
    return names;
}

inline constexpr size_t RANDOM_FRAMES = 3000;
inline constexpr size_t OVERFLOW_FRAMES = 2000;

// The named input; false for a name that is not one of input_names().
inline bool make_input(const std::string &name, Input &in)
{
    for (const std::string &sample : test_support::sample_names())
        if (name == sample) {
            in = good_frames(
                test_support::coded_frames(test_support::repo_path("samples/" + sample + ".g729a.wav")));
            return !in.frames.empty();
        }
    if (name == "zeros") {
        in = good_frames(std::vector<CodedFrame>(200, CodedFrame{}));
    } else if (name == "all-ff") {
        CodedFrame ff;
        ff.fill(0xff);
        in = good_frames(std::vector<CodedFrame>(200, ff));
    } else if (name == "random") {
        in = good_frames(random_frames(RANDOM_FRAMES));
    } else if (name == "random-lost-every-third") {
        in = good_frames(random_frames(RANDOM_FRAMES));
        for (size_t i = 2; i < in.bad_frame.size(); i += 3)
            in.bad_frame[i] = 1;
    } else if (name == "overflow") {
        in = good_frames(overflow_frames(OVERFLOW_FRAMES));
    } else {
        return false;
    }
    return true;
}

// The summary of each input recorded when the decoder was known to be right,
// by the native build (the regression test holds every build to it; the
// WebAssembly build is held to its 16-bit output).
struct Recorded {
    const char *name;
    size_t frames;
    uint64_t pcm_hash;
    uint64_t samples_hash;
};

inline const Recorded RECORDED[] = {
    {"en-female-hello", 325, 0x238d188927240d78, 0xd74a5d8513c0341f},
    {"en-female-quiet", 447, 0xee02438bbfec480b, 0xa8c6f74d825558c7},
    {"en-male-weather", 477, 0x181910fbcdb43063, 0x4bd6f28c982c8db4},
    {"es-male-numbers", 504, 0x706dc4e0bcfd0295, 0x5c59e58e95d905eb},
    {"zeros", 200, 0x18e8a66dd8ab0a18, 0x717e385b20f40069},
    {"all-ff", 200, 0x241a4d594183b125, 0xdd549d1f8a184b97},
    {"random", 3000, 0x0d87866a4b527f9d, 0x3efd7aabeb4a9620},
    {"random-lost-every-third", 3000, 0x3db383efb0121e47, 0x74106b4d753d8403},
    {"overflow", 2000, 0x0574c491de99f6e1, 0x5354deae9fab0928},
};

// Test names and failure messages show the input's name.
inline void PrintTo(const Recorded &r, std::ostream *os) { *os << r.name; }

// 64-bit FNV-1a.
class Fnv1a64 {
public:
    void byte(unsigned char b)
    {
        hash_ ^= b;
        hash_ *= 0x100000001b3ull;
    }
    void u16(uint16_t v)
    {
        byte(static_cast<unsigned char>(v));
        byte(static_cast<unsigned char>(v >> 8));
    }
    void u64(uint64_t v)
    {
        for (int i = 0; i < 8; i++)
            byte(static_cast<unsigned char>(v >> (8 * i)));
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct Summary {
    uint64_t pcm_hash;      // the 16-bit output, little-endian bytes
    uint64_t samples_hash;  // decoded_samples() after each frame, IEEE bits
    size_t frames;
    size_t nan_samples;     // counts over decoded_samples() of every frame
    size_t infinite_samples;
    size_t saturated_pcm;   // 16-bit samples at 32767 or -32768
    size_t zero_pcm;
    size_t first_nan_frame;  // frames.size() when none
    size_t first_infinite_frame;
    std::vector<int16_t> pcm;
    std::vector<double> samples;  // decoded_samples() of every frame
};

// The three interfaces to the decoder, which must decode alike.
enum class Api { shared, cpp, c };

inline const char *api_name(Api api)
{
    return api == Api::shared ? "shared" : api == Api::cpp ? "cpp" : "c";
}

// One frame through the chosen interface: decoder_init / decode_frame on the
// program's shared decoder, a g729a::Decoder, or a g729a_decoder.
class ApiDecoder {
public:
    explicit ApiDecoder(Api api) : api_(api), c_(api == Api::c ? g729a_decoder_new() : nullptr)
    {
        if (api_ == Api::shared)
            decoder_init();
    }
    ~ApiDecoder() { g729a_decoder_free(c_); }
    ApiDecoder(const ApiDecoder &) = delete;
    ApiDecoder &operator=(const ApiDecoder &) = delete;

    unsigned decode(const unsigned char *frame, int16_t *out, int bad_frame)
    {
        switch (api_) {
        case Api::shared: return decode_frame(frame, out, bad_frame);
        case Api::cpp: return cpp_.decode(frame, out, bad_frame != 0);
        case Api::c: return g729a_decode(c_, frame, out, bad_frame);
        }
        return 0;
    }
    const double *samples() const
    {
        switch (api_) {
        case Api::shared: return decoded_samples();
        case Api::cpp: return cpp_.samples();
        case Api::c: return g729a_decoded_samples(c_);
        }
        return nullptr;
    }

private:
    Api api_;
    g729a::Decoder cpp_;
    g729a_decoder *c_;
};

// Decodes the input from a fresh start of the chosen interface's decoder.
inline Summary decode_input(const Input &in, Api api = Api::shared)
{
    Summary s{};
    s.frames = in.frames.size();
    s.first_nan_frame = s.first_infinite_frame = in.frames.size();
    Fnv1a64 pcm_hash, samples_hash;
    ApiDecoder decoder(api);
    int16_t out[80];
    for (size_t f = 0; f < in.frames.size(); f++) {
        decoder.decode(in.frames[f].data(), out, in.bad_frame[f]);
        for (int16_t v : out) {
            pcm_hash.u16(static_cast<uint16_t>(v));
            s.saturated_pcm += v == 32767 || v == -32768;
            s.zero_pcm += v == 0;
        }
        s.pcm.insert(s.pcm.end(), out, out + 80);
        const double *decoded = decoder.samples();
        s.samples.insert(s.samples.end(), decoded, decoded + 80);
        for (int i = 0; i < 80; i++) {
            uint64_t bits;
            if (std::isnan(decoded[i])) {
                // Every NaN alike: which NaN pattern arithmetic yields is not
                // fixed from one machine to the next.
                bits = 0x7ff8000000000000ull;
                s.nan_samples++;
                if (s.first_nan_frame == in.frames.size())
                    s.first_nan_frame = f;
            } else {
                std::memcpy(&bits, &decoded[i], sizeof bits);
                if (std::isinf(decoded[i])) {
                    s.infinite_samples++;
                    if (s.first_infinite_frame == in.frames.size())
                        s.first_infinite_frame = f;
                }
            }
            samples_hash.u64(bits);
        }
    }
    s.pcm_hash = pcm_hash.value();
    s.samples_hash = samples_hash.value();
    return s;
}

}  // namespace regression
