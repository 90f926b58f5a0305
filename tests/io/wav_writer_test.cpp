// The WAV writers: the header of each format, the header corrected or left
// "unknown" at the end, sample bytes, and the 4 GiB limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "io/wav_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::le16;
using test_support::le32;

std::string tag(const Bytes &b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Everything written to a temporary stream.
Bytes contents(FILE *f)
{
    fflush(f);
    Bytes out;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// g729a2pcm's header, byte for byte: mono, 8000 Hz, 16 bits.
TEST(WavHeader, MonoEightKilohertzSixteenBitHeader)
{
    const Bytes expected = {
        'R', 'I', 'F', 'F', 0x44, 0xCB, 0x00, 0x00,  // 52036
        'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',
        16,  0,   0,   0,                             // format chunk length
        1,   0,                                       // PCM
        1,   0,                                       // mono
        0x40, 0x1F, 0, 0,                             // 8000 samples per second
        0x80, 0x3E, 0, 0,                             // 16000 bytes per second
        2,   0,   16,  0,                             // block alignment, bits per sample
        'd', 'a', 't', 'a', 0x20, 0xCB, 0x00, 0x00,  // 52000
    };
    EXPECT_EQ(wav_header({SampleFormat::S16, 1, 8000}, 52000), expected);
}

TEST(WavHeader, SizesSaturate)
{
    struct Case {
        uint64_t data_length;
        uint32_t riff_size;
        uint32_t data_size;
    };
    const Case cases[] = {
        {0, 36, 0},
        {4294967259u, 4294967295u, 4294967259u},  // exactly fits
        {4294967260u, 4294967295u, 4294967260u},
        {4294967295u, 4294967295u, 4294967295u},
        {uint64_t{1} << 40, 4294967295u, 4294967295u},
    };
    for (const Case &c : cases) {
        const Bytes h = wav_header({SampleFormat::S16, 1, 8000}, c.data_length);
        EXPECT_EQ(le32(h, 4), c.riff_size) << "data length " << c.data_length;
        EXPECT_EQ(le32(h, 40), c.data_size) << "data length " << c.data_length;
    }
}

TEST(WavHeader, FieldsOfEachFormat)
{
    struct Case {
        AudioLayout layout;
        uint16_t format_tag;
        uint32_t fmt_size;
        size_t header_bytes;
    };
    const Case cases[] = {
        {{SampleFormat::S16, 1, 8000}, 1, 16, 44},   {{SampleFormat::S16, 2, 16000}, 1, 16, 44},
        {{SampleFormat::F32, 1, 16000}, 3, 18, 58},  {{SampleFormat::F32, 2, 44100}, 3, 18, 58},
        {{SampleFormat::F64, 1, 48000}, 3, 18, 58},  {{SampleFormat::F64, 2, 8000}, 3, 18, 58},
    };
    const uint64_t frames = 1234;
    for (const Case &c : cases) {
        const unsigned width = static_cast<unsigned>(bytes_per_sample(c.layout.format));
        const uint32_t align = c.layout.channels * width;
        const Bytes h = wav_header(c.layout, frames * align);
        const std::string what = std::to_string(width * 8) + " bits, " + std::to_string(c.layout.channels) +
                                 " channels, " + std::to_string(c.layout.rate) + " Hz";
        ASSERT_EQ(h.size(), c.header_bytes) << what;
        EXPECT_EQ(wav_header_bytes(c.layout), c.header_bytes) << what;
        EXPECT_EQ(tag(h, 0), "RIFF") << what;
        EXPECT_EQ(le32(h, 4), c.header_bytes - 8 + frames * align) << what;
        EXPECT_EQ(tag(h, 8), "WAVE") << what;
        EXPECT_EQ(tag(h, 12), "fmt ") << what;
        EXPECT_EQ(le32(h, 16), c.fmt_size) << what;
        EXPECT_EQ(le16(h, 20), c.format_tag) << what;
        EXPECT_EQ(le16(h, 22), c.layout.channels) << what;
        EXPECT_EQ(le32(h, 24), c.layout.rate) << what;
        EXPECT_EQ(le32(h, 28), c.layout.rate * align) << what;
        EXPECT_EQ(le16(h, 32), align) << what;
        EXPECT_EQ(le16(h, 34), width * 8) << what;
        size_t data_at = 36;
        if (c.format_tag == 3) {
            EXPECT_EQ(le16(h, 36), 0) << what << ": no format extension";
            EXPECT_EQ(tag(h, 38), "fact") << what;
            EXPECT_EQ(le32(h, 42), 4u) << what;
            EXPECT_EQ(le32(h, 46), frames) << what << ": sample frames";
            data_at = 50;
        }
        EXPECT_EQ(tag(h, data_at), "data") << what;
        EXPECT_EQ(le32(h, data_at + 4), frames * align) << what;
    }
}

TEST(WavHeader, UnknownLengthSaysSoInEverySize)
{
    const Bytes h = wav_header({SampleFormat::F32, 2, 16000}, UINT64_MAX);
    EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h, 46), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h, 54), 0xFFFFFFFFu);
}

// What the writer leaves: a header matching the samples when it can rewind,
// "unknown" sizes when it cannot, no header for raw output.
TEST(SampleWriterTest, HeaderIsCorrectedWhereTheStreamCanBeRewound)
{
    const AudioLayout layout{SampleFormat::S16, 2, 16000};
    const std::vector<int16_t> samples = {1, -2, 300, -32768, 32767, 0};
    struct Case {
        const char *name;
        Container container;
        bool seekable;
        uint64_t announced;  // sample frames given to begin()
        bool claims_bytes;   // announced is a data size for begin_claiming()
        uint32_t data_size;  // in the final header
    };
    const Case cases[] = {
        {"rewound, length unknown at first", Container::WAV, true, UINT64_MAX, false, 12},
        {"rewound, fewer than announced", Container::WAV, true, 10, false, 12},
        {"rewound, as announced", Container::WAV, true, 3, false, 12},
        {"not rewound", Container::WAV, false, 3, false, 0xFFFFFFFF},
        {"raw", Container::RAW, true, 3, false, 0},
        {"claimed, rewound", Container::WAV, true, 1000, true, 12},
        {"claimed, not rewound", Container::WAV, false, 1000, true, 1000},
    };
    for (const Case &c : cases) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fputs("xyz", f);  // the writer starts wherever the stream is
        SampleWriter writer(f, layout, c.container, c.seekable);
        ASSERT_EQ(c.claims_bytes ? writer.begin_claiming(c.announced) : writer.begin(c.announced), SampleWriter::OK)
            << c.name;
        ASSERT_EQ(writer.write(samples.data(), 4), SampleWriter::OK) << c.name;
        ASSERT_EQ(writer.write(samples.data() + 4, 2), SampleWriter::OK) << c.name;
        ASSERT_EQ(writer.finish(), SampleWriter::OK) << c.name;
        fputs("end", f);  // and leaves it at the end of what it wrote
        const Bytes all = contents(f);
        fclose(f);

        const size_t header = c.container == Container::WAV ? 44 : 0;
        ASSERT_EQ(all.size(), 3 + header + 12 + 3) << c.name;
        if (c.container == Container::WAV) {
            const Bytes expected = wav_header(layout, c.data_size == 0xFFFFFFFF ? UINT64_MAX : c.data_size);
            EXPECT_EQ(Bytes(all.begin() + 3, all.begin() + 3 + header), expected) << c.name;
        }
        for (size_t i = 0; i < samples.size(); i++)
            EXPECT_EQ(static_cast<int16_t>(le16(all, 3 + header + 2 * i)), samples[i]) << c.name << " sample " << i;
        EXPECT_EQ(std::string(all.end() - 3, all.end()), "end") << c.name;
    }
}

TEST(SampleWriterTest, FloatSamplesAreExactOrRoundedOnce)
{
    const std::vector<double> values = {0.1, -1.0 / 3.0, 1.5, -2.75, 1e-300, 0.0};
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::F64}) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        SampleWriter writer(f, {format, 1, 8000}, Container::RAW, true);
        ASSERT_EQ(writer.begin(UINT64_MAX), SampleWriter::OK);
        ASSERT_EQ(writer.write(values.data(), values.size()), SampleWriter::OK);
        ASSERT_EQ(writer.finish(), SampleWriter::OK);
        const Bytes all = contents(f);
        fclose(f);
        const size_t width = bytes_per_sample(format);
        ASSERT_EQ(all.size(), width * values.size());
        for (size_t i = 0; i < values.size(); i++) {
            if (format == SampleFormat::F32) {
                float v;
                std::memcpy(&v, &all[4 * i], 4);
                EXPECT_EQ(v, static_cast<float>(values[i])) << i;
            } else {
                double v;
                std::memcpy(&v, &all[8 * i], 8);
                EXPECT_EQ(std::memcmp(&v, &values[i], 8), 0) << i;
            }
        }
    }
}

// float_sample's masked form against the plain one it stands for, bit for
// bit, over the values where a mask could go wrong: zeros of both signs,
// subnormals, the largest exponents, infinities and NaNs of every kind.
TEST(FloatSample, MaskedFormIsThePlainScalingWithNonFiniteAsZero)
{
    using limits = std::numeric_limits<double>;
    auto plain = [](double x) { return (std::isfinite(x) ? x : 0.0) / FULL_SCALE; };
    const std::vector<double> values = {0.0, -0.0, 1.0, -32768.0, 32767.5, 1e-310, -limits::denorm_min(),
        limits::min(), limits::max(), -limits::max(), std::ldexp(1.0, 1023), limits::infinity(),
        -limits::infinity(), limits::quiet_NaN(), -limits::quiet_NaN(), limits::signaling_NaN()};
    for (double x : values) {
        const double got = float_sample(x), want = plain(x);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x;
    }
}

// A WAV whose header must carry its sizes ends at the largest size they can
// describe; a stream whose header says "unknown", raw output and a writer
// told to saturate the sizes go on.
TEST(SampleWriterTest, RefusesToPassTheLargestDescribableSize)
{
    const AudioLayout layout{SampleFormat::F64, 2, 48000};
    const uint64_t max_frames = wav_max_data_bytes(layout) / 16;
    EXPECT_EQ(wav_max_data_bytes(layout), 0xFFFFFFFFull - 50 - (0xFFFFFFFFull - 50) % 16);

    using Limit = SampleWriter::Limit;
    struct Case {
        const char *name;
        Container container;
        bool seekable;
        Limit limit;
        uint64_t announced;
        SampleWriter::Status at_begin;
    };
    const Case cases[] = {
        {"announced one frame too many", Container::WAV, true, Limit::REFUSE, max_frames + 1,
         SampleWriter::TOO_LARGE},
        {"announced the most it can hold", Container::WAV, true, Limit::REFUSE, max_frames, SampleWriter::OK},
        {"not rewound", Container::WAV, false, Limit::REFUSE, max_frames + 1, SampleWriter::OK},
        {"raw", Container::RAW, true, Limit::REFUSE, max_frames + 1, SampleWriter::OK},
        {"saturating", Container::WAV, true, Limit::SATURATE, max_frames + 1, SampleWriter::OK},
    };
    for (const Case &c : cases) {
        FILE *null = fopen("/dev/null", "wb");
        ASSERT_NE(null, nullptr);
        SampleWriter writer(null, layout, c.container, c.seekable, c.limit);
        EXPECT_EQ(writer.begin(c.announced), c.at_begin) << c.name;
        fclose(null);
    }

    // Writing past the limit without an announced length: the block that
    // would cross it is refused and nothing of it is written.
    for (const Case &c : {cases[1], cases[2], cases[3], cases[4]}) {
        FILE *null = fopen("/dev/null", "wb");
        ASSERT_NE(null, nullptr);
        SampleWriter writer(null, layout, c.container, c.seekable, c.limit);
        ASSERT_EQ(writer.begin(UINT64_MAX), SampleWriter::OK) << c.name;
        const std::vector<double> block(2 * 1024 * 1024, 0.25);  // 16 MiB
        const uint64_t blocks_within = max_frames / (block.size() / 2);
        for (uint64_t i = 0; i < blocks_within; i++)
            ASSERT_EQ(writer.write(block.data(), block.size()), SampleWriter::OK) << c.name << " block " << i;
        const bool limited = c.container == Container::WAV && c.seekable && c.limit == Limit::REFUSE;
        EXPECT_EQ(writer.write(block.data(), block.size()), limited ? SampleWriter::TOO_LARGE : SampleWriter::OK)
            << c.name;
        EXPECT_EQ(writer.data_bytes(), (blocks_within + (limited ? 0 : 1)) * block.size() * 8) << c.name;
        fclose(null);
    }
}

TEST(SampleWriterTest, WriteFailureIsReported)
{
    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    SampleWriter writer(full, {SampleFormat::S16, 1, 8000}, Container::WAV, false);
    const std::vector<int16_t> samples(80000, 7);
    SampleWriter::Status status = writer.begin(UINT64_MAX);
    if (status == SampleWriter::OK)
        status = writer.write(samples.data(), samples.size());
    if (status == SampleWriter::OK)
        status = writer.finish();
    EXPECT_EQ(status, SampleWriter::WRITE_FAILED);
    fclose(full);
}

}  // namespace
