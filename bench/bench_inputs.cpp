#include "bench_inputs.h"


#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

const std::vector<unsigned char> &sample_stream()
{
    static const std::vector<unsigned char> stream = [] {
        std::vector<unsigned char> all;
        for (const char *name :
             {"en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"}) {
            std::ifstream in(std::string(G729A_SOURCE_DIR) + "/samples/" + name + ".g729a.wav",
                             std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            if (bytes.size() > 44)
                all.insert(all.end(), bytes.begin() + 44,
                           bytes.begin() + 44 + (bytes.size() - 44) / 10 * 10);
        }
        if (all.empty()) {
            fprintf(stderr, "no samples under %s/samples\n", G729A_SOURCE_DIR);
            std::exit(1);
        }
        return all;
    }();
    return stream;
}

std::vector<unsigned char> random_stream(size_t frames, uint64_t seed)
{
    std::vector<unsigned char> bytes(frames * 10);
    uint64_t x = seed;
    for (unsigned char &b : bytes) {
        // splitmix64
        x += 0x9e3779b97f4a7c15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        b = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return bytes;
}
