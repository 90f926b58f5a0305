// The converter run as a process: its messages and exit codes, the files it
// writes, and what it leaves behind when something fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "g729a/decoder.h"
#include "decoder/regression_inputs.h"
#include "process.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_process::Result;
using test_support::command_path;
using test_support::read_file;
using test_support::repo_path;
using test_support::write_file;

const std::string BANNER = "TELMIRA\nConvertidor de WAVs G729A a PCM\n\n";
const std::string ARGUMENTS = "Debe introducir el archivo wav de origen y el archivo wav de destino.";
const std::string OPEN_SOURCE = "No se pudo abrir el fichero de origen";
const std::string OPEN_DESTINATION = "No se pudo abrir el fichero de destino";
const std::string NOT_WAV = "El fichero de entrada no es un wav";
const std::string SAME_FILE = "El fichero de destino es el mismo que el de origen";
const std::string READ = "No se pudo leer el fichero de origen";
const std::string WRITE = "No se pudo escribir el fichero de destino";
const std::string DONE = "Proceso terminado";

const char SAMPLE[] = "samples/en-female-hello.g729a.wav";
constexpr uint32_t SAMPLE_FRAMES = 325;

void put_tag(Bytes &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }

void put_le16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_le32(Bytes &out, uint32_t v)
{
    put_le16(out, static_cast<uint16_t>(v));
    put_le16(out, static_cast<uint16_t>(v >> 16));
}

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        append(out, p);
    return out;
}

// A chunk with the given size field followed by payload.
Bytes chunk(const char *id, uint32_t size_field, const Bytes &payload)
{
    Bytes out;
    put_tag(out, id);
    put_le32(out, size_field);
    append(out, payload);
    return out;
}

Bytes chunk(const char *id, const Bytes &payload)
{
    return chunk(id, static_cast<uint32_t>(payload.size()), payload);
}

Bytes filler(size_t n, unsigned char value = 0) { return Bytes(n, value); }

Bytes riff_head(uint32_t riff_size, const char *form = "WAVE")
{
    Bytes out;
    put_tag(out, "RIFF");
    put_le32(out, riff_size);
    put_tag(out, form);
    return out;
}

// The 16-byte format chunk of the shipped samples.
Bytes coded_fmt()
{
    Bytes payload;
    put_le16(payload, 0x0083);
    put_le16(payload, 1);
    put_le32(payload, 8000);
    put_le32(payload, 1000);
    put_le16(payload, 10);
    put_le16(payload, 0);
    return chunk("fmt ", payload);
}

// A coded source laid out like the shipped samples: 44 bytes, then frames.
Bytes canonical_source(const Bytes &frames, uint32_t riff_size, uint32_t data_size)
{
    return concat({riff_head(riff_size), coded_fmt(), chunk("data", data_size, frames)});
}

Bytes canonical_source(const Bytes &frames)
{
    uint32_t n = static_cast<uint32_t>(frames.size());
    return canonical_source(frames, 36 + n, n);
}

// The header of a mono 8000 Hz 16-bit PCM file, field by field.
Bytes pcm_header(uint32_t data_length, uint32_t riff_size)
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

Bytes pcm_header(uint32_t data_length) { return pcm_header(data_length, data_length + 36); }

Bytes sample_bytes() { return read_file(repo_path(SAMPLE)); }

Bytes sample_frames()
{
    Bytes all = sample_bytes();
    return Bytes(all.begin() + 44, all.begin() + 44 + 10 * SAMPLE_FRAMES);
}

Bytes repeated(const Bytes &bytes, int times)
{
    Bytes out;
    for (int i = 0; i < times; i++)
        append(out, bytes);
    return out;
}

Bytes tail_from(const Bytes &bytes, size_t offset) { return Bytes(bytes.begin() + offset, bytes.end()); }

// What the command printed, without the LSP warnings the decoder may give on
// bytes that are not coded speech.
std::string messages(const std::string &output)
{
    std::istringstream in(output);
    std::string line, kept;
    while (std::getline(in, line))
        if (line != "warning LSP Low " && line != "warning LSP High ")
            kept += line + "\n";
    return kept;
}

void expect_outcome(const Result &r, int exit_code, const std::string &message, const std::string &what = "")
{
    EXPECT_EQ(r.exit_code, exit_code) << what;
    EXPECT_EQ(messages(r.output), BANNER + message + "\n") << what;
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class Command : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "g729a2pcm-command-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string write_source(const std::string &name, const Bytes &bytes) const
    {
        write_file(path(name), bytes);
        return path(name);
    }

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
        std::string source = write_source("reference.g729a.wav", canonical_source(frames));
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

    std::string dir_;
};

TEST_F(Command, WrongArgumentCountOpensNoFile)
{
    std::string source = write_source("in.wav", sample_bytes());
    std::string destination = path("out.wav");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {source},
        {source, destination, path("extra")},
        {source, destination, path("extra"), path("more")},
    };
    for (const auto &args : cases) {
        Result r = run(args);
        expect_outcome(r, 1, ARGUMENTS, std::to_string(args.size()) + " arguments");
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"in.wav"});
    }
}

TEST_F(Command, BadSourceNeitherCreatesNorTouchesTheDestination)
{
    Bytes sample = sample_bytes();
    Bytes lower = sample, rifx = sample;
    std::copy_n("riff", 4, lower.begin());
    std::copy_n("RIFX", 4, rifx.begin());
    fs::create_directory(path("folder"));
    struct Case {
        const char *name;
        std::string source;
        int exit_code;
        const std::string &message;
    };
    const Case cases[] = {
        {"missing", path("missing.wav"), 2, OPEN_SOURCE},
        {"directory", path("folder"), 2, OPEN_SOURCE},
        {"empty", write_source("empty.wav", {}), 3, NOT_WAV},
        {"three bytes", write_source("rif.wav", {'R', 'I', 'F'}), 3, NOT_WAV},
        {"lower case", write_source("lower.wav", lower), 3, NOT_WAV},
        {"RIFX", write_source("rifx.wav", rifx), 3, NOT_WAV},
        // Reading address 0 of the process's own memory fails.
        {"unreadable", "/proc/self/mem", 4, READ},
    };
    const Bytes kept = {'k', 'e', 'e', 'p'};
    for (const Case &c : cases) {
        std::string destination = path("out.wav");
        expect_outcome(convert(c.source, destination), c.exit_code, c.message, c.name);
        EXPECT_FALSE(fs::exists(destination)) << c.name;

        write_file(destination, kept);
        expect_outcome(convert(c.source, destination), c.exit_code, c.message, c.name);
        EXPECT_EQ(read_file(destination), kept) << c.name;
        fs::remove(destination);
    }
}

TEST_F(Command, CanonicalSampleGivesEightySamplesPerFrameBehindAMatchingHeader)
{
    std::string destination = path("out.wav");
    expect_outcome(convert(repo_path(SAMPLE), destination), 0, DONE);
    Bytes out = read_file(destination);
    ASSERT_EQ(out.size(), 44u + 160u * SAMPLE_FRAMES);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 44), pcm_header(160 * SAMPLE_FRAMES));
}

// The only test in this program that runs the decoder itself: part of its
// state is fresh only once per process.
TEST_F(Command, OutputEqualsDecodingTheFramesInProcess)
{
    std::string destination = path("out.wav");
    expect_outcome(convert(repo_path(SAMPLE), destination), 0, DONE);

    std::vector<test_support::CodedFrame> frames = test_support::coded_frames(repo_path(SAMPLE));
    Bytes expected = pcm_header(static_cast<uint32_t>(160 * frames.size()));
    decoder_init();
    for (const auto &frame : frames) {
        int16_t samples[80];
        decode_frame(frame.data(), samples, 0);
        for (int16_t s : samples)
            put_le16(expected, static_cast<uint16_t>(s));
    }
    EXPECT_EQ(read_file(destination), expected);
}

// A stream that drives the excitation through infinity to NaN: the command
// still ends normally, the samples saturate and then stay at zero.
TEST_F(Command, OverflowingStreamEndsNormallyWithSaturatedThenZeroSamples)
{
    constexpr size_t FRAMES = regression::OVERFLOW_FRAMES;
    Bytes frames;
    for (const auto &frame : regression::overflow_frames(FRAMES))
        frames.insert(frames.end(), frame.begin(), frame.end());
    std::string destination = path("out.wav");
    expect_outcome(convert(write_source("overflow.g729a.wav", canonical_source(frames)), destination),
                   0, DONE);

    Bytes out = read_file(destination);
    ASSERT_EQ(out.size(), 44u + 160u * FRAMES);
    size_t saturated = 0, last_nonzero = 0;
    for (size_t i = 0; i < 80 * FRAMES; i++) {
        int16_t v = static_cast<int16_t>(out[44 + 2 * i] | out[45 + 2 * i] << 8);
        saturated += v == 32767 || v == -32768;
        if (v != 0)
            last_nonzero = i;
    }
    EXPECT_GT(saturated, 80u) << "the growing output saturates before it overflows";
    EXPECT_LT(last_nonzero, 80 * FRAMES / 2) << "after the overflow every sample is zero";
}

TEST_F(Command, HeaderOnlySourceGivesHeaderOnlyOutput)
{
    Bytes sample = sample_bytes();
    std::string source = write_source("in.wav", Bytes(sample.begin(), sample.begin() + 44));
    std::string destination = path("out.wav");
    write_file(destination, sample);  // a longer file is cut to the new output
    expect_outcome(convert(source, destination), 0, DONE);
    EXPECT_EQ(read_file(destination), pcm_header(0));
}

TEST_F(Command, TrailingPartialFrameIsDropped)
{
    Bytes frames = sample_frames();
    Bytes expected = converted(frames);
    for (uint32_t r = 1; r <= 9; r++) {
        Bytes longer = concat({frames, filler(r, 0x77)});
        uint32_t n = static_cast<uint32_t>(longer.size());
        std::string source = write_source("in.wav", canonical_source(longer, 36 + n, n));
        std::string destination = path("out.wav");
        expect_outcome(convert(source, destination), 0, DONE, std::to_string(r) + " extra bytes");
        EXPECT_EQ(read_file(destination), expected) << r << " extra bytes";
    }
}

TEST_F(Command, FramesAreFoundThroughTheChunks)
{
    const Bytes frames = sample_frames();
    const uint32_t n = static_cast<uint32_t>(frames.size());
    const Bytes fmt = coded_fmt();
    const Bytes list = chunk("LIST", concat({{'I', 'N', 'F', 'O'}, chunk("INAM", filler(9, 'x')), {0}}));
    const Bytes long_junk = chunk("junk", filler(70000));
    const Bytes junk_to_64k = chunk("junk", filler(65528 - 44));  // data header ends at 64 KiB
    const Bytes junk_past_64k = chunk("junk", filler(65530 - 44));
    struct Case {
        const char *name;
        Bytes source;
        bool frames_at_44;  // no data chunk reached: frames from offset 44 on
    };
    const Case cases[] = {
        {"RIFF size 0", canonical_source(frames, 0, n), false},
        {"RIFF size 36", canonical_source(frames, 36, n), false},
        {"18-byte format chunk and fact chunk",
         concat({riff_head(0), chunk("fmt ", concat({tail_from(fmt, 8), {0, 0}})),
                 chunk("fact", {0x10, 0x27, 0, 0}), chunk("data", frames)}),
         false},
        {"LIST chunk after the data", concat({canonical_source(frames), list}), false},
        {"data size 0", canonical_source(frames, 0, 0), false},
        {"data size past the end", canonical_source(frames, 36 + n, n + 1000), false},
        {"data size 0xFFFFFFFF", canonical_source(frames, 36 + n, 0xFFFFFFFF), false},
        {"odd chunk with its pad byte",
         concat({riff_head(0), fmt, chunk("note", filler(3, 'a')), {0}, chunk("data", frames)}), false},
        {"odd data size, pad byte, LIST",
         concat({riff_head(0), fmt, chunk("data", concat({frames, filler(5, 0x77)})), {0}, list}), false},
        {"data header ending at 64 KiB",
         concat({riff_head(0), fmt, junk_to_64k, chunk("data", frames)}), false},
        {"no data chunk", concat({riff_head(36 + n), fmt, chunk("junk", frames)}), true},
        {"chunk size past the end", concat({riff_head(36 + n), fmt, chunk("junk", n + 1000, frames)}),
         true},
        {"chunk size 0xFFFFFFFF", concat({riff_head(36 + n), fmt, chunk("junk", 0xFFFFFFFF, frames)}),
         true},
        {"not WAVE", concat({riff_head(36 + n, "WAVX"), fmt, chunk("data", frames)}), true},
        {"header longer than 64 KiB", concat({riff_head(0), fmt, long_junk, chunk("data", frames)}),
         true},
        {"data header ending past 64 KiB",
         concat({riff_head(0), fmt, junk_past_64k, chunk("data", frames)}), true},
    };
    const Bytes sample_samples = samples_of(frames);
    for (const Case &c : cases) {
        Bytes expected_frames = c.frames_at_44 ? tail_from(c.source, 44) : frames;
        Bytes samples = c.frames_at_44 ? samples_of(expected_frames) : sample_samples;
        uint32_t whole = static_cast<uint32_t>(expected_frames.size() / 10);
        ASSERT_EQ(samples.size(), 160u * whole) << c.name;

        std::string source = write_source("in.wav", c.source);
        std::string destination = path("out.wav");
        expect_outcome(convert(source, destination), 0, DONE, c.name);
        EXPECT_EQ(read_file(destination), concat({pcm_header(160 * whole), samples})) << c.name;
    }
}

TEST_F(Command, EveryTruncationOfTheSample)
{
    const Bytes sample = sample_bytes();
    const Bytes full = tail_from(converted(sample_frames()), 44);
    for (size_t len = 0; len <= 200; len++) {
        std::string what = std::to_string(len) + " bytes";
        std::string source = write_source("in.wav", Bytes(sample.begin(), sample.begin() + len));
        std::string destination = path("out.wav");
        Result r = convert(source, destination);
        if (len < 4) {
            expect_outcome(r, 3, NOT_WAV, what);
            EXPECT_FALSE(fs::exists(destination)) << what;
            continue;
        }
        // The data chunk claims more than is left: the frames run to the end.
        uint32_t frames = len > 44 ? static_cast<uint32_t>((len - 44) / 10) : 0;
        expect_outcome(r, 0, DONE, what);
        EXPECT_EQ(read_file(destination),
                  concat({pcm_header(160 * frames), Bytes(full.begin(), full.begin() + 160 * frames)}))
            << what;
        fs::remove(destination);
    }
}

TEST_F(Command, DestinationThatIsTheSourceIsRefused)
{
    std::string source = write_source("in.wav", sample_bytes());
    fs::create_hard_link(source, path("hard.wav"));
    fs::create_symlink(source, path("soft.wav"));
    const std::string destinations[] = {source, dir_ + "/./in.wav", path("hard.wav"), path("soft.wav")};
    for (const std::string &destination : destinations) {
        expect_outcome(convert(source, destination), 2, SAME_FILE, destination);
        EXPECT_EQ(read_file(destination), sample_bytes()) << destination;
    }
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.wav", "hard.wav", "soft.wav"}));
}

TEST_F(Command, DestinationThatCannotBeOpened)
{
    std::string source = write_source("in.wav", sample_bytes());
    fs::create_directory(path("folder"));
    const std::string destinations[] = {path("missing/out.wav"), path("folder")};
    for (const std::string &destination : destinations)
        expect_outcome(convert(source, destination), 2, OPEN_DESTINATION, destination);
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_TRUE(fs::is_directory(path("folder")));
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

TEST_F(Command, ReadOnlyDestinationIsNotOpened)
{
    // Root writes to any file, so the command then runs as nobody, in a
    // folder that user can enter, from a source it can read.
    std::vector<std::string> argv{command_path()};
    if (geteuid() == 0) {
        argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                command_path()};
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        if (test_process::run(argv).exit_code != 1)
            GTEST_SKIP() << "the command cannot be run as nobody";
    }
    std::string source = write_source("in.wav", sample_bytes());
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Bytes kept = {'k', 'e', 'e', 'p'};
    std::string destination = path("out.wav");
    write_file(destination, kept);
    fs::permissions(destination, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    argv.push_back(source);
    argv.push_back(destination);
    expect_outcome(test_process::run(argv), 2, OPEN_DESTINATION);
    EXPECT_EQ(read_file(destination), kept);
    EXPECT_EQ(read_file(source), sample_bytes());
}

TEST_F(Command, FailedWriteReportsAndRemovesThePartialDestination)
{
    expect_outcome(convert(repo_path(SAMPLE), "/dev/full"), 4, WRITE, "/dev/full");

    // A file size limit makes the writes fail at a chosen point: before the
    // header, inside it, among the samples, at the very last byte.
    const rlim_t full_size = 44 + 160 * SAMPLE_FRAMES;
    const rlim_t limits[] = {0, 20, 44, 4096, 30000, full_size - 1};
    for (bool existed : {false, true}) {
        for (rlim_t limit : limits) {
            std::string what = "limit " + std::to_string(limit) + (existed ? ", existing file" : "");
            std::string destination = path("out.wav");
            if (existed)
                write_file(destination, Bytes(100, 'k'));
            test_process::Options options;
            options.file_size_limit = limit;
            expect_outcome(run({repo_path(SAMPLE), destination}, options), 4, WRITE, what);
            EXPECT_FALSE(fs::exists(destination)) << what;
        }
    }
    // The whole output fits exactly.
    test_process::Options options;
    options.file_size_limit = full_size;
    expect_outcome(run({repo_path(SAMPLE), path("out.wav")}, options), 0, DONE);
    EXPECT_EQ(fs::file_size(path("out.wav")), full_size);
}

// The state letter of a process: 'S' while it sleeps, in a read for instance.
char process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

TEST_F(Command, ReadErrorAfterTheHeadRemovesThePartialDestination)
{
    // A pseudo-terminal whose other side closes fails the reader's next read
    // with an input/output error.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminals";
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

    // More than the head, from a source that announces far more frames.
    const Bytes source = canonical_source(repeated(sample_frames(), 25), 0, 10 * 100000);
    const std::string destination = path("out.wav");
    bool reading_on = false;
    test_process::Options options;
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);  // a command that stops reading ends the writing
    options.while_running = [&](pid_t pid) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto waiting = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return process_state(pid) != 'Z' && std::chrono::steady_clock::now() < deadline;
        };
        for (size_t done = 0; done < source.size();) {
            ssize_t n = write(master, source.data() + done, source.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EAGAIN && waiting()))
                break;
        }
        // Close only once the command has taken every byte, written into
        // its destination and sleeps waiting for more.
        do {
            int queued = -1;
            if (ioctl(slave, FIONREAD, &queued) == 0 && queued == 0 && fs::exists(destination) &&
                process_state(pid) == 'S') {
                reading_on = true;
                break;
            }
        } while (waiting());
        close(master);
    };
    Result r = run({terminal, destination}, options);
    close(slave);
    EXPECT_TRUE(reading_on);
    expect_outcome(r, 4, READ);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Command, SourceThroughAPipe)
{
    const Bytes frames = sample_frames();
    const uint32_t n = static_cast<uint32_t>(frames.size());
    const Bytes long_frames = repeated(frames, 21);  // longer than the 64 KiB head
    const uint32_t long_n = static_cast<uint32_t>(long_frames.size());
    const Bytes samples = samples_of(frames);
    const Bytes long_samples = samples_of(long_frames);
    struct Case {
        const char *name;
        Bytes source;
        const Bytes &samples;
    };
    // A stream that ends within the head has a known length; a longer one
    // without a data size gets its header corrected once it has ended.
    const Case cases[] = {
        {"short", canonical_source(frames), samples},
        {"short, data size 0", canonical_source(frames, 36, 0), samples},
        {"long", canonical_source(long_frames), long_samples},
        {"long, data size 0", canonical_source(long_frames, 36, 0), long_samples},
        {"long, RIFF size 0, chunk size 0xFFFFFFFF",
         concat({riff_head(0), coded_fmt(), chunk("junk", 0xFFFFFFFF, long_frames)}), long_samples},
        {"long, not WAVE", concat({riff_head(36 + long_n, "WAVX"), coded_fmt(), chunk("data", long_frames)}),
         long_samples},
    };
    ASSERT_EQ(samples.size(), 16u * n);
    for (const Case &c : cases) {
        std::string destination = path("out.wav");
        Result r = test_process::run_with_input({command_path(), "/dev/stdin", destination}, c.source);
        expect_outcome(r, 0, DONE, c.name);
        EXPECT_EQ(read_file(destination),
                  concat({pcm_header(static_cast<uint32_t>(c.samples.size())), c.samples}))
            << c.name;
        fs::remove(destination);
    }
}

// Splits what went into a pipe destination, /dev/stdout, from the messages
// around it.
void expect_piped_output(const Result &r, const Bytes &expected, const std::string &what)
{
    EXPECT_EQ(r.exit_code, 0) << what;
    std::string wav(expected.begin(), expected.end());
    size_t at = r.output.find(wav);
    ASSERT_NE(at, std::string::npos) << what << ": output not found";
    std::string rest = r.output.substr(0, at) + r.output.substr(at + wav.size());
    EXPECT_EQ(rest, BANNER + DONE + "\n") << what;
}

TEST_F(Command, DestinationIsAPipe)
{
    const Bytes frames = sample_frames();
    Result from_file = run({repo_path(SAMPLE), "/dev/stdout"});
    expect_piped_output(from_file, converted(frames), "from a file");

    // A long stream without a data size: the header follows from the RIFF
    // size alone, 2 * ((size * 80 - 2880) div 10) modulo 2^32, and cannot
    // be corrected in a pipe.
    const Bytes long_frames = repeated(frames, 21);
    const uint32_t long_n = static_cast<uint32_t>(long_frames.size());
    const Bytes long_samples = samples_of(long_frames);
    struct Case {
        uint32_t riff_size;
        uint32_t data_length;
        uint32_t header_riff_size;
    };
    const Case cases[] = {
        {36 + long_n, 16 * long_n, 16 * long_n + 36},
        {36, 0, 36},
        {0, 858992882u, 858992918u},
    };
    for (const Case &c : cases) {
        std::string what = "RIFF size " + std::to_string(c.riff_size);
        Result r = test_process::run_with_input({command_path(), "/dev/stdin", "/dev/stdout"},
                                                canonical_source(long_frames, c.riff_size, 0));
        expect_piped_output(r, concat({pcm_header(c.data_length, c.header_riff_size), long_samples}), what);
    }
}

}  // namespace
