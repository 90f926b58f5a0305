// Decodes the frames of a coded WAV file with the installed decoder library
// and prints their number and the POSIX cksum (CRC and length) of the decoded
// samples as 16-bit little-endian bytes, in the form
//   frames 325
//   cksum 1234567890 52000
// so that the result can be compared with `cksum` over the samples that the
// g729a2pcm command writes for the same file.
#include <g729a/decoder.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// POSIX cksum: CRC-32 with polynomial 0x04C11DB7, most significant bit
// first, over the bytes and then over their count in as few bytes as it
// takes, least significant byte first; the result is complemented.
class Cksum {
public:
    void add(unsigned char byte)
    {
        crc_ ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc_ = (crc_ & 0x80000000u) ? (crc_ << 1) ^ 0x04C11DB7u : crc_ << 1;
    }
    void add_sample(int16_t sample)
    {
        uint16_t v = static_cast<uint16_t>(sample);
        add(static_cast<unsigned char>(v));
        add(static_cast<unsigned char>(v >> 8));
        length_ += 2;
    }
    uint32_t value() const
    {
        Cksum tail = *this;
        for (uint64_t n = length_; n != 0; n >>= 8)
            tail.add(static_cast<unsigned char>(n));
        return ~tail.crc_;
    }
    uint64_t length() const { return length_; }

private:
    uint32_t crc_ = 0;
    uint64_t length_ = 0;
};

static uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CODED.wav\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: not a RIFF WAVE file\n", argv[1]);
        return 1;
    }

    // The frames are the payload of the "data" chunk; one whose size is 0 or
    // more than the file holds runs to the end of the file.
    size_t begin = 0, end = 0;
    for (size_t pos = 12; pos + 8 <= file.size();) {
        uint32_t size = le32(&file[pos + 4]);
        if (std::memcmp(&file[pos], "data", 4) == 0) {
            begin = pos + 8;
            end = size != 0 && size <= file.size() - begin ? begin + size : file.size();
            break;
        }
        pos += 8 + static_cast<size_t>(size) + (size & 1);
    }
    if (begin == 0) {
        std::fprintf(stderr, "%s: no data chunk\n", argv[1]);
        return 1;
    }

    Cksum sum;
    size_t frames = 0;
    int16_t samples[80];
    decoder_init();
    for (size_t pos = begin; pos + 10 <= end; pos += 10, frames++) {
        decode_frame(&file[pos], samples, 0);
        for (int16_t s : samples)
            sum.add_sample(s);
    }
    std::printf("frames %zu\ncksum %u %llu\n", frames, static_cast<unsigned>(sum.value()),
                static_cast<unsigned long long>(sum.length()));
    return 0;
}
