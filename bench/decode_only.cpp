// Times decode_frame alone over every whole frame of a coded WAV file (after
// its 44-byte header), the file read into memory beforehand. Prints seconds.
#include <chrono>
#include <cstdio>
#include <vector>

// The original interface, timed as the programs that still use it call it.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: decode_only CODED.wav\n");
        return 1;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
    const size_t frames = bytes.size() > 44 ? (bytes.size() - 44) / 10 : 0;

    int16_t out[80];
    long checksum = 0;
    auto start = std::chrono::steady_clock::now();
    decoder_init();
    for (size_t n = 0; n < frames; n++) {
        decode_frame(&bytes[44 + 10 * n], out, 0);
        checksum += out[n % 80];
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    printf("%.6f %zu %ld\n", elapsed.count(), frames, checksum);
    return 0;
}
