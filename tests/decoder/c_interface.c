/* The C interface used from C: decodes count frames, twice over with a
 * reset in between, and compares with the expected samples. Returns 0 when
 * all agree. */
#include <stddef.h>
#include <string.h>

#include "g729a/g729a.h"

int c_interface_decodes(const unsigned char *frames, size_t count, const int16_t *expected);

int c_interface_decodes(const unsigned char *frames, size_t count, const int16_t *expected)
{
    g729a_decoder *decoder = g729a_decoder_new();
    int mismatches = 0;
    if (decoder == NULL)
        return -1;
    for (int pass = 0; pass < 2; pass++) {
        for (size_t f = 0; f < count; f++) {
            int16_t out[G729A_FRAME_SAMPLES];
            g729a_decode(decoder, frames + G729A_FRAME_BYTES * f, out, 0);
            mismatches += memcmp(out, expected + G729A_FRAME_SAMPLES * f, sizeof out) != 0;
        }
        g729a_decoder_reset(decoder);
    }
    /* A lost frame needs no bytes. */
    {
        int16_t out[G729A_FRAME_SAMPLES];
        g729a_decode(decoder, NULL, out, 1);
        mismatches += g729a_decoded_samples(decoder) == NULL;
    }
    g729a_decoder_free(decoder);
    g729a_decoder_free(NULL);
    return mismatches;
}
