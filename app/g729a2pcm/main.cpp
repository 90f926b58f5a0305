// g729a2pcm: converts a WAV file of G.729 Annex A coded speech into a 16-bit
// mono PCM WAV file at 8000 Hz. This file holds the command line: the
// standard descriptors, the banner, --help and --version, and where the
// messages go; the conversion itself is convert_g729a_wav.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "g729a/g729a.h"
#include "io/output_file.h"
#include "g729a2pcm/pcm_convert.h"
#include "io/standard_streams.h"

// The --help text after the banner: the usage, then one line per exit code.
const char *const HELP_LINES[] = {
    "Uso: g729a2pcm ORIGEN DESTINO",
    "  0  Proceso terminado: el destino contiene todo el audio del origen",
    "  1  no se dieron exactamente dos ficheros",
    "  2  no se pudo abrir el origen o el destino, o el destino es el origen",
    "  3  el origen no es un wav o no contiene audio G729A",
    "  4  no se pudo leer el origen o escribir el destino; el destino queda como estaba",
};

// True when path names the file that is open as standard output (as
// /dev/stdout does): the messages must then stay out of it.
static bool is_standard_output(const char *path)
{
    struct stat out, dest;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path, &dest) == 0 && same_file(out, dest);
}

// Writes one message line to the stream given as context.
static void write_line(void *context, const char *line)
{
    FILE *stream = static_cast<FILE *>(context);
    fputs(line, stream);
    fputc('\n', stream);
}

int main(int argc, char **argv)
{
    open_missing_standard_descriptors();
    install_interrupt_cleanup();

    FILE *messages = stdout;
    if (argc == 3 && is_standard_output(argv[2]))
        messages = stderr;
    MessageSink sink;
    sink.write = write_line;
    sink.context = messages;

    sink.line(MSG_BANNER_LINE_1);
    sink.line(MSG_BANNER_LINE_2);
    sink.line("");
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        for (const char *line : HELP_LINES)
            sink.line(line);
        return CONVERT_DONE;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        sink.line((std::string("g729a2pcm ") + g729a_version()).c_str());
        return CONVERT_DONE;
    }
    if (argc != 3) {
        sink.line(MSG_ARGUMENTS);
        return CONVERT_ARGUMENTS;
    }
    return convert_g729a_wav(argv[1], argv[2], sink);
}
