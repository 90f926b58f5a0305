#include "bitstream.h"

uint8_t pending_byte = 0;
uint8_t pending_bits = 0;

// Widths of the fields in frame order, L0+L1 first.
static const int field_widths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

// 2^w - 1 for every width that occurs above, indexed by width.
static const uint16_t field_masks[16] = {0, 1,    0, 0, 15,   31, 0, 127,
                                         255, 0, 1023, 0, 0, 8191, 0, 0};

int read_field(const unsigned char *frame, int position, int32_t *field,
               uint8_t *pending_byte, uint8_t *pending_bits, int width)
{
    if (*pending_bits != 0 && width == 1) {
        *field = *pending_byte & 1;
        *pending_byte = static_cast<uint8_t>(*pending_byte >> 1);
        *pending_bits = static_cast<uint8_t>(*pending_bits - 1);
        return position;
    }
    uint16_t v = static_cast<uint16_t>((frame[position] << *pending_bits) | *pending_byte);
    *field = v & field_masks[width];
    *pending_byte = static_cast<uint8_t>(v >> width);
    *pending_bits = static_cast<uint8_t>(*pending_bits + 8 - width);
    return position - 1;
}

// The fields are taken from the last one backwards, and each byte's bits
// least significant first, so every field is read with its MSB first in the
// stream.
void unpack_frame(const unsigned char frame[FRAME_BYTES], int32_t *fields)
{
    int position = FRAME_BYTES - 1;
    for (int k = 11; k >= 1; k--) {
        fields[k - 1] = 0;
        position = read_field(frame, position, &fields[k - 1], &pending_byte,
                              &pending_bits, field_widths[k - 1]);
    }
}

int pitch_parity_error(int32_t p1, int32_t p0)
{
    int s = 1;
    for (int bit = 2; bit <= 7; bit++)
        s += (p1 >> bit) & 1;
    return (p0 + s) & 1;
}
