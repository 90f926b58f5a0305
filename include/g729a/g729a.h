/* G.729 Annex A speech decoder: the C interface.
 *
 * Each g729a_decoder decodes one stream of 10-byte frames into 80 samples
 * of 16-bit speech at 8000 Hz per frame. Decoders are independent: any
 * number may be used at once, each from one thread at a time.
 *
 * Ownership: a decoder from g729a_decoder_new belongs to the caller until
 * g729a_decoder_free; one placed by g729a_decoder_init lives in the
 * caller's memory, which the caller frees (never g729a_decoder_free). The
 * library keeps no pointer to frames or outputs after a call returns, and
 * holds no global state: the functions of this header may be called from
 * any thread, on decoders no other thread uses at the same time.
 *
 * Pointers: g729a_decode's decoder and out must not be NULL (undefined
 * behaviour, and marked so where the compiler knows the attribute). Every
 * other NULL is handled as each function says.
 *
 * Lost frames: pass lost non-zero for a frame that did not arrive (a gap in
 * the sequence numbers, a late packet); the decoder conceals it from its
 * state. A NULL frame with lost 0 is decoded as lost too, and the result
 * carries G729A_NO_FRAME.
 *
 * Discontinuous transmission: a 2-byte SID payload, or a span in which the
 * sender sent nothing (silence suppression), is not a frame. Write silence
 * (80 zero samples per 10 ms) for it and do not call g729a_decode; with
 * the next 10-byte frame the decoder continues from its state. (Captures
 * decoded by g729a-decode do the same.) A frame marked lost is something
 * else: a frame was sent and did not arrive. */
#ifndef G729A_G729A_H
#define G729A_G729A_H

#include <stddef.h>
#include <stdint.h>

#if defined(G729A_BUILDING_LIBRARY) && defined(__GNUC__)
#define G729A_API __attribute__((visibility("default")))
#else
#define G729A_API
#endif

/* Parameters that must not be NULL, where the compiler has the attribute. */
#if defined(__GNUC__)
#define G729A_NONNULL(...) __attribute__((nonnull(__VA_ARGS__)))
#else
#define G729A_NONNULL(...)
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
#define G729A_NO_FRAME 8u  /* the frame was NULL and not marked lost: it was concealed */

/* The alignment g729a_decoder_init needs of the caller's memory. */
#define G729A_DECODER_ALIGN 16

#ifdef __cplusplus
extern "C" {
#endif

typedef struct g729a_decoder g729a_decoder;

/* A decoder in its starting state; NULL when memory is short. */
G729A_API g729a_decoder *g729a_decoder_new(void);

/* Frees a decoder; NULL is allowed. */
G729A_API void g729a_decoder_free(g729a_decoder *decoder);

/* Brings a decoder back to its starting state, to decode a new stream;
 * NULL does nothing. */
G729A_API void g729a_decoder_reset(g729a_decoder *decoder);

/* Decodes the next frame of the stream into out. lost is non-zero for a
 * frame that did not arrive, which is then concealed (frame is not read and
 * may be NULL). A NULL frame with lost 0 is concealed as well and adds
 * G729A_NO_FRAME. Returns the frame's G729A_* flags. decoder and out must
 * not be NULL. */
G729A_API unsigned g729a_decode(g729a_decoder *decoder, const unsigned char frame[G729A_FRAME_BYTES],
                                int16_t out[G729A_FRAME_SAMPLES], int lost) G729A_NONNULL(1, 3);

/* The 80 samples of the frame decoded last, as doubles just before they were
 * rounded to 16 bits; valid until the next call on the same decoder. NULL
 * for a NULL decoder. */
G729A_API const double *g729a_decoded_samples(const g729a_decoder *decoder);

/* The library's version, as "MAJOR.MINOR.PATCH". */
G729A_API const char *g729a_version(void);

/* ---- Since 1.2.0: many channels per call, and caller-owned memory. ---- */

/* Decodes the next frame of each of count decoders in one call, as a media
 * server does every 10 ms for all its channels: exactly what
 * g729a_decode(decoders[i], frames[i], outs[i], lost[i]) gives for each i,
 * bit for bit, but faster, since the library decodes several streams at
 * once in the lanes of a vector. Any count is allowed (0 does nothing).
 * The decoders must be distinct; each call may mix lost and received
 * frames; threads may call it at once on disjoint sets of decoders.
 *   decoders, outs  count entries each, none NULL (each out holds
 *                   G729A_FRAME_SAMPLES samples);
 *   frames          count frames of G729A_FRAME_BYTES; frames[i] NULL with lost[i]
 *                   0 is concealed and flagged G729A_NO_FRAME, as in
 *                   g729a_decode; frames NULL means no frame for anyone;
 *   lost            NULL when every frame arrived;
 *   flags_out       receives each frame's G729A_* flags; NULL when they
 *                   are not wanted. */
G729A_API void g729a_decode_many(g729a_decoder *const decoders[],
                                 const unsigned char *const frames[], int16_t *const outs[],
                                 const int lost[], unsigned flags_out[], size_t count);

/* Bytes of memory a decoder takes (the same for every decoder of one
 * library version), for g729a_decoder_init. */
G729A_API size_t g729a_decoder_size(void);

/* Places a decoder in its starting state in the caller's memory: size bytes
 * at memory, aligned to G729A_DECODER_ALIGN. Returns the decoder (at
 * memory), or NULL when memory is NULL, not aligned, or smaller than
 * g729a_decoder_size(). The memory stays the caller's: never pass such a
 * decoder to g729a_decoder_free; it needs no clean-up before the memory is
 * freed or reused. */
G729A_API g729a_decoder *g729a_decoder_init(void *memory, size_t size);

/* Makes to continue the stream of from, as from would (to fork a stream,
 * or to keep a state to come back to). Either NULL does nothing. */
G729A_API void g729a_decoder_copy(g729a_decoder *to, const g729a_decoder *from);

#ifdef __cplusplus
}
#endif

#endif
