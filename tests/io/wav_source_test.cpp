// Reading a coded source: the tag check, the RIFF size, the chunk walk to the
// frames, and the sizes of the PCM header written for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "io/wav_source.h"

namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

using test_support::put_tag;
using test_support::put_le32;

// A chunk whose size field says size_field and which is followed by
// payload_len bytes (a pad byte is not added: callers add it where wanted).
Bytes chunk(const char *id, uint32_t size_field, size_t payload_len, unsigned char fill = 0x5a)
{
    Bytes out;
    put_tag(out, id);
    put_le32(out, size_field);
    out.insert(out.end(), payload_len, fill);
    return out;
}

Bytes chunk(const char *id, size_t payload_len) { return chunk(id, static_cast<uint32_t>(payload_len), payload_len); }

Bytes riff_head(const char *form = "WAVE", uint32_t riff_size = 0)
{
    Bytes out;
    put_tag(out, "RIFF");
    put_le32(out, riff_size);
    put_tag(out, form);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        append(out, p);
    return out;
}

const Bytes FMT16 = chunk("fmt ", 16);
const Bytes PAD = Bytes(1, 0);

TEST(RiffTag, OnlyTheFourUpperCaseLettersAtTheStartPass)
{
    struct Case {
        const char *bytes;
        size_t len;
        bool expected;
    };
    const Case cases[] = {
        {"RIFF", 4, true},
        {"RIFF\x24\0\0\0WAVE", 12, true},
        {"RIFF", 3, false},  // the tag bytes lie beyond what was read
        {"RIFF", 0, false},
        {"riff", 4, false},
        {"RIFX", 4, false},
        {"RIFf", 4, false},
        {"Riff", 4, false},
        {" RIFF", 5, false},
    };
    for (const Case &c : cases) {
        const auto *head = reinterpret_cast<const unsigned char *>(c.bytes);
        EXPECT_EQ(has_riff_tag(head, c.len), c.expected) << '"' << c.bytes << "\" len " << c.len;
    }
}

TEST(RiffSize, LittleEndianWithMissingBytesTakenAsZero)
{
    const unsigned char head[] = {'R', 'I', 'F', 'F', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    struct Case {
        size_t len;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0},          {3, 0},          {4, 0},
        {5, 0x00000011}, {6, 0x00002211}, {7, 0x00332211},
        {8, 0x44332211}, {10, 0x44332211},
    };
    for (const Case &c : cases)
        EXPECT_EQ(riff_size_of(head, c.len), c.expected) << "len " << c.len;
}

struct RegionCase {
    const char *name;
    Bytes bytes;
    bool size_known;
    FrameRegion expected;  // length is compared only when known
};

// The region from the source's first bytes as the command reads them: at
// most the scan limit, with the whole length when it is known.
FrameRegion region_of(const RegionCase &c)
{
    size_t head_len = std::min(c.bytes.size(), WAV_SCAN_LIMIT);
    return find_frame_region(c.bytes.data(), head_len, c.bytes.size(), c.size_known);
}

void expect_regions(const std::vector<RegionCase> &cases)
{
    for (const RegionCase &c : cases) {
        FrameRegion r = region_of(c);
        EXPECT_EQ(r.offset, c.expected.offset) << c.name;
        EXPECT_EQ(r.length_known, c.expected.length_known) << c.name;
        if (c.expected.length_known) {
            EXPECT_EQ(r.length, c.expected.length) << c.name;
        }
    }
}

TEST(FrameRegion, DataChunkOfAWaveForm)
{
    const Bytes canonical = concat({riff_head(), FMT16, chunk("data", 30)});
    const Bytes padded_junk = concat({riff_head(), FMT16, chunk("junk", 3), PAD, chunk("data", 20)});
    const Bytes odd_data = concat({riff_head(), FMT16, chunk("data", 21), PAD, chunk("LIST", 26)});
    expect_regions({
        {"canonical 44-byte header", canonical, true, {44, 30, true}},
        {"18-byte fmt chunk and a fact chunk",
         concat({riff_head(), chunk("fmt ", 18), chunk("fact", 4), chunk("data", 20)}), true,
         {58, 20, true}},
        {"LIST chunk after the data",
         concat({riff_head(), FMT16, chunk("data", 30), chunk("LIST", 26)}), true, {44, 30, true}},
        {"odd chunk followed by its pad byte", padded_junk, true, {56, 20, true}},
        {"odd data size, then pad and LIST", odd_data, true, {44, 21, true}},
        {"first of two data chunks",
         concat({riff_head(), FMT16, chunk("data", 10), chunk("data", 20)}), true, {44, 10, true}},
    });
}

TEST(FrameRegion, DataSizeThatCannotBeTrustedRunsToTheEnd)
{
    expect_regions({
        {"data size 0", concat({riff_head(), FMT16, chunk("data", 0, 30)}), true, {44, 30, true}},
        {"data size 0, nothing after it", concat({riff_head(), FMT16, chunk("data", 0, 0)}), true,
         {44, 0, true}},
        {"data size larger than the file", concat({riff_head(), FMT16, chunk("data", 1000, 30)}),
         true, {44, 30, true}},
        {"data size 0xFFFFFFFF", concat({riff_head(), FMT16, chunk("data", 0xFFFFFFFF, 30)}), true,
         {44, 30, true}},
        {"data size larger than the file by one",
         concat({riff_head(), FMT16, chunk("data", 31, 30)}), true, {44, 30, true}},
        {"file ends right after the data header",
         concat({riff_head(), FMT16, chunk("data", 100, 0)}), true, {44, 0, true}},
    });
}

TEST(FrameRegion, WithoutAReachableDataChunkFramesStartAt44)
{
    const Bytes canonical = concat({riff_head(), FMT16, chunk("data", 30)});
    const Bytes not_wave = concat({riff_head("WAVX"), FMT16, chunk("data", 30)});
    const Bytes lower_wave = concat({riff_head("wave"), FMT16, chunk("data", 30)});
    const Bytes no_data = concat({riff_head(), FMT16, chunk("junk", 30)});
    const Bytes upper_data = concat({riff_head(), FMT16, chunk("DATA", 30)});
    const Bytes past_end = concat({riff_head(), FMT16, chunk("junk", 5000, 40), chunk("data", 20)});
    const Bytes all_ones = concat({riff_head(), FMT16, chunk("junk", 0xFFFFFFFF, 40), chunk("data", 20)});
    // A pad byte not skipped would find "data" one byte early.
    const Bytes no_pad = concat({riff_head(), FMT16, chunk("junk", 3), chunk("data", 20)});
    expect_regions({
        {"not WAVE", not_wave, true, {44, not_wave.size() - 44, true}},
        {"lower-case wave", lower_wave, true, {44, lower_wave.size() - 44, true}},
        {"no data chunk", no_data, true, {44, no_data.size() - 44, true}},
        {"DATA in upper case", upper_data, true, {44, upper_data.size() - 44, true}},
        {"chunk size past the end", past_end, true, {44, past_end.size() - 44, true}},
        {"chunk size 0xFFFFFFFF", all_ones, true, {44, all_ones.size() - 44, true}},
        {"odd chunk without its pad byte", no_pad, true, {44, no_pad.size() - 44, true}},
        {"8 bytes", Bytes(canonical.begin(), canonical.begin() + 8), true, {44, 0, true}},
        {"file ends inside the fmt chunk", Bytes(canonical.begin(), canonical.begin() + 30), true,
         {44, 0, true}},
        {"file ends inside the data header", Bytes(canonical.begin(), canonical.begin() + 40), true,
         {44, 0, true}},
    });
}

TEST(FrameRegion, TheWalkLooksOnlyAtTheFirst64KiB)
{
    // The data header's eight bytes end exactly at the limit, or two bytes
    // past it.
    const Bytes at_limit = concat({riff_head(), FMT16, chunk("junk", 65528 - 44), chunk("data", 40)});
    const Bytes past_limit = concat({riff_head(), FMT16, chunk("junk", 65530 - 44), chunk("data", 40)});
    const Bytes long_header = concat({riff_head(), FMT16, chunk("junk", 70000), chunk("data", 40)});
    expect_regions({
        {"data header ending at 64 KiB", at_limit, true, {65536, 40, true}},
        {"data header ending past 64 KiB", past_limit, true, {44, past_limit.size() - 44, true}},
        {"header longer than 64 KiB", long_header, true, {44, long_header.size() - 44, true}},
    });
}

TEST(FrameRegion, StreamOfUnknownLength)
{
    // A stream that filled the head: only a data size gives the length,
    // and it is taken as it is even though it runs past the head.
    Bytes long_data = concat({riff_head(), FMT16, chunk("data", 100000, 65536 - 44)});
    expect_regions({
        {"data size beyond the head", long_data, false, {44, 100000, true}},
        {"data size 0xFFFFFFFF", concat({riff_head(), FMT16, chunk("data", 0xFFFFFFFF, 65536 - 44)}),
         false, {44, 0xFFFFFFFF, true}},
        {"data size 0", concat({riff_head(), FMT16, chunk("data", 0, 65536 - 44)}), false,
         {44, 0, false}},
        {"not WAVE", concat({riff_head("WAVX"), FMT16, chunk("data", 30, 65536 - 44)}), false,
         {44, 0, false}},
        {"chunk size 0xFFFFFFFF", concat({riff_head(), FMT16, chunk("junk", 0xFFFFFFFF, 65536 - 36)}),
         false, {44, 0, false}},
        {"no data chunk within the head", concat({riff_head(), FMT16, chunk("junk", 65536 - 44)}),
         false, {44, 0, false}},
    });
}

TEST(PcmDataLength, SixteenBytesPerSampleFrameSaturatingAtTheLargest32BitValue)
{
    struct Case {
        uint64_t frames;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0},
        {1, 160},
        {325, 52000},
        {26843545, 4294967200u},  // the most frames whose length fits
        {26843546, 4294967295u},
        {uint64_t{1} << 32, 4294967295u},
        {uint64_t{1} << 59, 4294967295u},  // 160 times this wraps to 0 in 64 bits
        {UINT64_MAX, 4294967295u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pcm_data_length(c.frames), c.expected) << c.frames << " frames";
}

// A stream of unknown length: 16 bytes of samples per coded byte after a
// 44-byte header, in 64 bits, saturating instead of wrapping; a size too
// small for that header says nothing, and gives the largest length.
TEST(PcmDataLength, FromRiffSizeSaturatingWithoutWrapping)
{
    struct Case {
        uint32_t riff_size;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 4294967295u},
        {35, 4294967295u},
        {36, 0},
        {36 + 10, 160},
        {36 + 3250, 52000},
        {53687127, 858993456u},     // the largest size the 32-bit form gave right
        {53687128, 858993472u},     // that form wrapped here, to 12
        {268435491, 4294967280u},   // the largest length below the limit
        {268435492, 4294967295u},   // 16 * (size - 36) = 2^32 saturates
        {4294967295u, 4294967295u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pcm_data_length_from_riff_size(c.riff_size), c.expected) << "size " << c.riff_size;
}

}  // namespace
