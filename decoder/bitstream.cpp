#include "bitstream.h"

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

}  // namespace

// Fields in transmission order: L0 L1 L2 L3, then per subframe P, (P0 after
// P1), C, S, GA GB.
FrameFields unpack_frame(const unsigned char frame[FRAME_BYTES])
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
