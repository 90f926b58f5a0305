/* G.729 Annex A speech decoder: the C interface.
 *
 * Each g729a_decoder decodes one stream of 10-byte frames into 80 samples
 * of 16-bit speech at 8000 Hz per frame. Decoders are independent: any
 * number may be used at once, each from one thread at a time. */
#ifndef G729A_G729A_H
#define G729A_G729A_H

#include <stdint.h>

#if defined(G729A_BUILDING_LIBRARY) && defined(__GNUC__)
#define G729A_API __attribute__((visibility("default")))
#else
#define G729A_API
#endif

/* A coded frame's bytes, the samples it decodes to, and their rate in Hz:
 * every stream decodes 10 ms of speech per frame. */
#define G729A_FRAME_BYTES 10
#define G729A_FRAME_SAMPLES 80
#define G729A_SAMPLE_RATE 8000

/* Flags returned for each frame. */
#define G729A_LSP_LOW 1u   /* the lowest line spectral frequency was raised to its limit */
#define G729A_LSP_HIGH 2u  /* the highest line spectral frequency was lowered to its limit */
#define G729A_NONFINITE 4u /* some sample before rounding was infinite or NaN */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct g729a_decoder g729a_decoder;

/* A decoder in its starting state; NULL when memory is short. */
G729A_API g729a_decoder *g729a_decoder_new(void);

/* Frees a decoder; NULL is allowed. */
G729A_API void g729a_decoder_free(g729a_decoder *decoder);

/* Brings a decoder back to its starting state, to decode a new stream. */
G729A_API void g729a_decoder_reset(g729a_decoder *decoder);

/* Decodes the next frame of the stream into out. lost is non-zero for a
 * frame that did not arrive, which is then concealed (frame is not read and
 * may be NULL). Returns the frame's G729A_* flags. */
G729A_API unsigned g729a_decode(g729a_decoder *decoder, const unsigned char frame[G729A_FRAME_BYTES],
                                int16_t out[G729A_FRAME_SAMPLES], int lost);

/* The 80 samples of the frame decoded last, as doubles just before they were
 * rounded to 16 bits; valid until the next call on the same decoder. */
G729A_API const double *g729a_decoded_samples(const g729a_decoder *decoder);

/* The library's version, as "MAJOR.MINOR.PATCH". */
G729A_API const char *g729a_version(void);

#ifdef __cplusplus
}
#endif

#endif
