#include "bitstream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace {

using Frame = std::array<unsigned char, 10>;
using Fields = std::array<int32_t, 11>;  // FrameParams indices 1 to 11

// Widths and first stream bits of the fields, L0+L1 first; bit 0 is the most
// significant bit of byte 0.
constexpr int kWidth[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int kFirstBit[11] = {0, 8, 18, 26, 27, 40, 44, 51, 56, 69, 73};

// Unpacks into a record with guard values on both sides and garbage in the
// fields, so that a field that is not cleared, or a write outside indices 1
// to 11, shows up.
Fields unpack(const Frame &frame)
{
    int32_t record[13];
    for (int32_t &v : record)
        v = -1;
    unpack_frame(frame.data(), record + 1);
    EXPECT_EQ(record[0], -1) << "wrote in front of index 1";
    EXPECT_EQ(record[12], -1) << "wrote past index 11";
    Fields fields;
    for (int k = 0; k < 11; k++)
        fields[k] = record[k + 1];
    return fields;
}

// Reads the fields one bit at a time in transmission order, each most
// significant bit first.
Fields read_in_stream_order(const Frame &frame)
{
    Fields fields{};
    int bit = 0;
    for (int k = 0; k < 11; k++) {
        for (int j = 0; j < kWidth[k]; j++, bit++)
            fields[k] = (fields[k] << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return fields;
}

struct UnpackCase {
    const char *name;
    Frame frame;
    Fields fields;  // as unpacked, P0 at index 4
    int parity_error;
};

// Decoded one after another on purpose: each frame must come out the same
// whatever frame was unpacked before it.
TEST(UnpackFrame, WorkedExamplesInSequence)
{
    const UnpackCase cases[] = {
        // C1 = byte 3 bits 4..0 (00111) then byte 4 (10001001) = 1929;
        // C2 = byte 7 (11101111) then byte 8 bits 7..3 (00000) = 7648.
        {"01 23 45 67 89 AB CD EF 01 23",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23},
         {1, 141, 21, 1, 1929, 10, 94, 13, 7648, 2, 35},
         0},
        {"all FF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127}, 0},
        // Even an all-zero frame fails the parity check.
        {"all zero", {}, {}, 1},
        {"byte 9 = 80", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1},
        {"byte 0 = 80", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"byte 3 = 20", {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"all FF again", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127}, 0},
        {"all zero after FF", {}, {}, 1},
    };
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Fields fields = unpack(c.frame);
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(pitch_parity_error(fields[2], fields[3]), c.parity_error);
        EXPECT_EQ(pending_byte, 0);
        EXPECT_EQ(pending_bits, 0);
    }
}

// Every one of the 80 bits lands in exactly one field, at the weight its
// place in that field gives it.
TEST(UnpackFrame, EverySingleBitLandsInItsField)
{
    for (int bit = 0; bit < 80; bit++) {
        Frame frame{};
        frame[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        Fields expected{};
        for (int k = 0; k < 11; k++) {
            if (bit >= kFirstBit[k] && bit < kFirstBit[k] + kWidth[k])
                expected[k] = 1 << (kFirstBit[k] + kWidth[k] - 1 - bit);
        }
        EXPECT_EQ(unpack(frame), expected) << "stream bit " << bit;
        EXPECT_EQ(pending_bits, 0) << "stream bit " << bit;
    }
}

// Random frames one after another: each matches a plain bit-by-bit reading of
// its own bytes and leaves nothing pending for the next.
TEST(UnpackFrame, RandomFramesMatchTheBitLayoutOneAfterAnother)
{
    std::mt19937 rng(729);
    for (int n = 0; n < 2000; n++) {
        Frame frame;
        for (unsigned char &b : frame)
            b = static_cast<unsigned char>(rng());
        ASSERT_EQ(unpack(frame), read_in_stream_order(frame)) << "frame " << n;
        ASSERT_EQ(pending_byte, 0) << "frame " << n;
        ASSERT_EQ(pending_bits, 0) << "frame " << n;
    }
}

struct ParityCase {
    int32_t p1;
    int32_t p0;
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
    for (int32_t p1 = 0; p1 < 256; p1++) {
        for (int32_t p0 = 0; p0 < 2; p0++) {
            int ones = p0;
            for (int bit = 2; bit < 8; bit++)
                ones += (p1 >> bit) & 1;
            EXPECT_EQ(pitch_parity_error(p1, p0), ones % 2 == 0 ? 1 : 0)
                << "P1 " << p1 << " P0 " << p0;
        }
    }
}

}  // namespace
