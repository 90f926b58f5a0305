/* A C program that uses the installed decoder library, as any other program
 * would: it decodes the 10-byte frames on standard input to 16-bit
 * little-endian samples on standard output, and prints the library's version
 * on standard error. The stream is decoded twice, with g729a_decoder_reset
 * in between, and the second pass must give the first pass's samples; a
 * third pass, on a decoder placed in the program's own memory and through
 * g729a_decode_many, must give them too. Exits with 1 on any failure. */
#define _POSIX_C_SOURCE 200112L /* posix_memalign */
#include <g729a/g729a.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads all of standard input; *size is its length in bytes. */
static unsigned char *read_input(size_t *size)
{
    size_t capacity = 1 << 16, used = 0, n;
    unsigned char *bytes = malloc(capacity);
    while (bytes != NULL && (n = fread(bytes + used, 1, capacity - used, stdin)) > 0) {
        used += n;
        if (used == capacity) {
            unsigned char *grown = realloc(bytes, capacity *= 2);
            if (grown == NULL)
                free(bytes);
            bytes = grown;
        }
    }
    *size = used;
    return bytes;
}

/* Decodes the whole frames of the stream into pcm, 80 samples per frame. */
static void decode_stream(g729a_decoder *decoder, const unsigned char *frames, size_t count,
                          int16_t *pcm)
{
    for (size_t i = 0; i < count; i++)
        g729a_decode(decoder, frames + G729A_FRAME_BYTES * i, pcm + G729A_FRAME_SAMPLES * i, 0);
}

int main(void)
{
    size_t size;
    unsigned char *frames = read_input(&size);
    size_t count = size / G729A_FRAME_BYTES;
    int16_t *first = malloc(count * G729A_FRAME_SAMPLES * sizeof *first + 1);
    int16_t *second = malloc(count * G729A_FRAME_SAMPLES * sizeof *second + 1);
    g729a_decoder *decoder = g729a_decoder_new();
    if (frames == NULL || ferror(stdin) || first == NULL || second == NULL || decoder == NULL) {
        fputs("decode: cannot read the frames or allocate the decoder\n", stderr);
        return 1;
    }
    fprintf(stderr, "g729a %s\n", g729a_version());

    decode_stream(decoder, frames, count, first);
    g729a_decoder_reset(decoder);
    decode_stream(decoder, frames, count, second);
    if (memcmp(first, second, count * G729A_FRAME_SAMPLES * sizeof *first) != 0) {
        fputs("decode: the stream decoded after g729a_decoder_reset differs\n", stderr);
        return 1;
    }
    g729a_decoder_free(decoder);

    /* The same stream on a decoder in the program's memory, through
     * g729a_decode_many with one decoder. */
    {
        void *memory = NULL;
        g729a_decoder *placed = NULL;
        if (posix_memalign(&memory, G729A_DECODER_ALIGN, g729a_decoder_size()) == 0)
            placed = g729a_decoder_init(memory, g729a_decoder_size());
        if (placed == NULL) {
            fputs("decode: cannot place a decoder in the program's memory\n", stderr);
            return 1;
        }
        for (size_t i = 0; i < count; i++) {
            const unsigned char *frame = frames + G729A_FRAME_BYTES * i;
            int16_t out[G729A_FRAME_SAMPLES], *outs = out;
            g729a_decode_many(&placed, &frame, &outs, NULL, NULL, 1);
            if (memcmp(out, first + G729A_FRAME_SAMPLES * i, sizeof out) != 0) {
                fputs("decode: g729a_decode_many differs from g729a_decode\n", stderr);
                return 1;
            }
        }
        free(memory);
    }

    for (size_t i = 0; i < count * G729A_FRAME_SAMPLES; i++) {
        unsigned sample = (uint16_t)second[i];
        putchar((int)(sample & 0xff));
        putchar((int)(sample >> 8));
    }
    free(frames);
    free(first);
    free(second);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
