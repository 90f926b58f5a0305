#include "bitstream.h"

#include <cstdint>

#include "forms.h"

namespace {

// Reads fields most significant bit first from a byte string.
struct BitReader {
    const unsigned char *bytes;
    int position;  // next bit; bit 0 is the most significant bit of bytes[0]

    // The next `width` bits (1 to 24): the rest of the current byte, then
    // whole bytes, then the head of the last one.
    unsigned read(int width)
    {
        const unsigned char *p = bytes + (position >> 3);
        int shift = width + (position & 7);
        unsigned value = 0, next = *p++ & (0xFFu >> (position & 7));
        position += width;
        while ((shift -= 8) > 0) {
            value |= next << shift;
            next = *p++;
        }
        return value | (next >> -shift);
    }
};

// The 80 bits of a frame held as two numbers: stream bits 0..63 (bit 0, the
// most significant bit of the first byte, highest) and bits 64..79.
struct FrameBits {
    uint64_t head;
    unsigned tail;

    // The `width` stream bits from `first` on (width 1 to 24): within the
    // head, within the tail, or the head's last bits followed by the tail's
    // first ones.
    int field(int first, int width) const
    {
        const int end = first + width;
        uint64_t value;
        if (end <= 64)
            value = head >> (64 - end);
        else if (first >= 64)
            value = tail >> (80 - end);
        else
            value = (head << (end - 64)) | (tail >> (80 - end));
        return static_cast<int>(value & ((UINT64_C(1) << width) - 1));
    }
};

FrameBits frame_bits(const unsigned char frame[FRAME_BYTES])
{
    FrameBits bits{0, 0};
    for (int i = 0; i < 8; i++)
        bits.head = bits.head << 8 | frame[i];
    bits.tail = static_cast<unsigned>(frame[8]) << 8 | frame[9];
    return bits;
}

// The first stream bit of each field, in transmission order: L0 L1 L2 L3,
// then per subframe P (P0 after P1), C, S, GA GB.
constexpr int L0_AT = 0, L1_AT = 1, L2_AT = 8, L3_AT = 13;
constexpr int P1_AT = 18, P0_AT = 26, C1_AT = 27, S1_AT = 40, G1_AT = 44;
constexpr int P2_AT = 51, C2_AT = 56, S2_AT = 69, G2_AT = 73;
static_assert(G2_AT + 7 == 8 * FRAME_BYTES, "the fields fill the frame");

}  // namespace

// Every field at its fixed place in the frame's 80 bits, the bits held in
// two integers: no bit-by-bit walk.
FrameFields unpack_frame(const unsigned char frame[FRAME_BYTES])
{
    if constexpr (plain_forms_only)
        return reference::unpack_frame(frame);
    const FrameBits bits = frame_bits(frame);
    FrameFields f{};
    f.lsp.predictor = bits.field(L0_AT, 1);
    f.lsp.stage1 = bits.field(L1_AT, 7);
    f.lsp.stage2_low = bits.field(L2_AT, 5);
    f.lsp.stage2_high = bits.field(L3_AT, 5);
    SubframeFields &s0 = f.subframe[0], &s1 = f.subframe[1];
    s0.lag_index = bits.field(P1_AT, 8);
    f.parity_error = pitch_parity_error(s0.lag_index, bits.field(P0_AT, 1)) != 0;
    s0.codebook_index = bits.field(C1_AT, 13);
    s0.signs = bits.field(S1_AT, 4);
    s0.gain_index = bits.field(G1_AT, 7);
    s1.lag_index = bits.field(P2_AT, 5);
    s1.codebook_index = bits.field(C2_AT, 13);
    s1.signs = bits.field(S2_AT, 4);
    s1.gain_index = bits.field(G2_AT, 7);
    return f;
}

// Fields in transmission order: L0 L1 L2 L3, then per subframe P, (P0 after
// P1), C, S, GA GB.
FrameFields reference::unpack_frame(const unsigned char frame[FRAME_BYTES])
{
    BitReader bits{frame, 0};
    FrameFields f{};
    f.lsp.predictor = static_cast<int>(bits.read(1));
    f.lsp.stage1 = static_cast<int>(bits.read(7));
    f.lsp.stage2_low = static_cast<int>(bits.read(5));
    f.lsp.stage2_high = static_cast<int>(bits.read(5));
    for (int k = 0; k < SUBFRAMES; k++) {
        SubframeFields &s = f.subframe[k];
        s.lag_index = static_cast<int>(bits.read(k == 0 ? 8 : 5));
        if (k == 0)
            f.parity_error = pitch_parity_error(s.lag_index, static_cast<int>(bits.read(1))) != 0;
        s.codebook_index = static_cast<int>(bits.read(13));
        s.signs = static_cast<int>(bits.read(4));
        s.gain_index = static_cast<int>(bits.read(7));
    }
    return f;
}

FrameFields frame_fields(const unsigned char *frame, bool lost)
{
    if (!lost)
        return unpack_frame(frame);
    FrameFields fields{};
    fields.lost = true;
    return fields;
}

int pitch_parity_error(int p1, int p0)
{
    int s = 1;
    for (int bit = 2; bit <= 7; bit++)
        s += (p1 >> bit) & 1;
    return (p0 + s) & 1;
}
