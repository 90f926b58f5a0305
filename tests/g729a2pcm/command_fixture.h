// What the process tests of the command share: the bytes of coded sources
// (from le_bytes.h) and PCM headers built field by field, the command's
// messages, and a fixture that runs the command in a temporary folder of its
// own.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "temp_folder.h"
#include "process.h"
#include "support.h"

namespace command_test {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_process::Result;
using test_support::command_path;
using test_support::read_file;
using test_support::repo_path;
using test_support::write_file;

inline const std::string BANNER = "TELMIRA\nConvertidor de WAVs G729A a PCM\n\n";
inline const std::string ARGUMENTS = "Debe introducir el archivo wav de origen y el archivo wav de destino.";
inline const std::string OPEN_SOURCE = "No se pudo abrir el fichero de origen";
inline const std::string OPEN_DESTINATION = "No se pudo abrir el fichero de destino";
inline const std::string NOT_WAV = "El fichero de entrada no es un wav";
inline const std::string SAME_FILE = "El fichero de destino es el mismo que el de origen";
inline const std::string READ = "No se pudo leer el fichero de origen";
inline const std::string WRITE = "No se pudo escribir el fichero de destino";
inline const std::string DONE = "Proceso terminado";

inline const char SAMPLE[] = "samples/en-female-hello.g729a.wav";
inline constexpr uint32_t SAMPLE_FRAMES = 325;

using test_support::put_tag;
using test_support::put_le16;
using test_support::put_le32;
using test_support::canonical_source;
using test_support::chunk;
using test_support::coded_fmt;
using test_support::concat;
using test_support::names_in;
using test_support::riff_head;
using test_support::tail_from;

inline void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes filler(size_t n, unsigned char value = 0) { return Bytes(n, value); }

// The header of a mono 8000 Hz 16-bit PCM file, field by field.
inline Bytes pcm_header(uint32_t data_length, uint32_t riff_size)
{
    Bytes h = riff_head(riff_size);
    put_tag(h, "fmt ");
    put_le32(h, 16);
    put_le16(h, 1);      // PCM
    put_le16(h, 1);      // mono
    put_le32(h, 8000);   // samples per second
    put_le32(h, 16000);  // bytes per second
    put_le16(h, 2);      // block alignment
    put_le16(h, 16);     // bits per sample
    put_tag(h, "data");
    put_le32(h, data_length);
    return h;
}

inline Bytes pcm_header(uint32_t data_length) { return pcm_header(data_length, data_length + 36); }

inline Bytes sample_bytes() { return read_file(repo_path(SAMPLE)); }

inline Bytes sample_frames()
{
    Bytes all = sample_bytes();
    return Bytes(all.begin() + 44, all.begin() + 44 + 10 * SAMPLE_FRAMES);
}

inline Bytes repeated(const Bytes &bytes, int times)
{
    Bytes out;
    for (int i = 0; i < times; i++)
        append(out, bytes);
    return out;
}

// What the command printed, without the LSP warnings the decoder may give on
// bytes that are not coded speech.
inline std::string messages(const std::string &output)
{
    std::istringstream in(output);
    std::string line, kept;
    while (std::getline(in, line))
        if (line != "warning LSP Low " && line != "warning LSP High ")
            kept += line + "\n";
    return kept;
}

inline void expect_outcome(const Result &r, int exit_code, const std::string &message, const std::string &what = "")
{
    EXPECT_EQ(r.exit_code, exit_code) << what;
    EXPECT_EQ(messages(r.output), BANNER + message + "\n") << what;
}

// The names of the temporary files in dir that the command writes its
// output to before renaming it (".<name>.g729a2pcm-<pid>-XXXXXX").
inline std::set<std::string> temporaries_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const std::string &name : names_in(dir))
        if (name[0] == '.' && name.find(".g729a2pcm-") != std::string::npos)
            names.insert(name);
    return names;
}

class Command : public test_support::TempFolderTest {
protected:
    // Runs the command; a regular source must come out of it unchanged.
    // (/proc files pass for regular ones but are not files on disk.)
    Result run(const std::vector<std::string> &args, const test_process::Options &options = {}) const
    {
        bool regular_source =
            !args.empty() && args[0].rfind("/proc/", 0) != 0 && fs::is_regular_file(args[0]);
        Bytes before = regular_source ? read_file(args[0]) : Bytes{};
        std::vector<std::string> argv{command_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = test_process::run(argv, options);
        if (regular_source) {
            EXPECT_EQ(read_file(args[0]), before) << "the source changed";
        }
        return r;
    }

    Result convert(const std::string &source, const std::string &destination) const
    {
        return run({source, destination});
    }

    // The command's output for frames behind a canonical header: what any
    // other layout of the same frames must give too.
    Bytes converted(const Bytes &frames) const
    {
        std::string source = put_file("reference.g729a.wav", canonical_source(frames));
        std::string destination = path("reference.wav");
        Result r = convert(source, destination);
        EXPECT_EQ(r.exit_code, 0) << "reference conversion";
        Bytes out = read_file(destination);
        fs::remove(source);
        fs::remove(destination);
        return out;
    }

    // Only the samples of converted(frames).
    Bytes samples_of(const Bytes &frames) const { return tail_from(converted(frames), 44); }
};

// The state letter of a process: 'S' while it sleeps, in a read for instance.
inline char process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

}  // namespace command_test
