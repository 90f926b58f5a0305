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

#include "command_fixture.h"
// The original interface, as the existing programs that still use it do.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"
#include "decoder/regression_inputs.h"

namespace {

using namespace command_test;

TEST_F(Command, WrongArgumentCountOpensNoFile)
{
    std::string source = put_file("in.wav", sample_bytes());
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
        {"empty", put_file("empty.wav", {}), 3, NOT_WAV},
        {"three bytes", put_file("rif.wav", {'R', 'I', 'F'}), 3, NOT_WAV},
        {"lower case", put_file("lower.wav", lower), 3, NOT_WAV},
        {"RIFX", put_file("rifx.wav", rifx), 3, NOT_WAV},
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
    expect_outcome(convert(put_file("overflow.g729a.wav", canonical_source(frames)), destination),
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
    std::string source = put_file("in.wav", Bytes(sample.begin(), sample.begin() + 44));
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
        std::string source = put_file("in.wav", canonical_source(longer, 36 + n, n));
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

        std::string source = put_file("in.wav", c.source);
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
        std::string source = put_file("in.wav", Bytes(sample.begin(), sample.begin() + len));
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
    std::string source = put_file("in.wav", sample_bytes());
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
    std::string source = put_file("in.wav", sample_bytes());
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
    std::string source = put_file("in.wav", sample_bytes());
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Bytes kept = {'k', 'e', 'e', 'p'};
    std::string destination = path("out.wav");
    write_file(destination, kept);
    fs::permissions(destination, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    std::vector<std::string> to_itself = argv;
    argv.push_back(source);
    argv.push_back(destination);
    expect_outcome(test_process::run(argv), 2, OPEN_DESTINATION);
    EXPECT_EQ(read_file(destination), kept);
    EXPECT_EQ(read_file(source), sample_bytes());

    // A destination that is the source still gets the same-file message
    // although it could not be written anyway.
    to_itself.push_back(source);
    to_itself.push_back(source);
    expect_outcome(test_process::run(to_itself), 2, SAME_FILE);
    EXPECT_EQ(read_file(source), sample_bytes());
    EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{});
}

TEST_F(Command, FailedWriteReportsAndLeavesTheDestinationAsItWas)
{
    expect_outcome(convert(repo_path(SAMPLE), "/dev/full"), 4, WRITE, "/dev/full");

    // A file size limit makes the writes fail at a chosen point: before the
    // header, inside it, among the samples, at the very last byte. The
    // command ignores SIGXFSZ itself, so that the write fails instead.
    const rlim_t full_size = 44 + 160 * SAMPLE_FRAMES;
    const rlim_t limits[] = {0, 20, 44, 4096, 30000, full_size - 1};
    const Bytes kept(100, 'k');
    for (bool existed : {false, true}) {
        for (rlim_t limit : limits) {
            std::string what = "limit " + std::to_string(limit) + (existed ? ", existing file" : "");
            std::string destination = path("out.wav");
            if (existed)
                write_file(destination, kept);
            test_process::Options options;
            options.file_size_limit = limit;
            expect_outcome(run({repo_path(SAMPLE), destination}, options), 4, WRITE, what);
            if (existed) {
                EXPECT_EQ(read_file(destination), kept) << what;
            } else {
                EXPECT_FALSE(fs::exists(destination)) << what;
            }
            EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{}) << what;
            fs::remove(destination);
        }
    }
    // The whole output fits exactly.
    test_process::Options options;
    options.file_size_limit = full_size;
    expect_outcome(run({repo_path(SAMPLE), path("out.wav")}, options), 0, DONE);
    EXPECT_EQ(fs::file_size(path("out.wav")), full_size);
}

class ReadError : public Command, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadError, AfterTheHeadLeavesTheDestinationAsItWas)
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
    const Bytes kept = {'k', 'e', 'p', 't'};
    const bool existed = GetParam();
    if (existed)
        write_file(destination, kept);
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
        // its temporary file and sleeps waiting for more.
        do {
            int queued = -1;
            if (ioctl(slave, FIONREAD, &queued) == 0 && queued == 0 && !temporaries_in(dir_).empty() &&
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
    if (existed) {
        EXPECT_EQ(read_file(destination), kept);
    } else {
        EXPECT_FALSE(fs::exists(destination));
    }
    EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DestinationExisted, ReadError, ::testing::Bool());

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

// A pipe destination, /dev/stdout, holds exactly the converted bytes; the
// messages go to standard error.
void expect_piped_output(const Result &r, const Bytes &expected, const std::string &what)
{
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_TRUE(r.output == std::string(expected.begin(), expected.end())) << what << ": output differs";
    EXPECT_EQ(messages(r.errors), BANNER + DONE + "\n") << what;
}

TEST_F(Command, DestinationIsAPipe)
{
    const Bytes frames = sample_frames();
    Result from_file = run({repo_path(SAMPLE), "/dev/stdout"});
    expect_piped_output(from_file, converted(frames), "from a file");

    // A long stream without a data size: the header follows from the RIFF
    // size S alone, as 16 x (S - 36) saturated at 2^32 - 1 (the largest value
    // also when S < 36), and cannot be corrected in a pipe.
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
        {35, 4294967295u, 4294967295u},
        {0, 4294967295u, 4294967295u},
        {53687128, 858993472u, 858993508u},  // 80 x S wrapped in 32 bits
        {268435491, 4294967280u, 4294967295u},
        {4294967295u, 4294967295u, 4294967295u},
    };
    for (const Case &c : cases) {
        std::string what = "RIFF size " + std::to_string(c.riff_size);
        Result r = test_process::run_with_input({command_path(), "/dev/stdin", "/dev/stdout"},
                                                canonical_source(long_frames, c.riff_size, 0));
        expect_piped_output(r, concat({pcm_header(c.data_length, c.header_riff_size), long_samples}), what);
    }
}

}  // namespace
