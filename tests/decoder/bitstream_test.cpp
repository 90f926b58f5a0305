#include "bitstream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace {

using Frame = std::array<unsigned char, FRAME_BYTES>;

// Every named field of the record, read out as a number, so that a mismatch
// names the field.
struct NamedField {
    const char *name;
    int (*value)(const FrameFields &);
};

const NamedField kNamedFields[] = {
    {"lost", [](const FrameFields &f) { return int{f.lost}; }},
    {"parity_error", [](const FrameFields &f) { return int{f.parity_error}; }},
    {"lsp.predictor", [](const FrameFields &f) { return f.lsp.predictor; }},
    {"lsp.stage1", [](const FrameFields &f) { return f.lsp.stage1; }},
    {"lsp.stage2_low", [](const FrameFields &f) { return f.lsp.stage2_low; }},
    {"lsp.stage2_high", [](const FrameFields &f) { return f.lsp.stage2_high; }},
    {"subframe[0].lag_index", [](const FrameFields &f) { return f.subframe[0].lag_index; }},
    {"subframe[0].codebook_index",
     [](const FrameFields &f) { return f.subframe[0].codebook_index; }},
    {"subframe[0].signs", [](const FrameFields &f) { return f.subframe[0].signs; }},
    {"subframe[0].gain_index", [](const FrameFields &f) { return f.subframe[0].gain_index; }},
    {"subframe[1].lag_index", [](const FrameFields &f) { return f.subframe[1].lag_index; }},
    {"subframe[1].codebook_index",
     [](const FrameFields &f) { return f.subframe[1].codebook_index; }},
    {"subframe[1].signs", [](const FrameFields &f) { return f.subframe[1].signs; }},
    {"subframe[1].gain_index", [](const FrameFields &f) { return f.subframe[1].gain_index; }},
};

::testing::AssertionResult same_fields(const FrameFields &actual, const FrameFields &expected)
{
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool differ = false;
    for (const NamedField &field : kNamedFields) {
        if (field.value(actual) != field.value(expected)) {
            if (!differ)
                result = ::testing::AssertionFailure();
            differ = true;
            result << field.name << " " << field.value(actual) << " instead of "
                   << field.value(expected) << "; ";
        }
    }
    return result;
}

// The transmitted fields in order: the first stream bit (bit 0 is the most
// significant bit of byte 0) and width of each, and the named field it lands
// in. GA and GB make up the gain index, GA in its high 3 bits; P0 shows only
// through the parity check.
struct StreamField {
    const char *name;
    int first_bit;
    int width;
    int *(*slot)(FrameFields &);  // nullptr for P0
    int shift;                    // the field's place within its named field
};

const StreamField kStreamFields[] = {
    {"L0", 0, 1, [](FrameFields &f) { return &f.lsp.predictor; }, 0},
    {"L1", 1, 7, [](FrameFields &f) { return &f.lsp.stage1; }, 0},
    {"L2", 8, 5, [](FrameFields &f) { return &f.lsp.stage2_low; }, 0},
    {"L3", 13, 5, [](FrameFields &f) { return &f.lsp.stage2_high; }, 0},
    {"P1", 18, 8, [](FrameFields &f) { return &f.subframe[0].lag_index; }, 0},
    {"P0", 26, 1, nullptr, 0},
    {"C1", 27, 13, [](FrameFields &f) { return &f.subframe[0].codebook_index; }, 0},
    {"S1", 40, 4, [](FrameFields &f) { return &f.subframe[0].signs; }, 0},
    {"GA1", 44, 3, [](FrameFields &f) { return &f.subframe[0].gain_index; }, 4},
    {"GB1", 47, 4, [](FrameFields &f) { return &f.subframe[0].gain_index; }, 0},
    {"P2", 51, 5, [](FrameFields &f) { return &f.subframe[1].lag_index; }, 0},
    {"C2", 56, 13, [](FrameFields &f) { return &f.subframe[1].codebook_index; }, 0},
    {"S2", 69, 4, [](FrameFields &f) { return &f.subframe[1].signs; }, 0},
    {"GA2", 73, 3, [](FrameFields &f) { return &f.subframe[1].gain_index; }, 4},
    {"GB2", 76, 4, [](FrameFields &f) { return &f.subframe[1].gain_index; }, 0},
};

int stream_bit(const Frame &frame, int bit) { return (frame[bit / 8] >> (7 - bit % 8)) & 1; }

// P0 disagrees with P1 when it and the six high bits of P1 hold an even
// number of ones.
bool parity_disagrees(int p1, int p0)
{
    int ones = p0;
    for (int bit = 2; bit < 8; bit++)
        ones += (p1 >> bit) & 1;
    return ones % 2 == 0;
}

// Reads the transmitted fields one bit at a time, each most significant bit
// first, into the named record.
FrameFields read_in_stream_order(const Frame &frame)
{
    FrameFields f{};
    int p0 = 0;
    for (const StreamField &field : kStreamFields) {
        int value = 0;
        for (int j = 0; j < field.width; j++)
            value = (value << 1) | stream_bit(frame, field.first_bit + j);
        if (field.slot != nullptr)
            *field.slot(f) |= value << field.shift;
        else
            p0 = value;
    }
    f.parity_error = parity_disagrees(f.subframe[0].lag_index, p0);
    return f;
}

struct UnpackCase {
    const char *name;
    Frame frame;
    // {lost, parity_error, {L0, L1, L2, L3}, {{P1, C1, S1, G1}, {P2, C2, S2, G2}}}
    FrameFields fields;
};

// Unpacked one after another on purpose: each frame must come out the same
// whatever frame was unpacked before it.
TEST(UnpackFrame, WorkedExamplesInSequence)
{
    const UnpackCase cases[] = {
        // L2 = byte 1 bits 7..3 (00100) = 4, L3 = byte 1 bits 2..0 and byte 2
        // bits 7..6 (01101) = 13; C1 = byte 3 bits 4..0 (00111) then byte 4
        // (10001001) = 1929; C2 = byte 7 (11101111) then byte 8 bits 7..3
        // (00000) = 7648.
        {"01 23 45 67 89 AB CD EF 01 23",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23},
         {false, false, {0, 1, 4, 13}, {{21, 1929, 10, 94}, {13, 7648, 2, 35}}}},
        {"all FF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {false, false, {1, 127, 31, 31}, {{255, 8191, 15, 127}, {31, 8191, 15, 127}}}},
        // Even an all-zero frame fails the parity check.
        {"all zero", {}, {false, true, {0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {"byte 9 = 80", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
         {false, true, {0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 1, 0}}}},
        {"byte 0 = 80", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {false, true, {1, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}}},
        // P0 alone: no field holds it, the parity now holds.
        {"byte 3 = 20", {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0},
         {false, false, {0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {"all FF again", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {false, false, {1, 127, 31, 31}, {{255, 8191, 15, 127}, {31, 8191, 15, 127}}}},
        {"all zero after FF", {}, {false, true, {0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}}},
    };
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_fields(unpack_frame(c.frame.data()), c.fields));
    }
}

// Every one of the 80 bits lands in exactly one transmitted field, at the
// weight its place in that field gives it, in the named field that holds it.
TEST(UnpackFrame, EverySingleBitLandsInItsField)
{
    for (int bit = 0; bit < 80; bit++) {
        SCOPED_TRACE(::testing::Message() << "stream bit " << bit);
        Frame frame{};
        frame[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        FrameFields expected{};
        int holders = 0, p0 = 0;
        for (const StreamField &field : kStreamFields) {
            if (bit < field.first_bit || bit >= field.first_bit + field.width)
                continue;
            holders++;
            const int weight = 1 << (field.first_bit + field.width - 1 - bit);
            if (field.slot != nullptr)
                *field.slot(expected) = weight << field.shift;
            else
                p0 = weight;
        }
        ASSERT_EQ(holders, 1) << "the layout must cover each bit once";
        expected.parity_error = parity_disagrees(expected.subframe[0].lag_index, p0);
        EXPECT_TRUE(same_fields(unpack_frame(frame.data()), expected));
    }
}

// Random frames one after another: each matches a plain bit-by-bit reading
// of its own bytes.
TEST(UnpackFrame, RandomFramesMatchTheBitLayoutOneAfterAnother)
{
    std::mt19937 rng(729);
    int parity_errors = 0;
    for (int n = 0; n < 2000; n++) {
        Frame frame;
        for (unsigned char &b : frame)
            b = static_cast<unsigned char>(rng());
        const FrameFields expected = read_in_stream_order(frame);
        ASSERT_TRUE(same_fields(unpack_frame(frame.data()), expected)) << "frame " << n;
        parity_errors += expected.parity_error;
    }
    // Both outcomes of the parity check were compared.
    EXPECT_GT(parity_errors, 800);
    EXPECT_LT(parity_errors, 1200);
}

struct ParityCase {
    int p1;
    int p0;
    int error;
};

TEST(PitchParityError, Examples)
{
    const ParityCase cases[] = {
        {3, 1, 0},    // the two low bits of P1 do not count
        {4, 1, 1},
        {3, 0, 1},
        {0, 0, 1},    // no ones at all: even
        {0, 1, 0},
        {21, 1, 0},   // 000101xx holds two ones, P0 a third
        {255, 1, 0},  // six ones and P0
        {252, 0, 1},  // six ones
        {128, 0, 0},
    };
    for (const ParityCase &c : cases)
        EXPECT_EQ(pitch_parity_error(c.p1, c.p0), c.error) << "P1 " << c.p1 << " P0 " << c.p0;
}

// An error exactly when P0 and the six high bits of P1 hold an even number of
// ones, over every P1 and P0.
TEST(PitchParityError, FlagsAnEvenCountOfOnesOverAllValues)
{
    for (int p1 = 0; p1 < 256; p1++) {
        for (int p0 = 0; p0 < 2; p0++) {
            int ones = p0;
            for (int bit = 2; bit < 8; bit++)
                ones += (p1 >> bit) & 1;
            EXPECT_EQ(pitch_parity_error(p1, p0), ones % 2 == 0 ? 1 : 0)
                << "P1 " << p1 << " P0 " << p0;
        }
    }
}

}  // namespace
