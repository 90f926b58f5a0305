// What the C++ decoder makes of a stream, written to files for the Python
// tests to compare against, bit for bit:
//   python_reference regression NAME DIR   one of the regression inputs: its
//                                          frames and lost flags, then its decode
//   python_reference decode FRAMES LOST DIR   the given frames (10 bytes each) and
//                                          lost flags (one byte each, 0 or 1)
//   python_reference --list                the regression input names
// DIR receives frames.bin and lost.bin (regression only), pcm.bin (int16),
// samples.bin (the doubles before rounding) and flags.bin (a byte per
// frame), all in the machine's byte order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"
#include "regression_inputs.h"
#include "support.h"

namespace {

bool write_bytes(const std::string &path, const void *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Decodes frames with their lost flags on one g729a::Decoder and writes the
// 16-bit samples, the doubles and the flags of every frame into dir.
bool write_decode(const std::vector<unsigned char> &frames, const std::vector<unsigned char> &lost,
                  const std::string &dir)
{
    const size_t count = frames.size() / 10;
    if (frames.size() % 10 != 0 || lost.size() != count)
        return false;
    g729a::Decoder decoder;
    std::vector<int16_t> pcm(count * 80);
    std::vector<double> samples(count * 80);
    std::vector<unsigned char> flags(count);
    for (size_t f = 0; f < count; f++) {
        flags[f] = static_cast<unsigned char>(
            decoder.decode(&frames[10 * f], &pcm[80 * f], lost[f] != 0));
        std::memcpy(&samples[80 * f], decoder.samples(), 80 * sizeof(double));
    }
    return write_bytes(dir + "/pcm.bin", pcm.data(), pcm.size() * sizeof pcm[0]) &&
           write_bytes(dir + "/samples.bin", samples.data(), samples.size() * sizeof samples[0]) &&
           write_bytes(dir + "/flags.bin", flags.data(), flags.size());
}

// A regression input's frames and flags as the files the decode mode reads.
bool write_regression(const std::string &name, const std::string &dir)
{
    regression::Input input;
    if (!regression::make_input(name, input))
        return false;
    std::vector<unsigned char> frames, lost;
    for (size_t f = 0; f < input.frames.size(); f++) {
        frames.insert(frames.end(), input.frames[f].begin(), input.frames[f].end());
        lost.push_back(input.bad_frame[f] != 0);
    }
    return write_bytes(dir + "/frames.bin", frames.data(), frames.size()) &&
           write_bytes(dir + "/lost.bin", lost.data(), lost.size()) &&
           write_decode(frames, lost, dir);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--list" && argc == 2) {
        for (const std::string &name : regression::input_names())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (mode == "regression" && argc == 4)
        return write_regression(argv[2], argv[3]) ? 0 : 1;
    if (mode == "decode" && argc == 5) {
        using test_support::read_file;
        return write_decode(read_file(argv[2]), read_file(argv[3]), argv[4]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: python_reference regression NAME DIR | decode FRAMES LOST DIR | --list\n");
    return 2;
}
