#include "pcm_convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "g729a/decoder.hpp"
#include "output_file.h"
#include "wav_format.h"
#include "wav_source.h"

const char MSG_BANNER_LINE_1[] = "TELMIRA";
const char MSG_BANNER_LINE_2[] = "Convertidor de WAVs G729A a PCM";
const char MSG_ARGUMENTS[] = "Debe introducir el archivo wav de origen y el archivo wav de destino.";
const char MSG_OPEN_SOURCE[] = "No se pudo abrir el fichero de origen";
const char MSG_OPEN_DESTINATION[] = "No se pudo abrir el fichero de destino";
const char MSG_NOT_WAV[] = "El fichero de entrada no es un wav";
const char MSG_NOT_G729A[] = "El fichero de entrada no contiene audio G729A";
const char MSG_SAME_FILE[] = "El fichero de destino es el mismo que el de origen";
const char MSG_READ[] = "No se pudo leer el fichero de origen";
const char MSG_WRITE[] = "No se pudo escribir el fichero de destino";
const char MSG_DONE[] = "Proceso terminado";
const char MSG_LSP_LOW[] = "warning LSP Low ";
const char MSG_LSP_HIGH[] = "warning LSP High ";
const char CONVERT_TEMP_TAG[] = "g729a2pcm";

namespace {

// Frames decoded per read and write, so that large files go through the
// system in large pieces.
constexpr size_t BLOCK_FRAMES = 1024;

// The buffers of one conversion.
struct Buffers {
    unsigned char head[WAV_SCAN_LIMIT];
    unsigned char coded[BLOCK_FRAMES * CODED_FRAME_BYTES];
    unsigned char pcm[BLOCK_FRAMES * PCM_FRAME_BYTES];
};

// The source file, closed whatever way the conversion ends.
struct SourceFile {
    FILE *file = nullptr;
    ~SourceFile()
    {
        if (file != nullptr)
            fclose(file);
    }
};

// The frame bytes: what is left of the head from the region's start, then
// the rest of the stream.
struct FrameSource {
    FILE *file;
    const unsigned char *pending;
    size_t pending_len;
};

size_t read_frames(FrameSource *source, unsigned char *dst, size_t len)
{
    size_t from_head = std::min(len, source->pending_len);
    std::copy(source->pending, source->pending + from_head, dst);
    source->pending += from_head;
    source->pending_len -= from_head;
    if (from_head == len)
        return len;
    return from_head + fread(dst + from_head, 1, len - from_head, source->file);
}

void store_pcm_le(const int16_t *samples, unsigned char *dst)
{
    for (int i = 0; i < 80; i++) {
        uint16_t v = static_cast<uint16_t>(samples[i]);
        dst[2 * i] = static_cast<unsigned char>(v);
        dst[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

// The decoder's repairs of a frame's spectral envelope, as the command has
// always reported them: the low one first.
void report_lsp_repairs(unsigned flags, const MessageSink &sink)
{
    if (flags & G729A_LSP_LOW)
        sink.line(MSG_LSP_LOW);
    if (flags & G729A_LSP_HIGH)
        sink.line(MSG_LSP_HIGH);
}

// Decodes up to max_frames frames (all of them when max_frames is
// UINT64_MAX) into dst. Returns 0, or CONVERT_IO after reporting what failed.
int decode_stream(FrameSource *source, Buffers *buffers, FILE *dst, uint64_t max_frames,
                  uint64_t *frames_done, const MessageSink &sink)
{
    int16_t samples[80];
    *frames_done = 0;
    g729a::Decoder decoder;
    while (*frames_done < max_frames) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK_FRAMES, max_frames - *frames_done));
        size_t got = read_frames(source, buffers->coded, want * CODED_FRAME_BYTES);
        size_t frames = got / CODED_FRAME_BYTES;
        for (size_t i = 0; i < frames; i++) {
            report_lsp_repairs(decoder.decode(buffers->coded + i * CODED_FRAME_BYTES, samples), sink);
            store_pcm_le(samples, buffers->pcm + i * PCM_FRAME_BYTES);
        }
        if (frames > 0 && fwrite(buffers->pcm, PCM_FRAME_BYTES, frames, dst) != frames) {
            sink.line(MSG_WRITE);
            return CONVERT_IO;
        }
        *frames_done += frames;
        if (got < want * CODED_FRAME_BYTES) {
            if (ferror(source->file)) {
                sink.line(MSG_READ);
                return CONVERT_IO;
            }
            break;  // end of the source; a trailing partial frame is dropped
        }
    }
    return 0;
}

// Writes the header again with the sizes of what was decoded. Everything
// buffered is written and checked first, so that no failure hides in the seek.
bool rewrite_header(FILE *dst, uint32_t data_length)
{
    unsigned char header[WAV_HEADER_BYTES];
    make_pcm_header(data_length, header);
    return fflush(dst) == 0 && fseeko(dst, 0, SEEK_SET) == 0 &&
           fwrite(header, 1, sizeof header, dst) == sizeof header;
}

// Reports the outcome of opening the destination; 0 when it is open.
int report_open(OutputFile::Status status, const MessageSink &sink)
{
    switch (status) {
    case OutputFile::OK:
        return 0;
    case OutputFile::SAME_AS_SOURCE:
        sink.line(MSG_SAME_FILE);
        return CONVERT_OPEN;
    case OutputFile::WRITE_FAILED:
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    case OutputFile::CANNOT_OPEN:
        break;
    }
    sink.line(MSG_OPEN_DESTINATION);
    return CONVERT_OPEN;
}

}  // namespace

int convert_g729a_wav(const char *source_path, const char *destination_path, MessageSink sink,
                      uint64_t *frames_written)
{
    if (frames_written != nullptr)
        *frames_written = 0;
    SourceFile src;
    src.file = fopen(source_path, "rb");
    if (src.file == nullptr) {
        sink.line(MSG_OPEN_SOURCE);
        return CONVERT_OPEN;
    }
    struct stat source_stat;
    if (fstat(fileno(src.file), &source_stat) != 0 || S_ISDIR(source_stat.st_mode)) {
        sink.line(MSG_OPEN_SOURCE);
        return CONVERT_OPEN;
    }

    std::unique_ptr<Buffers> buffers(new Buffers);
    size_t head_len = fread(buffers->head, 1, sizeof buffers->head, src.file);
    if (ferror(src.file)) {
        sink.line(MSG_READ);
        return CONVERT_IO;
    }
    if (!has_riff_tag(buffers->head, head_len)) {
        sink.line(MSG_NOT_WAV);
        return CONVERT_NOT_G729A;
    }
    if (declared_non_g729_format(buffers->head, head_len)) {
        sink.line(MSG_NOT_G729A);
        return CONVERT_NOT_G729A;
    }

    // A regular file's length is known from the start; a stream's only when
    // it ended within the head.
    bool size_known = S_ISREG(source_stat.st_mode) || head_len < sizeof buffers->head;
    uint64_t file_size =
        S_ISREG(source_stat.st_mode) ? static_cast<uint64_t>(source_stat.st_size) : head_len;
    FrameRegion region = find_frame_region(buffers->head, head_len, file_size, size_known);

    OutputFile out;
    if (int status = report_open(out.open(destination_path, &source_stat, CONVERT_TEMP_TAG), sink))
        return status;

    uint64_t max_frames = region.length_known ? region.length / CODED_FRAME_BYTES : UINT64_MAX;
    uint32_t data_length = region.length_known
                               ? pcm_data_length(max_frames)
                               : pcm_data_length_from_riff_size(riff_size_of(buffers->head, head_len));
    unsigned char header[WAV_HEADER_BYTES];
    make_pcm_header(data_length, header);
    if (fwrite(header, 1, sizeof header, out.stream()) != sizeof header) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }

    // The region starts inside the head: a "data" chunk lies within it, and
    // a head shorter than 44 bytes means the source has already ended.
    size_t start = static_cast<size_t>(std::min<uint64_t>(region.offset, head_len));
    FrameSource frames{src.file, buffers->head + start, head_len - start};
    uint64_t frames_done = 0;
    if (int status = decode_stream(&frames, buffers.get(), out.stream(), max_frames, &frames_done, sink))
        return status;

    // When the source held other than the header announced, correct the
    // sizes where the destination allows it.
    uint32_t actual_length = pcm_data_length(frames_done);
    if (actual_length != data_length && out.seekable() && !rewrite_header(out.stream(), actual_length)) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }
    fclose(src.file);
    src.file = nullptr;
    if (out.commit() != OutputFile::OK) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }
    if (frames_written != nullptr)
        *frames_written = frames_done;
    sink.line(MSG_DONE);
    return CONVERT_DONE;
}
