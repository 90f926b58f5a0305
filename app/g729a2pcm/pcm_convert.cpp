#include "g729a2pcm/pcm_convert.h"

#include <cstdio>
#include <memory>

#include "io/coded_source.h"
#include "g729a/decoder.hpp"
#include "io/output_file.h"
#include "io/wav_source.h"
#include "io/wav_writer.h"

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

// The only layout g729a2pcm writes: its 44-byte mono 8000 Hz 16-bit header.
constexpr AudioLayout PCM_LAYOUT{SampleFormat::S16, 1, g729a::SAMPLE_RATE};

// The buffers of one conversion.
struct Buffers {
    unsigned char coded[BLOCK_FRAMES * g729a::FRAME_BYTES];
    int16_t pcm[BLOCK_FRAMES * g729a::FRAME_SAMPLES];
};

// The decoder's repairs of a frame's spectral envelope, as the command has
// always reported them: the low one first.
void report_lsp_repairs(unsigned flags, const MessageSink &sink)
{
    if (flags & G729A_LSP_LOW)
        sink.line(MSG_LSP_LOW);
    if (flags & G729A_LSP_HIGH)
        sink.line(MSG_LSP_HIGH);
}

// Decodes every frame of the source into writer. Returns 0, CONVERT_IO
// after reporting what failed, or CONVERT_STOPPED when stop asks for it.
int decode_stream(CodedSource &source, Buffers *buffers, SampleWriter &writer, uint64_t *frames_done,
                  const MessageSink &sink, const StopCheck &stop)
{
    *frames_done = 0;
    g729a::Decoder decoder;
    for (;;) {
        if (stop.requested())
            return CONVERT_STOPPED;
        const size_t frames = source.read(buffers->coded, BLOCK_FRAMES);
        for (size_t i = 0; i < frames; i++)
            report_lsp_repairs(decoder.decode(buffers->coded + i * g729a::FRAME_BYTES, buffers->pcm + g729a::FRAME_SAMPLES * i), sink);
        if (frames > 0 && writer.write(buffers->pcm, g729a::FRAME_SAMPLES * frames) != SampleWriter::OK) {
            sink.line(MSG_WRITE);
            return CONVERT_IO;
        }
        *frames_done += frames;
        if (frames < BLOCK_FRAMES) {
            if (source.read_failed()) {
                sink.line(MSG_READ);
                return CONVERT_IO;
            }
            return 0;  // end of the source; a trailing partial frame is dropped
        }
    }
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

// Opens the source as a WAV file of G.729 frames; 0 when it is one.
int open_source(CodedSource &source, const char *path, const MessageSink &sink)
{
    switch (source.open(path, false)) {
    case CodedSource::OK:
        break;
    case CodedSource::CANNOT_OPEN:
        sink.line(MSG_OPEN_SOURCE);
        return CONVERT_OPEN;
    case CodedSource::READ_FAILED:
        sink.line(MSG_READ);
        return CONVERT_IO;
    case CodedSource::NOT_G729:
        sink.line(MSG_NOT_G729A);
        return CONVERT_NOT_G729A;
    }
    // Raw frame files are g729a-decode's; this command takes WAV files only.
    if (source.kind() != InputKind::RIFF_WAV) {
        sink.line(MSG_NOT_WAV);
        return CONVERT_NOT_G729A;
    }
    return 0;
}

}  // namespace

int convert_g729a_wav(const char *source_path, const char *destination_path, MessageSink sink,
                      uint64_t *frames_written, StopCheck stop)
{
    if (frames_written != nullptr)
        *frames_written = 0;
    std::unique_ptr<CodedSource> source(new CodedSource);
    if (int status = open_source(*source, source_path, sink))
        return status;

    OutputFile out;
    if (int status = report_open(out.open(destination_path, &source->file_stat(), CONVERT_TEMP_TAG), sink))
        return status;

    // The header claims what the frame region holds, or, when its length
    // cannot be known yet, what the RIFF size suggests; it is corrected
    // after decoding where the destination allows it.
    const uint64_t claimed = source->frames_known() ? pcm_data_length(source->known_frames())
                                                    : pcm_data_length_from_riff_size(source->riff_size());
    SampleWriter writer(out.stream(), PCM_LAYOUT, Container::WAV, out.seekable(), SampleWriter::Limit::SATURATE);
    if (writer.begin_claiming(claimed) != SampleWriter::OK) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }

    std::unique_ptr<Buffers> buffers(new Buffers);
    uint64_t frames_done = 0;
    if (int status = decode_stream(*source, buffers.get(), writer, &frames_done, sink, stop))
        return status;
    if (writer.finish() != SampleWriter::OK) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }
    source.reset();
    if (out.commit() != OutputFile::OK) {
        sink.line(MSG_WRITE);
        return CONVERT_IO;
    }
    if (frames_written != nullptr)
        *frames_written = frames_done;
    sink.line(MSG_DONE);
    return CONVERT_DONE;
}
