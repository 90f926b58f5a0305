// The format chunk check: which declared formats are refused as plainly not
// G.729, with what reason, and which headers are left to be decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "io/wav_format.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::put_tag;
using test_support::put_le16;
using test_support::put_le32;

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes chunk(const char *id, const Bytes &payload, uint32_t size_field)
{
    Bytes out;
    put_tag(out, id);
    put_le32(out, size_field);
    append(out, payload);
    return out;
}

Bytes chunk(const char *id, const Bytes &payload)
{
    return chunk(id, payload, static_cast<uint32_t>(payload.size()));
}

// The fields of a format chunk, as a test writes them.
struct Fields {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t byte_rate;
    uint16_t align;
    uint16_t bits;
};

Bytes fmt_payload(const Fields &f)
{
    Bytes out;
    put_le16(out, f.tag);
    put_le16(out, f.channels);
    put_le32(out, f.rate);
    put_le32(out, f.byte_rate);
    put_le16(out, f.align);
    put_le16(out, f.bits);
    return out;
}

// The GUID tail that the extensible sub-formats share, after their tag.
const Bytes GUID_TAIL = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Bytes guid(uint16_t sub_format)
{
    Bytes out;
    put_le16(out, sub_format);
    append(out, GUID_TAIL);
    return out;
}

// An extensible format chunk (0xFFFE) with the given basic fields and GUID.
Bytes extensible_payload(Fields f, const Bytes &sub_format)
{
    f.tag = 0xFFFE;
    Bytes out = fmt_payload(f);
    put_le16(out, 22);      // extra bytes
    put_le16(out, f.bits);  // valid bits
    put_le32(out, 3);       // channel mask
    append(out, sub_format);
    return out;
}

// A WAVE form of the given chunks, followed by a few frames.
Bytes wave(std::initializer_list<Bytes> chunks)
{
    Bytes out;
    put_tag(out, "RIFF");
    put_le32(out, 0);
    put_tag(out, "WAVE");
    for (const Bytes &c : chunks)
        append(out, c);
    append(out, chunk("data", Bytes(30, 0x5a)));
    return out;
}

Bytes wave_with_fmt(const Bytes &payload) { return wave({chunk("fmt ", payload)}); }

struct Case {
    const char *name;
    Bytes source;
    std::optional<std::string> reason;  // nothing: left to be decoded
};

void expect_judgements(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        std::optional<std::string> got = declared_non_g729_format(c.source.data(), c.source.size());
        EXPECT_EQ(got.has_value(), c.reason.has_value()) << c.name << (got ? ": " + *got : "");
        if (got && c.reason) {
            EXPECT_EQ(*got, "the format chunk declares " + *c.reason) << c.name;
        }
    }
}

const std::optional<std::string> DECODED = std::nullopt;

TEST(DeclaredFormat, PcmOfAnyWidthThatFollowsTheWavRuleIsRefused)
{
    expect_judgements({
        {"16-bit mono, as g729a2pcm writes", wave_with_fmt(fmt_payload({1, 1, 8000, 16000, 2, 16})),
         "16-bit PCM"},
        {"8-bit stereo", wave_with_fmt(fmt_payload({1, 2, 22050, 44100, 2, 8})), "8-bit PCM"},
        {"24-bit stereo at 48 kHz", wave_with_fmt(fmt_payload({1, 2, 48000, 288000, 6, 24})), "24-bit PCM"},
        {"12-bit in two bytes", wave_with_fmt(fmt_payload({1, 1, 8000, 16000, 2, 12})), "12-bit PCM"},
        {"20-bit in three bytes", wave_with_fmt(fmt_payload({1, 1, 8000, 24000, 3, 20})), "20-bit PCM"},
        {"5-bit in one byte", wave_with_fmt(fmt_payload({1, 1, 8000, 8000, 1, 5})), "5-bit PCM"},
        {"1 bit", wave_with_fmt(fmt_payload({1, 1, 8000, 8000, 1, 1})), "1-bit PCM"},
        {"64 bits", wave_with_fmt(fmt_payload({1, 1, 8000, 64000, 8, 64})), "64-bit PCM"},
        {"18-byte chunk with its extra size",
         wave_with_fmt([] { Bytes p = fmt_payload({1, 1, 8000, 16000, 2, 16}); put_le16(p, 0); return p; }()),
         "16-bit PCM"},
        {"format chunk after a LIST chunk",
         wave({chunk("LIST", Bytes(12, 'i')), chunk("fmt ", fmt_payload({1, 1, 8000, 16000, 2, 16}))}),
         "16-bit PCM"},
    });
}

TEST(DeclaredFormat, PcmFieldsThatBreakTheWavRuleAreDecoded)
{
    expect_judgements({
        {"0 bits", wave_with_fmt(fmt_payload({1, 1, 8000, 0, 0, 0})), DECODED},
        {"65 bits", wave_with_fmt(fmt_payload({1, 1, 8000, 72000, 9, 65})), DECODED},
        {"no channels", wave_with_fmt(fmt_payload({1, 0, 8000, 0, 0, 16})), DECODED},
        {"rate 0", wave_with_fmt(fmt_payload({1, 1, 0, 0, 2, 16})), DECODED},
        {"alignment too small", wave_with_fmt(fmt_payload({1, 2, 8000, 16000, 2, 16})), DECODED},
        {"byte rate of another rate", wave_with_fmt(fmt_payload({1, 1, 8000, 1000, 2, 16})), DECODED},
        // 2^31 x 2 wraps to 0 in 32 bits; the byte rate is compared unwrapped.
        {"byte rate that only matches modulo 2^32",
         wave_with_fmt(fmt_payload({1, 1, 0x80000000u, 0, 2, 16})), DECODED},
        {"chunk of 14 bytes, without the bits",
         wave({chunk("fmt ", fmt_payload({1, 1, 8000, 16000, 2, 16}), 14)}), DECODED},
    });
}

TEST(DeclaredFormat, FloatALawAndMuLawByTheirWidths)
{
    expect_judgements({
        {"32-bit float", wave_with_fmt(fmt_payload({3, 1, 16000, 64000, 4, 32})), "32-bit IEEE float"},
        {"64-bit float stereo", wave_with_fmt(fmt_payload({3, 2, 8000, 128000, 16, 64})), "64-bit IEEE float"},
        {"16-bit float", wave_with_fmt(fmt_payload({3, 1, 8000, 16000, 2, 16})), DECODED},
        {"32-bit float, byte rate wrong", wave_with_fmt(fmt_payload({3, 1, 16000, 32000, 4, 32})), DECODED},
        {"A-law", wave_with_fmt(fmt_payload({6, 1, 8000, 8000, 1, 8})), "8-bit A-law"},
        {"\u00b5-law", wave_with_fmt(fmt_payload({7, 1, 8000, 8000, 1, 8})), "8-bit \u00b5-law"},
        {"\u00b5-law of 16 bits", wave_with_fmt(fmt_payload({7, 1, 8000, 16000, 2, 16})), DECODED},
        {"A-law, alignment wrong", wave_with_fmt(fmt_payload({6, 1, 8000, 8000, 2, 8})), DECODED},
    });
}

TEST(DeclaredFormat, CompressedFormatsAreRefusedWhateverTheirOtherFields)
{
    const Fields odd = {0, 0, 0, 12345, 0, 0};
    auto tagged = [&](uint16_t tag) {
        Fields f = odd;
        f.tag = tag;
        return wave_with_fmt(fmt_payload(f));
    };
    expect_judgements({
        {"MS ADPCM", tagged(0x0002), "MS ADPCM"},
        {"IMA ADPCM", tagged(0x0011), "IMA ADPCM"},
        {"GSM 6.10", tagged(0x0031), "GSM 6.10"},
        {"MPEG", tagged(0x0050), "MPEG"},
        {"MPEG layer 3", tagged(0x0055), "MPEG layer 3"},
        {"MPEG layer 3, a chunk of the tag alone", wave({chunk("fmt ", {0x55, 0x00})}), "MPEG layer 3"},
    });
}

TEST(DeclaredFormat, ExtensiblePcmAndFloatByTheirSubFormat)
{
    const Fields pcm24 = {0, 2, 48000, 288000, 6, 24};
    const Fields float32 = {0, 2, 48000, 384000, 8, 32};
    Bytes short_extensible = extensible_payload(pcm24, guid(1));
    short_extensible.resize(16);
    expect_judgements({
        {"PCM", wave_with_fmt(extensible_payload(pcm24, guid(1))), "24-bit PCM (extensible)"},
        {"float", wave_with_fmt(extensible_payload(float32, guid(3))), "32-bit IEEE float (extensible)"},
        {"PCM whose alignment is wrong",
         wave_with_fmt(extensible_payload({0, 2, 48000, 288000, 4, 24}, guid(1))), DECODED},
        {"float sub-format with 24 bits", wave_with_fmt(extensible_payload(pcm24, guid(3))), DECODED},
        {"\u00b5-law sub-format", wave_with_fmt(extensible_payload({0, 1, 8000, 8000, 1, 8}, guid(7))), DECODED},
        {"G.729 sub-format", wave_with_fmt(extensible_payload(pcm24, guid(0x0083))), DECODED},
        {"without its extension", wave_with_fmt(short_extensible), DECODED},
    });
}

TEST(DeclaredFormat, G729VendorAndMissingFormatsAreDecoded)
{
    Bytes no_fmt = wave({});
    Bytes not_wave = wave_with_fmt(fmt_payload({1, 1, 8000, 16000, 2, 16}));
    std::copy_n("WAVX", 4, not_wave.begin() + 8);
    Bytes fmt_after_data = wave({});
    append(fmt_after_data, chunk("fmt ", fmt_payload({1, 1, 8000, 16000, 2, 16})));
    Bytes cut_inside_fmt = wave_with_fmt(fmt_payload({1, 1, 8000, 16000, 2, 16}));
    cut_inside_fmt.resize(12 + 8 + 10);
    expect_judgements({
        {"G.729A, the shipped samples' tag", wave_with_fmt(fmt_payload({0x0083, 1, 8000, 1000, 10, 0})), DECODED},
        {"another G.729 tag", wave_with_fmt(fmt_payload({0x0133, 1, 8000, 1000, 10, 1})), DECODED},
        {"a vendor tag", wave_with_fmt(fmt_payload({0xA100, 1, 8000, 1000, 10, 16})), DECODED},
        {"tag 0", wave_with_fmt(fmt_payload({0, 1, 8000, 16000, 2, 16})), DECODED},
        {"no format chunk", no_fmt, DECODED},
        {"format chunk after the data", fmt_after_data, DECODED},
        {"not a WAVE form", not_wave, DECODED},
        {"source ends inside the format chunk", cut_inside_fmt, DECODED},
    });
}

}  // namespace
