#include "g729a2pcm/pcm_convert.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "io/coded_source.h"
#include "g729a/decoder.hpp"
#include "io/output_file.h"
#include "io/wav_source.h"
#include "io/wav_writer.h"

const char MSG_BANNER_LINE_1[] = "TELMIRA";
const char MSG_BANNER_LINE_2[] = "Convertidor de WAVs G729A a PCM";
const char MSG_ARGUMENTS[] =
    "Debe introducir el archivo wav de origen y el archivo wav de destino.";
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

// The result of a failure of the given kind with its cause.
ConvertResult failed(ConvertFailure failure, Failure cause)
{
    ConvertResult result;
    result.failure = failure;
    result.cause = std::move(cause);
    return result;
}

// A failure of the writer on the destination: the writer knows its stream,
// not the path.
ConvertResult write_failed(const SampleWriter &writer, const char *destination)
{
    Failure cause = writer.failure();
    cause.path = destination;
    return failed(ConvertFailure::WRITE_DESTINATION, cause);
}

// Decodes every frame of the source into writer, counting them in
// *frames_done.
ConvertResult decode_stream(CodedSource &source, Buffers *buffers, SampleWriter &writer,
                            const char *destination, uint64_t *frames_done, const MessageSink &sink)
{
    *frames_done = 0;
    g729a::Decoder decoder;
    for (;;) {
        const size_t frames = source.read(buffers->coded, BLOCK_FRAMES);
        for (size_t i = 0; i < frames; i++)
            report_lsp_repairs(decoder.decode(buffers->coded + i * g729a::FRAME_BYTES,
                                              buffers->pcm + g729a::FRAME_SAMPLES * i),
                               sink);
        if (frames > 0 &&
            writer.write(buffers->pcm, g729a::FRAME_SAMPLES * frames) != SampleWriter::OK)
            return write_failed(writer, destination);
        *frames_done += frames;
        if (frames < BLOCK_FRAMES) {
            if (source.read_failed())
                return failed(ConvertFailure::READ_SOURCE, source.failure());
            return ConvertResult{};  // end of the source; a trailing partial frame is dropped
        }
    }
}

// Opens the destination; a result without failure when it is open.
ConvertResult open_destination(OutputFile &out, const char *path, const struct stat &source)
{
    switch (out.open(path, &source, CONVERT_TEMP_TAG)) {
    case OutputFile::OK: return ConvertResult{};
    case OutputFile::SAME_AS_SOURCE: return failed(ConvertFailure::SAME_FILE, out.failure());
    case OutputFile::WRITE_FAILED: return failed(ConvertFailure::WRITE_DESTINATION, out.failure());
    case OutputFile::CANNOT_OPEN: break;
    }
    return failed(ConvertFailure::OPEN_DESTINATION, out.failure());
}

// Opens the source as a WAV file of G.729 frames; a result without failure
// when it is one.
ConvertResult open_source(CodedSource &source, const char *path)
{
    switch (source.open(path, false)) {
    case CodedSource::OK: break;
    case CodedSource::CANNOT_OPEN: return failed(ConvertFailure::OPEN_SOURCE, source.failure());
    case CodedSource::READ_FAILED: return failed(ConvertFailure::READ_SOURCE, source.failure());
    case CodedSource::NOT_G729: return failed(ConvertFailure::NOT_G729A, source.failure());
    }
    // Raw frame files are g729a-decode's; this command takes WAV files only.
    if (source.kind() != InputKind::RIFF_WAV)
        return failed(
            ConvertFailure::NOT_WAV,
            Failure{Step::FORMAT, path, 0, "not a WAV file (it does not begin with RIFF)"});
    return ConvertResult{};
}

}  // namespace

const ConvertWording &convert_wording(ConvertFailure failure)
{
    // The one table of g729a2pcm's outcomes, in the order of ConvertFailure.
    static const ConvertWording WORDING[] = {
        {CONVERT_DONE, MSG_DONE},
        {CONVERT_OPEN, MSG_OPEN_SOURCE},
        {CONVERT_IO, MSG_READ},
        {CONVERT_NOT_G729A, MSG_NOT_WAV},
        {CONVERT_NOT_G729A, MSG_NOT_G729A},
        {CONVERT_OPEN, MSG_OPEN_DESTINATION},
        {CONVERT_OPEN, MSG_SAME_FILE},
        {CONVERT_IO, MSG_WRITE},
    };
    static_assert(sizeof WORDING / sizeof WORDING[0] ==
                      static_cast<size_t>(ConvertFailure::WRITE_DESTINATION) + 1,
                  "one line per outcome");
    return WORDING[static_cast<size_t>(failure)];
}

ConvertResult convert_g729a(const char *source_path, const char *destination_path, MessageSink sink)
{
    std::unique_ptr<CodedSource> source(new CodedSource);
    ConvertResult result = open_source(*source, source_path);
    if (result.failure != ConvertFailure::NONE)
        return result;

    OutputFile out;
    result = open_destination(out, destination_path, source->file_stat());
    if (result.failure != ConvertFailure::NONE)
        return result;

    // The header claims what the frame region holds, or, when its length
    // cannot be known yet, what the RIFF size suggests; it is corrected
    // after decoding where the destination allows it.
    const uint64_t claimed = source->frames_known()
                                 ? pcm_data_length(source->known_frames())
                                 : pcm_data_length_from_riff_size(source->riff_size());
    SampleWriter writer(out.stream(), PCM_LAYOUT, Container::WAV, out.seekable(),
                        SampleWriter::Limit::SATURATE);
    if (writer.begin_claiming(claimed) != SampleWriter::OK)
        return write_failed(writer, destination_path);

    std::unique_ptr<Buffers> buffers(new Buffers);
    uint64_t frames_done = 0;
    result = decode_stream(*source, buffers.get(), writer, destination_path, &frames_done, sink);
    if (result.failure != ConvertFailure::NONE)
        return result;
    if (writer.finish() != SampleWriter::OK)
        return write_failed(writer, destination_path);
    source.reset();
    if (out.commit() != OutputFile::OK)
        return failed(ConvertFailure::WRITE_DESTINATION, out.failure());
    result.frames = frames_done;
    return result;
}

int convert_g729a_wav(const char *source_path, const char *destination_path, MessageSink sink,
                      uint64_t *frames_written)
{
    const ConvertResult result = convert_g729a(source_path, destination_path, sink);
    if (frames_written != nullptr)
        *frames_written = result.frames;
    const ConvertWording &wording = convert_wording(result.failure);
    sink.line(wording.message);
    return wording.exit_status;
}
