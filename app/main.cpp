// g729a2pcm: converts a WAV file of G.729 Annex A coded speech into a 16-bit
// mono PCM WAV file at 8000 Hz.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "g729a/decoder.hpp"
#include "wav_source.h"

enum ExitCode { EXIT_DONE = 0, EXIT_ARGUMENTS = 1, EXIT_OPEN = 2, EXIT_NOT_WAV = 3, EXIT_IO = 4 };

static const char MSG_BANNER[] = "TELMIRA\nConvertidor de WAVs G729A a PCM\n";
static const char MSG_ARGUMENTS[] =
    "Debe introducir el archivo wav de origen y el archivo wav de destino.";
static const char MSG_OPEN_SOURCE[] = "No se pudo abrir el fichero de origen";
static const char MSG_OPEN_DESTINATION[] = "No se pudo abrir el fichero de destino";
static const char MSG_NOT_WAV[] = "El fichero de entrada no es un wav";
static const char MSG_SAME_FILE[] = "El fichero de destino es el mismo que el de origen";
static const char MSG_READ[] = "No se pudo leer el fichero de origen";
static const char MSG_WRITE[] = "No se pudo escribir el fichero de destino";
static const char MSG_DONE[] = "Proceso terminado";

// Frames decoded per read and write, so that large files go through the
// system in large pieces.
constexpr size_t BLOCK_FRAMES = 1024;

static unsigned char source_head[WAV_SCAN_LIMIT];
static unsigned char coded_block[BLOCK_FRAMES * CODED_FRAME_BYTES];
static unsigned char pcm_block[BLOCK_FRAMES * PCM_FRAME_BYTES];

// The frame bytes: what is left of the head from the region's start, then
// the rest of the stream.
struct FrameSource {
    FILE *file;
    const unsigned char *pending;
    size_t pending_len;
};

static size_t read_frames(FrameSource *source, unsigned char *dst, size_t len)
{
    size_t from_head = std::min(len, source->pending_len);
    std::copy(source->pending, source->pending + from_head, dst);
    source->pending += from_head;
    source->pending_len -= from_head;
    if (from_head == len)
        return len;
    return from_head + fread(dst + from_head, 1, len - from_head, source->file);
}

// The decoder's repairs of a frame's spectral envelope, as the command has
// always reported them.
static void print_lsp_warnings(unsigned flags)
{
    if (flags & G729A_LSP_LOW)
        printf("warning LSP Low \n");
    if (flags & G729A_LSP_HIGH)
        printf("warning LSP High \n");
}

static void store_pcm_le(const int16_t *samples, unsigned char *dst)
{
    for (int i = 0; i < 80; i++) {
        uint16_t v = static_cast<uint16_t>(samples[i]);
        dst[2 * i] = static_cast<unsigned char>(v);
        dst[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

// Decodes up to max_frames frames (all of them when max_frames is
// UINT64_MAX) into dst. Returns 0, or EXIT_IO after printing what failed.
static int decode_stream(FrameSource *source, FILE *dst, uint64_t max_frames,
                         uint64_t *frames_done)
{
    int16_t samples[80];
    *frames_done = 0;
    g729a::Decoder decoder;
    while (*frames_done < max_frames) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK_FRAMES, max_frames - *frames_done));
        size_t got = read_frames(source, coded_block, want * CODED_FRAME_BYTES);
        size_t frames = got / CODED_FRAME_BYTES;
        for (size_t i = 0; i < frames; i++) {
            const unsigned flags = decoder.decode(coded_block + i * CODED_FRAME_BYTES, samples);
            print_lsp_warnings(flags);
            store_pcm_le(samples, pcm_block + i * PCM_FRAME_BYTES);
        }
        if (frames > 0 && fwrite(pcm_block, PCM_FRAME_BYTES, frames, dst) != frames) {
            puts(MSG_WRITE);
            return EXIT_IO;
        }
        *frames_done += frames;
        if (got < want * CODED_FRAME_BYTES) {
            if (ferror(source->file)) {
                puts(MSG_READ);
                return EXIT_IO;
            }
            break;  // end of the source; a trailing partial frame is dropped
        }
    }
    return 0;
}

// Opens the destination without truncating it, so that a destination that
// is the source itself can be refused before anything is lost.
static int open_destination(const char *path, const struct stat &source_stat, FILE **dst,
                            struct stat *dst_stat)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        puts(MSG_OPEN_DESTINATION);
        return EXIT_OPEN;
    }
    if (fstat(fd, dst_stat) != 0) {
        close(fd);
        puts(MSG_OPEN_DESTINATION);
        return EXIT_OPEN;
    }
    if (dst_stat->st_dev == source_stat.st_dev && dst_stat->st_ino == source_stat.st_ino) {
        close(fd);
        puts(MSG_SAME_FILE);
        return EXIT_OPEN;
    }
    if (S_ISREG(dst_stat->st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        puts(MSG_WRITE);
        return EXIT_IO;
    }
    *dst = fdopen(fd, "wb");
    if (*dst == nullptr) {
        close(fd);
        puts(MSG_OPEN_DESTINATION);
        return EXIT_OPEN;
    }
    return 0;
}

// Removes a regular destination that a failed conversion left incomplete,
// unless the path has meanwhile come to name another file.
static void remove_partial(const char *path, const struct stat &dst_stat)
{
    struct stat now;
    if (S_ISREG(dst_stat.st_mode) && stat(path, &now) == 0 && now.st_dev == dst_stat.st_dev &&
        now.st_ino == dst_stat.st_ino)
        unlink(path);
}

static int convert(const char *source_path, const char *destination_path)
{
    FILE *src = fopen(source_path, "rb");
    if (src == nullptr) {
        puts(MSG_OPEN_SOURCE);
        return EXIT_OPEN;
    }
    struct stat source_stat;
    if (fstat(fileno(src), &source_stat) != 0 || S_ISDIR(source_stat.st_mode)) {
        fclose(src);
        puts(MSG_OPEN_SOURCE);
        return EXIT_OPEN;
    }

    size_t head_len = fread(source_head, 1, sizeof source_head, src);
    if (ferror(src)) {
        fclose(src);
        puts(MSG_READ);
        return EXIT_IO;
    }
    if (!has_riff_tag(source_head, head_len)) {
        fclose(src);
        puts(MSG_NOT_WAV);
        return EXIT_NOT_WAV;
    }

    // A regular file's length is known from the start; a stream's only when
    // it ended within the head.
    bool size_known = S_ISREG(source_stat.st_mode) || head_len < sizeof source_head;
    uint64_t file_size =
        S_ISREG(source_stat.st_mode) ? static_cast<uint64_t>(source_stat.st_size) : head_len;
    FrameRegion region = find_frame_region(source_head, head_len, file_size, size_known);

    FILE *dst = nullptr;
    struct stat dst_stat;
    int status = open_destination(destination_path, source_stat, &dst, &dst_stat);
    if (status != 0) {
        fclose(src);
        return status;
    }

    uint64_t max_frames = region.length_known ? region.length / CODED_FRAME_BYTES : UINT64_MAX;
    uint32_t data_length = region.length_known
                               ? pcm_data_length(max_frames)
                               : pcm_data_length_from_riff_size(riff_size_of(source_head, head_len));
    unsigned char header[WAV_HEADER_BYTES];
    make_pcm_header(data_length, header);
    if (fwrite(header, 1, sizeof header, dst) != sizeof header) {
        puts(MSG_WRITE);
        status = EXIT_IO;
    }

    // The region starts inside the head: a "data" chunk lies within it, and
    // a head shorter than 44 bytes means the source has already ended.
    size_t start = static_cast<size_t>(std::min<uint64_t>(region.offset, head_len));
    FrameSource source{src, source_head + start, head_len - start};
    uint64_t frames_done = 0;
    if (status == 0)
        status = decode_stream(&source, dst, max_frames, &frames_done);

    // When the source held other than the header announced, correct the
    // sizes where the destination allows it.
    uint32_t actual_length = pcm_data_length(frames_done);
    if (status == 0 && actual_length != data_length && fseeko(dst, 0, SEEK_SET) == 0) {
        make_pcm_header(actual_length, header);
        if (fwrite(header, 1, sizeof header, dst) != sizeof header) {
            puts(MSG_WRITE);
            status = EXIT_IO;
        }
    }
    if (status == 0 && fflush(dst) != 0) {
        puts(MSG_WRITE);
        status = EXIT_IO;
    }

    fclose(src);
    if (fclose(dst) != 0 && status == 0) {
        puts(MSG_WRITE);
        status = EXIT_IO;
    }
    if (status != 0) {
        remove_partial(destination_path, dst_stat);
        return status;
    }
    puts(MSG_DONE);
    return EXIT_DONE;
}

int main(int argc, char **argv)
{
    puts(MSG_BANNER);
    if (argc != 3) {
        puts(MSG_ARGUMENTS);
        return EXIT_ARGUMENTS;
    }
    return convert(argv[1], argv[2]);
}
