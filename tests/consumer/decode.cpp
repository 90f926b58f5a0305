// A C++ program that uses the installed decoder library, as any other
// program would: it decodes the 10-byte frames on standard input to 16-bit
// little-endian samples on standard output with a g729a::Decoder, and
// decodes them again through the original interface (decode_frame), which
// must give the same samples and the same doubles before rounding.
// Exits with 1 on any failure.
// An old program that still uses the original interface, built without warnings.
#define G729A_NO_DEPRECATION_WARNINGS
#include <g729a/decoder.h>
#include <g729a/decoder.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

int main()
{
    std::ios::sync_with_stdio(false);
    const std::vector<unsigned char> frames((std::istreambuf_iterator<char>(std::cin)),
                                            std::istreambuf_iterator<char>());
    g729a::Decoder decoder;
    decoder_init();
    std::vector<char> pcm;
    for (size_t pos = 0; pos + g729a::FRAME_BYTES <= frames.size(); pos += g729a::FRAME_BYTES) {
        int16_t out[g729a::FRAME_SAMPLES], original[g729a::FRAME_SAMPLES];
        decoder.decode(&frames[pos], out);
        decode_frame(&frames[pos], original, 0);
        if (std::memcmp(out, original, sizeof out) != 0 ||
            std::memcmp(decoder.samples(), decoded_samples(), g729a::FRAME_SAMPLES * sizeof(double)) != 0) {
            std::fprintf(stderr, "decode: frame %zu differs between g729a::Decoder and "
                                 "decode_frame\n", pos / g729a::FRAME_BYTES);
            return 1;
        }
        for (int16_t sample : out) {
            pcm.push_back(static_cast<char>(static_cast<uint16_t>(sample) & 0xff));
            pcm.push_back(static_cast<char>(static_cast<uint16_t>(sample) >> 8));
        }
    }
    std::cout.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
}
