// g729a-decode run as a process: the same samples from every kind of input,
// pipes, float and resampled output, stereo, many files on threads, exit
// codes, refused formats, existing outputs, interruption and messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "le_bytes.h"
#include "temp_folder.h"
#include "decoder/regression_inputs.h"
#include "g729a/decoder.hpp"
#include "pcm.h"
#include "process.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_process::lines_of;
using test_process::Result;
using test_support::read_file;
using test_support::same_bits;
using test_support::repo_path;
using test_support::write_file;

const std::string DECODE = G729A_DECODE_COMMAND;

using test_support::concat;
using test_support::fmt_chunk;
using test_support::le16;
using test_support::le32;
using test_support::names_in;
using test_support::put_le16;
using test_support::put_le32;
using test_support::riff;
using test_support::parity_fails;
using test_support::tail_from;

Bytes chunk(const char *id, const Bytes &payload) { return test_support::padded_chunk(id, payload); }

// The extension of a WAVE_FORMAT_EXTENSIBLE chunk with a PCM sub-format.
Bytes extensible_pcm(uint16_t valid_bits)
{
    Bytes e;
    put_le16(e, 22);
    put_le16(e, valid_bits);
    put_le32(e, 4);  // front centre
    const unsigned char guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    e.insert(e.end(), guid, guid + 16);
    return e;
}

Bytes g729_fmt() { return fmt_chunk(0x0083, 1, 8000, 0); }

Bytes frame_bytes(const std::vector<test_support::CodedFrame> &frames)
{
    Bytes out;
    for (const auto &f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

// The raw frames of a shipped sample (its frames follow a 44-byte header).
Bytes sample_frames(const std::string &name)
{
    return frame_bytes(test_support::coded_frames(repo_path("samples/" + name + ".g729a.wav")));
}

// What the library gives for a stream of raw frames.
struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<double> exact;  // the doubles before rounding
    size_t lsp_repairs = 0;
};

Decoded decode_in_process(const Bytes &frames)
{
    Decoded d;
    g729a::Decoder decoder;
    int16_t pcm[80];
    for (size_t at = 0; at + 10 <= frames.size(); at += 10) {
        unsigned flags = decoder.decode(&frames[at], pcm);
        d.lsp_repairs += ((flags & G729A_LSP_LOW) != 0) + ((flags & G729A_LSP_HIGH) != 0);
        d.pcm.insert(d.pcm.end(), pcm, pcm + 80);
        d.exact.insert(d.exact.end(), decoder.samples(), decoder.samples() + 80);
    }
    return d;
}

std::vector<int16_t> as_s16(const Bytes &b)
{
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<int16_t>(le16(b, 2 * i));
    return out;
}

template <typename T>
std::vector<T> as_floats(const Bytes &b)
{
    std::vector<T> out(b.size() / sizeof(T));
    std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
}

// The samples of a WAV file this command wrote: behind 44 bytes for PCM,
// 58 for float.
Bytes wav_data(const Bytes &wav) { return tail_from(wav, le16(wav, 20) == 3 ? 58 : 44); }

class Decode : public test_support::TempFolderTest {
protected:
    static Result run(const std::vector<std::string> &args, const test_process::Options &options = {})
    {
        std::vector<std::string> argv{DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_process::run(argv, options);
    }

    static Result run_with_input(const std::vector<std::string> &args, const Bytes &input)
    {
        std::vector<std::string> argv{DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_process::run_with_input(argv, input);
    }

    // Runs the command expecting success and returns the output file.
    Bytes decoded(const std::vector<std::string> &args, const std::string &output) const
    {
        fs::remove(output);
        std::vector<std::string> all = args;
        all.push_back(output);
        Result r = run(all);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        return read_file(output);
    }

    // g729a2pcm's output for a source file.
    Bytes g729a2pcm_output(const std::string &source) const
    {
        const std::string out = path("g729a2pcm-out.wav");
        Result r = test_process::run({test_support::command_path(), source, out});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        Bytes bytes = read_file(out);
        fs::remove(out);
        return bytes;
    }
};

TEST_F(Decode, EveryKindOfInputGivesG729a2pcmsBytes)
{
    for (const std::string &name : test_support::sample_names()) {
        const std::string wav = repo_path("samples/" + name + ".g729a.wav");
        const Bytes wav_bytes = read_file(wav);
        const Bytes raw_bytes = sample_frames(name);
        const std::string raw = put_file(name + ".g729", raw_bytes);
        const Bytes expected = g729a2pcm_output(wav);
        const Bytes expected_samples = tail_from(expected, 44);
        const std::string out = path("out.wav");

        struct FileCase {
            const char *name;
            std::vector<std::string> args;
        };
        const FileCase file_cases[] = {
            {"WAV file", {wav}},
            {"raw file", {raw}},
            {"raw file with --raw", {"--raw", raw}},
            {"raw file as 16-bit WAV, said so", {"--format", "s16", "--rate", "8000", "--container", "wav", raw}},
        };
        for (const FileCase &c : file_cases)
            EXPECT_EQ(decoded(c.args, out), expected) << name << ": " << c.name;

        // Standard input: a regular file, and a pipe of either kind.
        int in = open(wav.c_str(), O_RDONLY | O_CLOEXEC);
        test_process::Options from_file;
        from_file.stdin_fd = in;
        fs::remove(out);
        EXPECT_EQ(run({"-", out}, from_file).exit_code, 0);
        close(in);
        EXPECT_EQ(read_file(out), expected) << name << ": WAV file on standard input";
        for (const Bytes *piped : {&wav_bytes, &raw_bytes}) {
            fs::remove(out);
            Result r = run_with_input({"-", out}, *piped);
            EXPECT_EQ(r.exit_code, 0) << r.errors;
            EXPECT_EQ(read_file(out), expected) << name << (piped == &wav_bytes ? ": WAV" : ": raw") << " pipe";
        }

        // Standard output: raw samples, unless a WAV is asked for; its header
        // then says "unknown length" in a pipe and is corrected in a file.
        Result raw_out = run_with_input({"-", "-"}, raw_bytes);
        EXPECT_EQ(raw_out.exit_code, 0) << raw_out.errors;
        EXPECT_EQ(Bytes(raw_out.output.begin(), raw_out.output.end()), expected_samples) << name << ": - to -";
        Result wav_out = run({"--container", "wav", wav, "-"});
        Bytes unknown_header = expected;
        unknown_header.resize(44);
        for (size_t at : {4, 40})
            for (size_t i = 0; i < 4; i++)
                unknown_header[at + i] = 0xff;
        EXPECT_EQ(Bytes(wav_out.output.begin(), wav_out.output.end()), concat({unknown_header, expected_samples}))
            << name << ": WAV into a pipe";
        for (const char *container : {"wav", "raw"}) {
            const std::string file = path("stdout.bin");
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            test_process::Options to_file;
            to_file.stdout_fd = fd;
            EXPECT_EQ(run({"--container", container, raw, "-"}, to_file).exit_code, 0);
            close(fd);
            EXPECT_EQ(read_file(file), std::string(container) == "wav" ? expected : expected_samples)
                << name << ": standard output is a file, " << container;
        }
        EXPECT_EQ(decoded({"--container", "raw", wav}, path("out.raw")), expected_samples) << name << ": raw file";
    }
}

// f64 is the decoder's doubles over 32768, f32 the same rounded once; a
// non-finite value is written as 0.0 and counted. Random frames, which do
// not look like G.729, are decoded with --force.
TEST_F(Decode, FloatOutputCarriesTheDoublesBeforeRounding)
{
    regression::Input random, overflow;
    ASSERT_TRUE(regression::make_input("random", random));
    ASSERT_TRUE(regression::make_input("overflow", overflow));
    struct Case {
        const char *name;
        Bytes frames;
    };
    const Case cases[] = {
        {"en-male-weather", sample_frames("en-male-weather")},
        {"random frames", frame_bytes(random.frames)},
        {"overflowing stream", frame_bytes(overflow.frames)},
    };
    for (const Case &c : cases) {
        const Decoded ref = decode_in_process(c.frames);
        const std::string in = put_file("in.g729", c.frames);
        // Frames with a non-finite double; and, in f32, also those with a
        // finite double past the largest float.
        size_t nonfinite_frames = 0, nonfinite_f32_frames = 0;
        for (size_t f = 0; f < ref.exact.size() / 80; f++) {
            nonfinite_frames += !std::isfinite(ref.exact[80 * f + 79]);
            bool any = false;
            for (size_t i = 80 * f; i < 80 * f + 80; i++)
                any = any || !std::isfinite(static_cast<float>(ref.exact[i] / 32768.0));
            nonfinite_f32_frames += any;
        }

        const std::vector<double> f64 = as_floats<double>(
            decoded({"--force", "--format", "f64", "--container", "raw", in}, path("out.f64")));
        const std::vector<float> f32 = as_floats<float>(
            decoded({"--force", "--format", "f32", "--container", "raw", in}, path("out.f32")));
        ASSERT_EQ(f64.size(), ref.exact.size()) << c.name;
        ASSERT_EQ(f32.size(), ref.exact.size()) << c.name;
        size_t mismatches = 0, zeroed = 0, past_float = 0;
        for (size_t i = 0; i < ref.exact.size(); i++) {
            const double x = std::isfinite(ref.exact[i]) ? ref.exact[i] : 0.0;
            const float single = static_cast<float>(x / 32768.0);
            zeroed += !std::isfinite(ref.exact[i]);
            past_float += !std::isfinite(single);
            mismatches += !same_bits(f64[i], x / 32768.0);
            mismatches += f32[i] != (std::isfinite(single) ? single : 0.0f);
        }
        EXPECT_EQ(mismatches, 0u) << c.name;

        // The WAV forms hold the same samples behind a float header.
        for (const char *format : {"f32", "f64"}) {
            const Bytes wav = decoded({"--force", "--format", format, in}, path("out.wav"));
            const Bytes raw = read_file(path(std::string("out.") + format));
            EXPECT_EQ(le16(wav, 20), 3) << c.name << " " << format << ": IEEE float";
            EXPECT_EQ(le32(wav, 46), ref.exact.size()) << c.name << " " << format << ": fact chunk";
            EXPECT_EQ(wav_data(wav), raw) << c.name << " " << format;
        }

        struct Warning {
            const char *format;
            size_t frames;
            const char *text;
        };
        const Warning warnings[] = {
            {"f64", nonfinite_frames, " frames decoded to infinite or NaN values, written as 0\n"},
            {"f32", nonfinite_f32_frames,
             " frames decoded to infinite or NaN values or past the largest 32-bit float, written as 0\n"},
        };
        for (const Warning &w : warnings) {
            Result r = run({"--force", "--format", w.format, in, path("out.wav")});
            const std::string warning = "g729a-decode: " + in + ": warning: " + std::to_string(w.frames) + w.text;
            EXPECT_EQ(r.errors, w.frames ? warning : "") << c.name << " " << w.format;
        }
        if (nonfinite_frames) {
            EXPECT_GT(zeroed, 80u) << c.name;
            EXPECT_GT(past_float, 0u) << c.name << ": finite doubles past the largest float";
        }

        // Resampled, no sample is infinite or NaN either.
        for (const char *format : {"f32", "f64"}) {
            const Bytes raw =
                decoded({"--force", "--rate", "16000", "--format", format, "--container", "raw", in}, path("16k"));
            size_t nonfinite = 0;
            if (std::string(format) == "f32") {
                for (float v : as_floats<float>(raw))
                    nonfinite += !std::isfinite(v);
            } else {
                for (double v : as_floats<double>(raw))
                    nonfinite += !std::isfinite(v);
            }
            EXPECT_EQ(nonfinite, 0u) << c.name << " " << format << " at 16 kHz";
        }
    }
}

// Signal-to-noise ratio of `test` against `reference`, in dB.
double snr_db(const std::vector<double> &reference, const std::vector<double> &test)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); i++) {
        signal += reference[i] * reference[i];
        noise += (test[i] - reference[i]) * (test[i] - reference[i]);
    }
    return 10 * std::log10(signal / noise);
}

TEST_F(Decode, ResampledOutputHasTheExactLengthAndTheSameSpeech)
{
    const Bytes frames = sample_frames("en-female-hello");
    const std::string in = put_file("hello.g729", frames);
    const uint64_t n = frames.size() / 10 * 80;
    const uint32_t rates[] = {8000, 11025, 16000, 22050, 44100, 48000};
    for (uint32_t rate : rates) {
        const std::string r = std::to_string(rate);
        const uint64_t expected = (n * rate + 4000) / 8000;
        const Bytes s16 = decoded({"--rate", r, "--container", "raw", in}, path("out.s16"));
        const Bytes f64 = decoded({"--rate", r, "--format", "f64", "--container", "raw", in}, path("out.f64"));
        const Bytes f32 = decoded({"--rate", r, "--format", "f32", "--container", "raw", in}, path("out.f32"));
        ASSERT_EQ(s16.size(), 2 * expected) << r;
        ASSERT_EQ(f64.size(), 8 * expected) << r;
        ASSERT_EQ(f32.size(), 4 * expected) << r;
        if (rate == 16000) {
            EXPECT_EQ(expected, 2 * n);
        }

        // One resampled signal in three formats: 16 bits rounded and
        // saturated by the decoder's own rule, without dither; f32 rounded
        // once from f64.
        const std::vector<int16_t> ints = as_s16(s16);
        const std::vector<double> doubles = as_floats<double>(f64);
        const std::vector<float> singles = as_floats<float>(f32);
        size_t mismatches = 0;
        for (size_t i = 0; i < expected; i++) {
            mismatches += ints[i] != reference::pcm16_from_double(doubles[i] * 32768.0);
            mismatches += singles[i] != static_cast<float>(doubles[i]);
        }
        EXPECT_EQ(mismatches, 0u) << r;
    }

    // The 16 kHz output's band below 4 kHz is the 8 kHz output's: sox
    // resampling the 8 kHz file gives the same speech.
    const std::string wav8k = path("8k.wav");
    decoded({in}, wav8k);
    const std::string sox16k = path("sox16k.f64");
    Result sox = test_process::run({"/usr/bin/sox", wav8k, "-e", "floating-point", "-b", "64", "-t", "raw", sox16k,
                                    "rate", "16000"});
    ASSERT_EQ(sox.exit_code, 0) << "sox is needed (tools/install-deps all installs it)";
    const std::vector<double> theirs = as_floats<double>(read_file(sox16k));
    const std::vector<double> ours =
        as_floats<double>(decoded({"--rate", "16000", "--format", "f64", "--container", "raw", in}, path("16k")));
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(theirs, ours), 40.0);
}

TEST_F(Decode, StereoChannelsAreTheMonoConversions)
{
    const std::string hello = put_file("hello.g729", sample_frames("en-female-hello"));  // 325 frames
    const std::string weather = repo_path("samples/en-male-weather.g729a.wav");     // 477 frames
    struct Case {
        const char *format;
        const char *rate;
    };
    const Case cases[] = {{"s16", "8000"}, {"f64", "8000"}, {"s16", "16000"}, {"f32", "44100"}};
    for (const Case &c : cases) {
        const std::vector<std::string> opts = {"--format", c.format, "--rate", c.rate, "--container", "raw"};
        const size_t width = std::string(c.format) == "s16" ? 2 : std::string(c.format) == "f32" ? 4 : 8;
        const std::string what = std::string(c.format) + " at " + c.rate;
        auto with = [&](std::initializer_list<std::string> more) {
            std::vector<std::string> all = opts;
            all.insert(all.end(), more);
            return all;
        };
        const Bytes short_mono = decoded(with({hello}), path("a"));
        const Bytes long_mono = decoded(with({weather}), path("b"));
        for (bool short_left : {true, false}) {
            const Bytes stereo = decoded(with({"--stereo", short_left ? hello : weather, short_left ? weather : hello}),
                                         path("lr"));
            ASSERT_EQ(stereo.size(), 2 * long_mono.size()) << what;
            Bytes left, right;
            for (size_t at = 0; at < stereo.size(); at += 2 * width) {
                left.insert(left.end(), stereo.begin() + at, stereo.begin() + at + width);
                right.insert(right.end(), stereo.begin() + at + width, stereo.begin() + at + 2 * width);
            }
            Bytes &shorter = short_left ? left : right;
            const Bytes &longer = short_left ? right : left;
            EXPECT_EQ(longer, long_mono) << what;
            EXPECT_EQ(Bytes(shorter.begin(), shorter.begin() + short_mono.size()), short_mono) << what;
            // At 8000 Hz the padding is silence itself; resampled, the
            // shorter side's last sound rings a little into it.
            if (std::string(c.rate) == "8000") {
                EXPECT_EQ(tail_from(shorter, short_mono.size()), Bytes(shorter.size() - short_mono.size(), 0))
                    << what;
            }
        }
    }
    // One side from standard input, and a WAV header for two channels.
    std::vector<std::string> argv = {DECODE, "--stereo", "-", weather, path("st.wav")};
    Result r = test_process::run_with_input(argv, sample_frames("en-female-hello"));
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const Bytes wav = read_file(path("st.wav"));
    EXPECT_EQ(le16(wav, 22), 2);
    EXPECT_EQ(le32(wav, 40), 477u * 80 * 4);
    EXPECT_EQ(wav_data(wav), decoded({"--container", "raw", "--stereo", hello, weather}, path("lr")));
}

// Inputs of many sizes and both kinds, with names that keep their outputs
// apart.
std::vector<std::string> make_inputs(const std::string &dir, size_t count)
{
    std::vector<Bytes> sources;
    for (const std::string &name : test_support::sample_names())
        sources.push_back(sample_frames(name));
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; i++) {
        const Bytes &frames = sources[i % sources.size()];
        const size_t length = 10 * (1 + (i * 37) % (frames.size() / 10));
        const Bytes part(frames.begin(), frames.begin() + static_cast<long>(length));
        const bool as_wav = i % 3 == 0;
        const std::string path = dir + "/call-" + std::to_string(i) + (as_wav ? ".wav" : ".g729");
        write_file(path, as_wav ? riff({g729_fmt(), chunk("data", part)}) : part);
        paths.push_back(path);
    }
    return paths;
}

// Many files on threads, each thread decoding up to four at once in the
// lanes of one vector and taking the next file as one ends (or, with
// G729A_LANES=1, one at a time), give each file's bytes decoded alone.
TEST_F(Decode, ManyFilesOnThreadsGiveTheBytesOfOneAtATime)
{
    struct Case {
        std::vector<std::string> options;
        size_t files;
        const char *jobs;
        const char *lanes;  // G729A_LANES, or null
    };
    const Case cases[] = {
        {{}, 200, "8", nullptr},
        {{"--rate", "16000", "--format", "f32"}, 40, "8", nullptr},
        {{}, 60, "1", nullptr},  // all through one thread's four lanes
        {{"--format", "f64"}, 30, "2", "3"},
        {{}, 60, "3", "1"},
    };
    for (const Case &c : cases) {
        fs::remove_all(path("in"));
        fs::remove_all(path("out"));
        const std::vector<std::string> inputs = make_inputs(path("in"), c.files);
        std::vector<std::string> args = c.options;
        for (const char *more : {"-j", c.jobs, "-d"})
            args.push_back(more);
        args.push_back(path("out"));
        args.insert(args.end(), inputs.begin(), inputs.end());
        if (c.lanes != nullptr)
            setenv("G729A_LANES", c.lanes, 1);
        Result r = run(args);
        unsetenv("G729A_LANES");
        const std::string what = std::string("-j ") + c.jobs + ", G729A_LANES=" + (c.lanes ? c.lanes : "");
        ASSERT_EQ(r.exit_code, 0) << r.errors << what;
        EXPECT_EQ(r.errors, "") << what;
        EXPECT_EQ(names_in(path("out")).size(), c.files) << what;
        for (size_t i = 0; i < inputs.size(); i++) {
            std::vector<std::string> single = c.options;
            single.push_back(inputs[i]);
            const Bytes alone = decoded(single, path("alone.wav"));
            EXPECT_EQ(read_file(path("out/call-" + std::to_string(i) + ".wav")), alone) << inputs[i] << ", " << what;
        }
    }
}

// G729A_LANES outside 1 to 4 is a usage error, before anything is written.
TEST_F(Decode, LanesOutsideOneToFourAreAUsageError)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    for (const char *lanes : {"0", "5", "x", "-1"}) {
        setenv("G729A_LANES", lanes, 1);
        Result r = run({"-d", path("out"), in});
        unsetenv("G729A_LANES");
        EXPECT_EQ(r.exit_code, 1) << lanes;
        EXPECT_NE(r.errors.find(std::string("G729A_LANES wants a whole number from 1 to 4, not '") + lanes + "'"),
                  std::string::npos)
            << r.errors;
        EXPECT_FALSE(fs::exists(path("out"))) << lanes;
    }
}

TEST_F(Decode, UsageErrorsTouchNothing)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    fs::create_directory(path("sub"));
    put_file("sub/in.wav", riff({g729_fmt(), chunk("data", sample_frames("en-female-hello"))}));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {in},
        {in, path("a.wav"), path("b.wav")},
        {"--stereo", in, path("out.wav")},
        {"--stereo", "-", "-", path("out.wav")},
        {"--rate", "7999", in, path("out.wav")},
        {"--rate", "48001", in, path("out.wav")},
        {"--rate", "16k", in, path("out.wav")},
        {"--format", "s24", in, path("out.wav")},
        {"--container", "mp3", in, path("out.wav")},
        {"-j", "0", "-d", path("out"), in},
        {"--jobs=x", "-d", path("out"), in},
        {"--no-such-option", in, path("out.wav")},
        {"-x", in, path("out.wav")},
        {in, path("out.wav"), "--rate"},
        {"-d", path("out")},
        {"-d", path("out"), "-"},
        {"-d", path("out"), "--stereo", in, in},
        {"-n", "--skip-existing", in, path("out.wav")},
    };
    for (const auto &args : cases) {
        std::string what;
        for (const std::string &a : args)
            what += a + " ";
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_NE(r.errors.find("g729a-decode: "), std::string::npos) << what;
        EXPECT_NE(r.errors.find("Try 'g729a-decode --help'"), std::string::npos) << what;
        EXPECT_EQ(r.output, "") << what;
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.g729", "sub"})) << what;
        EXPECT_EQ(names_in(path("sub")), std::set<std::string>{"in.wav"}) << what;
    }
}

// Slips of the command line that used to destroy a file: an empty OUTDIR
// taken as no -d (the last input replaced), a report naming an input
// (truncated before it is read) or an output (replaced by it, or making
// --skip-existing skip it). Each is a usage error before anything is
// opened for writing.
TEST_F(Decode, SlipsOfTheCommandLineLeaveEveryFileAsItWas)
{
    const Bytes frames = sample_frames("en-female-hello");
    const std::string in = put_file("in.g729", frames);
    const std::string wav = put_file("call.wav", riff({g729_fmt(), chunk("data", frames)}));
    const std::string old = put_file("old.wav", {'o', 'l', 'd'});
    fs::create_symlink(in, path("link.json"));
    fs::create_hard_link(in, path("hard.json"));
    fs::create_directory(path("d"));
    fs::create_symlink(path("new.wav"), path("dangling.json"));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *said;
    };
    const Case cases[] = {
        {"empty OUTDIR", {"-d", "", wav, old}, "-d wants an output folder, not an empty name"},
        {"report is the input", {"--report", in, in, path("new.wav")}, "is the input"},
        {"report is a symbolic link to the input", {"--report", path("link.json"), in, path("new.wav")},
         "is the input"},
        {"report is a hard link of the input", {"--report", path("hard.json"), in, path("new.wav")},
         "is the input"},
        {"report is the existing output", {"--report", old, in, old}, "is the output"},
        {"report is the output, skip existing", {"--skip-existing", "--report", old, in, old}, "is the output"},
        {"report is the output to be made", {"--report", path("d/../new.wav"), in, path("new.wav")},
         "is the output"},
        {"report is a dangling link to the output", {"--report", path("dangling.json"), in, path("new.wav")},
         "is the output"},
        {"report is an output of -d", {"--report", path("d/in.wav"), "-d", path("d"), in}, "is the output"},
        {"report is an input of -d", {"--report", wav, "-d", path("d"), in, wav}, "is the input"},
    };
    const std::set<std::string> names = names_in(dir_);
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.errors.find(c.said), std::string::npos) << c.name << ": " << r.errors;
        EXPECT_EQ(names_in(dir_), names) << c.name;
        EXPECT_TRUE(fs::is_empty(path("d"))) << c.name;
        EXPECT_EQ(read_file(in), frames) << c.name;
        EXPECT_EQ(read_file(old), (Bytes{'o', 'l', 'd'})) << c.name;
    }

    // The report as the file on standard input.
    test_process::Options from_report;
    from_report.stdin_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    Result r = run({"--report", in, "-", path("new.wav")}, from_report);
    close(from_report.stdin_fd);
    EXPECT_EQ(r.exit_code, 1) << r.errors;
    EXPECT_EQ(read_file(in), frames);
}

// Names in messages: an empty one is said to be empty, and control
// characters are escaped, so that a name cannot forge a message line or
// drive the terminal.
TEST_F(Decode, MessagesShowNamesSafely)
{
    const std::string one_over = put_file("one-over.g729", concat({sample_frames("en-female-hello"), Bytes(1, 7)}));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string errors;
    };
    const Case cases[] = {
        {"empty name", {"", path("out.wav")}, "g729a-decode: an empty file name: cannot open: No such file or directory\n"},
        {"newline in a name", {path("a\ng729a-decode: b"), path("out.wav")},
         "g729a-decode: " + path("a\\ng729a-decode: b") + ": cannot open: No such file or directory\n"},
        {"escape sequence in a name", {path("\033[2Jc"), path("out.wav")},
         "g729a-decode: " + path("\\x1b[2Jc") + ": cannot open: No such file or directory\n"},
        {"one trailing byte", {one_over, path("out.wav")},
         "g729a-decode: " + one_over + ": warning: the last byte is not a whole frame and was not decoded\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
}

// Inputs are judged, not assumed to be G.729: a .wav name without RIFF, no
// whole frame, and frames that fail the pitch parity check as other data
// does are refused with exit 3 and nothing written; a WAV cut short is
// decoded as far as it goes, with a warning.
TEST_F(Decode, InputsThatAreNotG729AreRefused)
{
    const Bytes frames = sample_frames("en-female-hello");  // 325 frames
    const Bytes random = frame_bytes(regression::random_frames(300));
    Bytes pcm;  // a tone as 16-bit samples, taken as frames
    for (int i = 0; i < 8000; i++)
        put_le16(pcm, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.05))));
    const Bytes zeros(10 * 500, 0);
    const Bytes apple_double = concat({{0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00}, Bytes(4000, 'x')});
    const std::string refuses_parity = "does not look like G.729 frames: ";
    const std::string left = put_file("left.g729", frames);
    struct Case {
        const char *name;
        std::string file;
        Bytes bytes;
        std::vector<std::string> options;
        int exit_code;
        std::string said;  // a part of standard error; empty: nothing said
    };
    const Case cases[] = {
        {"random bytes named .wav", "junk.wav", Bytes(random.begin(), random.begin() + 4000), {}, 3,
         "not a WAV file"},
        {"macOS junk file", "._call.WAV", apple_double, {}, 3, "not a WAV file"},
        {".wav without RIFF, --raw", "frames.wav", frames, {"--raw"}, 0, ""},
        {"empty file", "empty.g729", {}, {}, 3, "no G.729 frames"},
        {"empty file named .wav", "empty.wav", {}, {}, 3, "no G.729 frames"},
        {"RIFF alone", "riff.wav", {'R', 'I', 'F', 'F'}, {}, 3, "no G.729 frames"},
        {"20 bytes beginning with RIFF", "short.wav", concat({{'R', 'I', 'F', 'F'}, Bytes(16, 1)}), {}, 3,
         "no G.729 frames"},
        {"header alone", "header.wav", riff({g729_fmt(), chunk("data", {})}), {}, 3, "no G.729 frames"},
        {"nine bytes", "nine.g729", Bytes(9, 1), {}, 3, "no G.729 frames"},
        {"random frames", "random.g729", random, {}, 3, refuses_parity},
        {"random frames in a WAV", "random.wav", riff({g729_fmt(), chunk("data", random)}), {}, 3, refuses_parity},
        {"PCM taken as frames", "tone.raw", pcm, {}, 3, refuses_parity},
        {"random frames, --force", "random.g729", random, {"--force"}, 0, ""},
        {"random frames as one side of --stereo", "random.g729", random, {"--stereo", left}, 3, refuses_parity},
        {"19 random frames are too few to judge", "few.g729", Bytes(random.begin(), random.begin() + 190), {}, 0,
         ""},
        {"zero padding is not counted", "padded.g729", concat({zeros, frames, zeros}), {}, 0, ""},
        {"zero padding before random frames", "padded.g729", concat({zeros, random}), {}, 3, refuses_parity},
    };
    const std::string out = put_file("out.wav", {'o', 'l', 'd'});
    for (const Case &c : cases) {
        const std::string in = put_file(c.file, c.bytes);
        std::vector<std::string> args = c.options;
        args.push_back(in);
        args.push_back(out);
        Result r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.errors;
        if (c.said.empty()) {
            EXPECT_EQ(r.errors, "") << c.name;
        } else {
            EXPECT_NE(r.errors.find("g729a-decode: " + in + ": " + c.said), std::string::npos) << c.name << ": "
                                                                                               << r.errors;
        }
        if (c.exit_code != 0) {
            EXPECT_EQ(read_file(out), (Bytes{'o', 'l', 'd'})) << c.name;
            // Nothing reaches standard output either.
            std::vector<std::string> to_stdout = c.options;
            to_stdout.push_back(in);
            to_stdout.push_back("-");
            EXPECT_EQ(run(to_stdout).output, "") << c.name;
        }
        fs::remove(in);
        write_file(out, {'o', 'l', 'd'});
    }
}

// The report's counts: parity failures over every frame (the refusal names
// those of the first 200), and what a data chunk declares beside the
// frames decoded, with the warning for a recording cut short.
TEST_F(Decode, ReportTellsParityFailuresAndDeclaredFrames)
{
    const Bytes frames = sample_frames("en-female-hello");  // 325 frames
    const Bytes random = frame_bytes(regression::random_frames(300));
    size_t first_200 = 0, all = 0;
    for (size_t f = 0; f < 300; f++) {
        all += parity_fails(&random[10 * f]);
        first_200 += f < 200 && parity_fails(&random[10 * f]);
    }
    Bytes cut = riff({g729_fmt(), chunk("data", frames)});
    const size_t data_size_at = cut.size() - frames.size() - 4;
    cut[data_size_at] = 0xa0;  // 4000 bytes: 400 frames declared
    cut[data_size_at + 1] = 0x0f;
    Bytes to_end = riff({g729_fmt(), chunk("data", frames)});
    std::fill(to_end.begin() + static_cast<long>(data_size_at), to_end.begin() + static_cast<long>(data_size_at) + 4,
              0);
    struct Case {
        const char *name;
        std::string file;
        Bytes bytes;
        std::vector<std::string> options;
        const char *counts;  // the report's declared_frames and parity_failures
        std::string warning;
    };
    const Case cases[] = {
        {"raw frames", "in.g729", frames, {}, "null 0", ""},
        {"WAV", "in.wav", riff({g729_fmt(), chunk("data", frames)}), {}, "325 0", ""},
        {"data size 0", "to-end.wav", to_end, {}, "null 0", ""},
        {"cut short", "cut.wav", cut, {}, "400 0",
         "the data chunk declares 400 frames; the file holds 325: the recording is cut short"},
        {"random, forced", "random.g729", random, {"--force"}, "null", ""},
    };
    for (const Case &c : cases) {
        const std::string in = put_file(c.file, c.bytes);
        std::vector<std::string> args = c.options;
        for (const std::string &more : {std::string("--report"), path("report.json"), in, path("out.wav")})
            args.push_back(more);
        Result r = run(args);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.errors;
        EXPECT_EQ(r.errors, c.warning.empty() ? "" : "g729a-decode: " + in + ": warning: " + c.warning + "\n")
            << c.name;
        const std::string report(reinterpret_cast<const char *>(read_file(path("report.json")).data()),
                                 read_file(path("report.json")).size());
        std::string counts = c.counts;
        if (counts == "null")
            counts += " " + std::to_string(all);
        const std::string declared = counts.substr(0, counts.find(' '));
        const std::string parity = counts.substr(counts.find(' ') + 1);
        EXPECT_NE(report.find("\"declared_frames\": " + declared + ","), std::string::npos) << c.name << report;
        EXPECT_NE(report.find("\"parity_failures\": " + parity + "}"), std::string::npos) << c.name << report;
    }
    const std::string in = put_file("random.g729", random);
    Result refused = run({in, path("out.wav")});
    EXPECT_EQ(refused.errors, "g729a-decode: " + in + ": does not look like G.729 frames: " +
                                  std::to_string(first_200) +
                                  " of 200 frames fail the parity check (use --force to decode anyway)\n");
}

TEST_F(Decode, HelpAndVersion)
{
    Result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output.rfind("Usage: g729a-decode [OPTIONS] INPUT OUTPUT\n", 0), 0u);
    for (const char *exit_line : {"\n  0  done\n", "\n  1  wrong usage", "\n  2  an input or output cannot",
                                  "\n  3  an input is not G.729", "\n  4  reading or writing failed"})
        EXPECT_NE(help.output.find(exit_line), std::string::npos) << exit_line;
    Result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "g729a-decode " G729A_VERSION " (libsoxr-0.1.3)\n");
}

TEST_F(Decode, FailuresGiveTheirExitCodeAndLeaveNoOutput)
{
    const Bytes frames = sample_frames("en-female-hello");
    const std::string in = put_file("in.g729", frames);
    const std::string pcm = put_file("pcm.wav", riff({fmt_chunk(1, 1, 8000, 16), chunk("data", frames)}));
    fs::create_directory(path("folder"));
    fs::create_hard_link(in, path("hard.g729"));
    const std::string other = put_file("other.g729", frames);
    // 1,118,482 frames are the fewest whose samples at 48 kHz in f64 pass
    // what a WAV header can describe.
    const std::string huge = path("huge.g729");
    fs::resize_file(put_file("huge.g729", {}), 1118482 * 10);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exit_code;
        std::string message;  // the whole of standard error
    };
    const std::string out = path("out.wav");
    const Case cases[] = {
        {"missing input", {path("missing.g729"), out}, 2,
         "g729a-decode: " + path("missing.g729") + ": cannot open: No such file or directory\n"},
        {"folder as input", {path("folder"), out}, 2,
         "g729a-decode: " + path("folder") + ": cannot open: Is a directory\n"},
        {"output in a missing folder", {in, path("missing/out.wav")}, 2,
         "g729a-decode: " + path("missing/out.wav") + ": cannot create: No such file or directory\n"},
        {"output is the input", {in, in}, 2,
         "g729a-decode: " + in + ": is the input " + in + "; not overwritten\n"},
        {"output is a hard link of the input", {in, path("hard.g729")}, 2,
         "g729a-decode: " + path("hard.g729") + ": is the input " + in + "; not overwritten\n"},
        {"left input not G.729", {"--stereo", pcm, in, out}, 3,
         "g729a-decode: " + pcm + ": not G.729: the format chunk declares 16-bit PCM\n"},
        {"output is the right input", {"--stereo", other, in, in}, 2,
         "g729a-decode: " + in + ": is the input " + in + "; not overwritten\n"},
        {"report in a missing folder", {"--report", path("missing/r.json"), in, out}, 2,
         "g729a-decode: " + path("missing/r.json") + ": cannot create the report: No such file or directory\n"},
        {"PCM WAV", {pcm, out}, 3, "g729a-decode: " + pcm + ": not G.729: the format chunk declares 16-bit PCM\n"},
        {"unreadable input", {"/proc/self/mem", out}, 4,
         "g729a-decode: /proc/self/mem: cannot read: Input/output error\n"},
        {"full device", {in, "/dev/full"}, 4, "g729a-decode: /dev/full: cannot write: No space left on device\n"},
        {"WAV past 4 GiB", {"--rate", "48000", "--format", "f64", huge, out}, 4,
         "g729a-decode: " + out +
             ": the WAV file would pass 4 GiB, more than its header can describe (--container raw has no limit)\n"},
    };
    const std::set<std::string> before = names_in(dir_);
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.errors, c.message) << c.name;
        EXPECT_EQ(names_in(dir_), before) << c.name;
        EXPECT_EQ(read_file(in), frames) << c.name;
    }
}

// A file size limit makes a write fail part-way: the temporary file goes
// and an existing output stays as it was.
TEST_F(Decode, FailedWriteLeavesTheOutputAsItWas)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    const Bytes old = {'o', 'l', 'd'};
    for (bool existed : {false, true})
        for (rlim_t limit : {rlim_t{0}, rlim_t{30}, rlim_t{4096}, rlim_t{44 + 52000 - 1}}) {
            const std::string what = "limit " + std::to_string(limit) + (existed ? ", existing output" : "");
            const std::string out = path("out.wav");
            fs::remove(out);
            if (existed)
                write_file(out, old);
            test_process::Options options;
            options.file_size_limit = limit;
            Result r = run({in, out}, options);
            EXPECT_EQ(r.exit_code, 4) << what;
            EXPECT_EQ(r.errors, "g729a-decode: " + out + ": cannot write: File too large\n") << what;
            const std::set<std::string> left = existed ? std::set<std::string>{"in.g729", "out.wav"}
                                                       : std::set<std::string>{"in.g729"};
            EXPECT_EQ(names_in(dir_), left) << what;
            if (existed) {
                EXPECT_EQ(read_file(out), old) << what;
            }
        }
}

TEST_F(Decode, FormatsThatArePlainlyNotG729AreRefused)
{
    const Bytes frames = sample_frames("es-male-numbers");
    const Bytes pcm_ext = extensible_pcm(24);
    struct Case {
        const char *name;
        Bytes fmt;  // empty: no format chunk
        const char *declared;  // nullptr: decoded
    };
    const Case cases[] = {
        {"16-bit PCM", fmt_chunk(1, 1, 8000, 16), "16-bit PCM"},
        {"8-bit stereo PCM", fmt_chunk(1, 2, 22050, 8), "8-bit PCM"},
        {"µ-law", fmt_chunk(7, 1, 8000, 8), "8-bit µ-law"},
        {"A-law", fmt_chunk(6, 1, 8000, 8), "8-bit A-law"},
        {"float", fmt_chunk(3, 1, 16000, 32), "32-bit IEEE float"},
        {"extensible 24-bit PCM", fmt_chunk(0xFFFE, 2, 48000, 24, pcm_ext), "24-bit PCM"},
        {"MPEG layer 3", fmt_chunk(0x55, 2, 44100, 0), "MPEG layer 3"},
        {"GSM 6.10", fmt_chunk(0x31, 1, 8000, 0), "GSM 6.10"},
        {"G.729 tag", g729_fmt(), nullptr},
        {"vendor tag", fmt_chunk(0x7a19, 1, 8000, 0), nullptr},
        {"no format chunk", {}, nullptr},
    };
    const Bytes expected = decoded({put_file("frames.g729", frames)}, path("expected.wav"));
    const Bytes old = {'o', 'l', 'd'};
    for (const Case &c : cases) {
        const std::string in =
            put_file("in.wav", c.fmt.empty() ? riff({chunk("data", frames)}) : riff({c.fmt, chunk("data", frames)}));
        const std::string out = put_file("out.wav", old);
        Result r = run({in, out});
        if (c.declared == nullptr) {
            EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.errors;
            EXPECT_EQ(read_file(out), expected) << c.name;
            continue;
        }
        EXPECT_EQ(r.exit_code, 3) << c.name;
        EXPECT_EQ(r.errors.rfind("g729a-decode: " + in + ": not G.729: the format chunk declares ", 0), 0u)
            << c.name << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.declared), std::string::npos) << c.name << ": " << r.errors;
        EXPECT_EQ(read_file(out), old) << c.name;
        // --raw takes the whole file as frames, header and all.
        EXPECT_EQ(run({"--raw", "--force", in, out}).exit_code, 0) << c.name;
        EXPECT_EQ(fs::file_size(out), 44 + 160 * (fs::file_size(in) / 10)) << c.name;
    }
}

TEST_F(Decode, ExistingOutputs)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    const Bytes fresh = decoded({in}, path("fresh.wav"));
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool existed;
        int exit_code;
        bool replaced;
        std::string errors;
    };
    const std::string out = path("out.wav");
    const Case cases[] = {
        {"replaced", {}, true, 0, true, ""},
        {"created", {}, false, 0, true, ""},
        {"no clobber", {"-n"}, true, 2, false,
         "g729a-decode: " + out + ": exists; not replaced (--no-clobber)\n"},
        {"no clobber, absent", {"--no-clobber"}, false, 0, true, ""},
        {"skip existing", {"--skip-existing"}, true, 0, false, ""},
        {"skip existing, absent", {"--skip-existing"}, false, 0, true, ""},
    };
    for (const Case &c : cases) {
        fs::remove(out);
        if (c.existed)
            write_file(out, old);
        std::vector<std::string> args = c.options;
        args.push_back(in);
        args.push_back(out);
        Result r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(read_file(out), c.replaced ? fresh : old) << c.name;
    }

    // With -d: the existing outputs are skipped, the others made.
    const std::vector<std::string> inputs = make_inputs(path("in"), 6);
    fs::create_directory(path("out"));
    for (int i : {1, 4})
        write_file(path("out/call-" + std::to_string(i) + ".wav"), old);
    std::vector<std::string> args = {"--skip-existing", "-d", path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Result r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    for (int i = 0; i < 6; i++) {
        const Bytes got = read_file(path("out/call-" + std::to_string(i) + ".wav"));
        if (i == 1 || i == 4) {
            EXPECT_EQ(got, old) << i;
        }
        else
            EXPECT_EQ(got, decoded({inputs[static_cast<size_t>(i)]}, path("alone.wav"))) << i;
    }
    // Under -n they are failures, each named, and the highest status wins.
    for (int i : {0, 2, 3, 5})
        fs::remove(path("out/call-" + std::to_string(i) + ".wav"));
    args[0] = "-n";
    r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    for (int i : {1, 4})
        EXPECT_NE(r.errors.find(path("out/call-" + std::to_string(i) + ".wav") + ": exists; not replaced"),
                  std::string::npos)
            << r.errors;
    EXPECT_NE(r.errors.find("g729a-decode: 2 of 6 files failed\n"), std::string::npos) << r.errors;
}

// An output that is another input of the same run is refused before it can
// destroy that input; the rest goes on, and the worst status is the exit.
TEST_F(Decode, OutputThatIsAnotherInputIsRefused)
{
    const Bytes frames = sample_frames("en-female-hello");
    const std::string coded = put_file("a.g729", frames);
    const std::string other = put_file("other.wav", riff({g729_fmt(), chunk("data", frames)}));
    fs::create_directory(path("d"));
    // d/a.wav, where a.g729 would be written, is a hard link of another input.
    fs::create_hard_link(other, path("d/a.wav"));
    const Bytes before = read_file(other);
    Result r = run({"-d", path("d"), coded, other, path("missing.g729")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_file(other), before);
    EXPECT_NE(r.errors.find(path("d/a.wav") + ": is the input " + other + "; not overwritten\n"),
              std::string::npos)
        << r.errors;
    EXPECT_NE(r.errors.find(path("missing.g729") + ": cannot open"), std::string::npos) << r.errors;
    EXPECT_EQ(read_file(path("d/other.wav")), decoded({other}, path("alone.wav")));
}

// Interrupted while it converts many files on several threads, the command
// ends by the signal and leaves complete outputs or none: no temporary file
// and no partial output.
TEST_F(Decode, InterruptedRunLeavesNoPartialOutput)
{
    const Bytes frames = sample_frames("en-male-weather");
    Bytes long_frames;
    for (int i = 0; i < 30; i++)
        long_frames.insert(long_frames.end(), frames.begin(), frames.end());  // 14,310 frames
    std::vector<std::string> inputs;
    fs::create_directory(path("in"));
    for (int i = 0; i < 12; i++) {
        inputs.push_back(path("in/long-" + std::to_string(i) + ".g729"));
        write_file(inputs.back(), long_frames);
    }
    const Bytes complete = decoded({"--rate", "16000", inputs[0]}, path("alone.wav"));
    // A shell's background job starts with SIGINT ignored, and so would the
    // command; the test wants it as a terminal would send it.
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove_all(path("out"));
        std::vector<std::string> args = {"--rate", "16000", "-j", "3", "-d", path("out")};
        args.insert(args.end(), inputs.begin(), inputs.end());
        test_process::Options options;
        bool interrupted_mid_file = false;
        options.while_running = [&](pid_t pid) {
            // Wait until one output is complete and others are being written
            // (a generous limit: under qemu-aarch64 on a loaded machine the
            // first output takes tens of seconds).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < deadline) {
                size_t complete_outputs = 0, temporaries = 0;
                std::error_code e;
                for (const auto &entry : fs::directory_iterator(path("out"), e)) {
                    const std::string name = entry.path().filename().string();
                    (name[0] == '.' ? temporaries : complete_outputs)++;
                }
                if (complete_outputs >= 1 && temporaries >= 1) {
                    interrupted_mid_file = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            kill(pid, signal_number);
        };
        Result r = run(args, options);
        EXPECT_TRUE(interrupted_mid_file) << signal_number;
        EXPECT_EQ(r.exit_code, 128 + signal_number) << r.errors;
        size_t outputs = 0;
        for (const auto &entry : fs::directory_iterator(path("out"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name[0], '.') << "temporary file left: " << name;
            EXPECT_EQ(read_file(entry.path().string()), complete) << name;
            outputs++;
        }
        EXPECT_GE(outputs, 1u);
        EXPECT_LT(outputs, inputs.size());
    }
}

// A signal during a run of many short files on many threads ends it with
// no message: the clean-up that removes a temporary file a worker is about
// to rename must not make that worker report a failed write.
TEST_F(Decode, InterruptedRunsPrintNoError)
{
    fs::create_directory(path("in"));
    const Bytes wav = read_file(repo_path("samples/en-female-hello.g729a.wav"));
    std::vector<std::string> args = {"-j", "15", "-d", path("out")};
    for (int i = 0; i < 300; i++)
        args.push_back(put_file("in/call-" + std::to_string(i) + ".wav", wav));
    signal(SIGINT, SIG_DFL);
    for (int run_number = 0; run_number < 30; run_number++) {
        const int signal_number = run_number % 2 == 0 ? SIGINT : SIGTERM;
        fs::remove_all(path("out"));
        test_process::Options options;
        options.while_running = [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 3 * run_number));
            kill(pid, signal_number);
        };
        Result r = run(args, options);
        EXPECT_EQ(r.errors, "") << "run " << run_number << ", signal " << signal_number;
        if (r.exit_code != 0) {
            EXPECT_EQ(r.exit_code, 128 + signal_number) << "run " << run_number;
        }
    }
}

// The process id of a process that has ended.
pid_t ended_process()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A run removes, in the folders it writes to, the temporary files that
// killed runs of this program left, and nothing else.
TEST_F(Decode, LeftoversOfKilledRunsAreRemoved)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    const std::string dead = std::to_string(ended_process());
    const std::string alive = std::to_string(getpid());
    struct Leftover {
        std::string name;
        bool removed;
    };
    const Leftover leftovers[] = {
        {".a.wav.g729a-decode-" + dead + "-Ab3dE9", true},
        {".call-1234-5678.wav.g729a-decode-" + dead + "-zzzzzz", true},
        {".a.wav.g729a-decode-" + alive + "-Ab3dE9", false},  // its process still runs
        {".a.wav.g729a2pcm-" + dead + "-Ab3dE9", false},      // another program's
        {".a.wav.g729a-decode-" + dead + "-Ab3", false},      // not a temporary name
        {".notes", false},
    };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string folder;
        std::string note;  // standard error
    };
    const Case cases[] = {
        {"-d", {"-d", path("out"), in}, path("out"),
         "g729a-decode: removed 2 temporary files left in " + path("out") + " by runs that were killed\n"},
        {"one output", {in, path("one/x.wav")}, path("one"),
         "g729a-decode: removed 2 temporary files left in " + path("one") + " by runs that were killed\n"},
        {"quiet", {"-q", "-d", path("out"), in}, path("out"), ""},
    };
    for (const Case &c : cases) {
        fs::remove_all(c.folder);
        fs::create_directories(c.folder);
        for (const Leftover &l : leftovers)
            write_file(c.folder + "/" + l.name, {'x'});
        fs::create_directory(c.folder + "/.b.wav.g729a-decode-" + dead + "-Ab3dE9");  // a folder stays
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.errors, c.note) << c.name;
        for (const Leftover &l : leftovers)
            EXPECT_EQ(fs::exists(c.folder + "/" + l.name), !l.removed) << c.name << ": " << l.name;
        EXPECT_TRUE(fs::is_directory(c.folder + "/.b.wav.g729a-decode-" + dead + "-Ab3dE9")) << c.name;
    }
}

// Random frames with runs whose LSP indices (L1, L2, L3 with L0 = 0) put
// the lowest or the highest spectral line past its limit: 12 frames low,
// 6 high, 20 left random, six times.
Bytes frames_with_repairs()
{
    std::vector<test_support::CodedFrame> frames = regression::random_frames(6 * 38);
    for (size_t i = 0; i < frames.size(); i++) {
        const size_t in_run = i % 38;
        if (in_run >= 18)
            continue;
        const unsigned v = in_run < 12 ? 121u << 10 | 0u << 5 | 11u : 11u << 10 | 17u << 5 | 0u;
        frames[i][0] = static_cast<unsigned char>(v >> 10);
        frames[i][1] = static_cast<unsigned char>(v >> 2);
        frames[i][2] = static_cast<unsigned char>((frames[i][2] & 0x3F) | (v & 3) << 6);
    }
    return frame_bytes(frames);
}

TEST_F(Decode, MessagesNameTheFileAndFollowTheVerbosity)
{
    const Bytes repaired = frames_with_repairs();
    const Decoded ref = decode_in_process(repaired);
    ASSERT_GT(ref.lsp_repairs, 20u);
    const std::string noisy = put_file("repaired.g729", repaired);
    const std::string partial = put_file("partial.g729", concat({sample_frames("en-female-hello"), Bytes(7, 1)}));
    const std::string out = path("out.wav");
    const std::string partial_warning =
        "g729a-decode: " + partial + ": warning: the last 7 bytes are not a whole frame and were not decoded";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // standard error, "LSP" for every repair line
    };
    const Case cases[] = {
        {"repairs are only counted", {"--force", noisy, out}, {}},
        {"partial frame", {partial, out}, {partial_warning}},
        {"quiet", {"-q", partial, out}, {}},
        {"verbose", {"-v", partial, out},
         {partial_warning, "g729a-decode: " + partial + ": 325 frames (3.25 s of audio), 0 LSP repairs -> " + out}},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.output, "") << c.name;
        EXPECT_EQ(lines_of(r.errors), c.lines) << c.name;
    }

    // -v tells each repair, with the frame and its time.
    Result r = run({"-v", "--force", noisy, out});
    size_t repairs = 0;
    for (const std::string &line : lines_of(r.errors)) {
        if (line.find("spectral line") == std::string::npos)
            continue;
        repairs++;
        EXPECT_EQ(line.rfind("g729a-decode: " + noisy + ": frame ", 0), 0u) << line;
    }
    EXPECT_EQ(repairs, ref.lsp_repairs);
    EXPECT_EQ(lines_of(r.errors).back(), "g729a-decode: " + noisy + ": 228 frames (2.28 s of audio), " +
                                             std::to_string(ref.lsp_repairs) + " LSP repairs -> " + out);
}

// Closed standard descriptors are not reused for the output, so nothing is
// written where messages would go.
TEST_F(Decode, ClosedStandardOutputIsNotTakenForTheOutput)
{
    const std::string in = put_file("in.g729", sample_frames("en-female-hello"));
    const Bytes expected = decoded({in}, path("expected.wav"));
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >&- 2>&-", "sh"};
    for (const std::string &arg : test_process::through_emulator({DECODE, in, path("out.wav")}))
        argv.push_back(arg);
    EXPECT_EQ(test_process::run(argv).exit_code, 0);
    EXPECT_EQ(read_file(path("out.wav")), expected);
}

}  // namespace
