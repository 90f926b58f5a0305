// The decoder as a value: independent decoders, copies, resets, threads, the
// flags of each frame and a library that prints nothing.
#include "g729a/decoder.hpp"

// decode_frame's null frame is checked beside the other interfaces'.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "regression_inputs.h"
#include "support.h"

extern "C" int c_interface_decodes(const unsigned char *frames, size_t count,
                                   const int16_t *expected);

namespace {

using regression::Input;

// Every 16-bit sample and double of one stream's decode.
struct Stream {
    std::vector<int16_t> pcm;
    std::vector<uint64_t> samples;  // IEEE bits, so that NaN compares too
    std::vector<unsigned> flags;

    void add(const g729a::Decoder &d, const int16_t *out, unsigned frame_flags)
    {
        pcm.insert(pcm.end(), out, out + 80);
        for (int i = 0; i < 80; i++) {
            uint64_t bits;
            std::memcpy(&bits, &d.samples()[i], sizeof bits);
            samples.push_back(bits);
        }
        flags.push_back(frame_flags);
    }
    bool operator==(const Stream &o) const
    {
        return pcm == o.pcm && samples == o.samples && flags == o.flags;
    }
};

Input named(const std::string &name)
{
    Input input;
    EXPECT_TRUE(regression::make_input(name, input)) << name;
    return input;
}

Stream decode_alone(const Input &in)
{
    g729a::Decoder d;
    Stream s;
    int16_t out[80];
    for (size_t f = 0; f < in.frames.size(); f++)
        s.add(d, out, d.decode(in.frames[f].data(), out, in.bad_frame[f] != 0));
    return s;
}

// Pairs of streams of different kinds and lengths.
const std::pair<const char *, const char *> kPairs[] = {
    {"en-female-hello", "es-male-numbers"},
    {"random", "random-lost-every-third"},
    {"overflow", "en-male-weather"},
    {"all-ff", "zeros"},
};

TEST(Decoders, InterleavedFrameByFrameDecodeAsEachAlone)
{
    for (const auto &[left_name, right_name] : kPairs) {
        const Input left = named(left_name), right = named(right_name);
        g729a::Decoder a, b;
        Stream sa, sb;
        int16_t out[80];
        for (size_t f = 0; f < std::max(left.frames.size(), right.frames.size()); f++) {
            if (f < left.frames.size())
                sa.add(a, out, a.decode(left.frames[f].data(), out, left.bad_frame[f] != 0));
            if (f < right.frames.size())
                sb.add(b, out, b.decode(right.frames[f].data(), out, right.bad_frame[f] != 0));
        }
        EXPECT_TRUE(sa == decode_alone(left)) << left_name << " beside " << right_name;
        EXPECT_TRUE(sb == decode_alone(right)) << right_name << " beside " << left_name;
    }
}

// A copy taken mid-stream continues exactly as the original does.
TEST(Decoders, CopyContinuesTheSameStream)
{
    for (const char *name : {"en-male-weather", "random-lost-every-third", "overflow"}) {
        const Input in = named(name);
        const Stream whole = decode_alone(in);
        for (size_t split : {size_t{1}, in.frames.size() / 3, in.frames.size() - 1}) {
            g729a::Decoder original;
            Stream s;
            int16_t out[80];
            for (size_t f = 0; f < split; f++)
                s.add(original, out, original.decode(in.frames[f].data(), out, in.bad_frame[f]));
            g729a::Decoder copy = original;
            // The original goes on with other frames; the copy is unaffected.
            original.decode(in.frames[0].data(), out, true);
            for (size_t f = split; f < in.frames.size(); f++)
                s.add(copy, out, copy.decode(in.frames[f].data(), out, in.bad_frame[f]));
            EXPECT_TRUE(s == whole) << name << " copied after frame " << split;
        }
    }
}

// Sixteen threads, each with its own decoder on its own stream, give the
// serial results.
TEST(Decoders, SixteenThreadsGiveTheSerialResults)
{
    const std::vector<std::string> names = regression::input_names();
    std::vector<Input> inputs;
    std::vector<Stream> serial;
    for (int t = 0; t < 16; t++) {
        inputs.push_back(named(names[t % names.size()]));
        serial.push_back(decode_alone(inputs.back()));
    }
    std::vector<Stream> threaded(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++)
        threads.emplace_back([&, t] { threaded[t] = decode_alone(inputs[t]); });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 16; t++)
        EXPECT_TRUE(threaded[t] == serial[t]) << "thread " << t << ": " << names[t % names.size()];
}

// Random frames with runs whose LSP indices drive the quantiser's memory
// until its lowest LSF falls under the low limit, or its highest passes the
// high limit.
std::vector<test_support::CodedFrame> frames_with_repairs()
{
    auto with_lsp = [](test_support::CodedFrame f, int l1, int l2, int l3) {
        const unsigned v = static_cast<unsigned>(l1 << 10 | l2 << 5 | l3);  // L0 = 0
        f[0] = static_cast<unsigned char>(v >> 10);
        f[1] = static_cast<unsigned char>(v >> 2);
        f[2] = static_cast<unsigned char>((f[2] & 0x3F) | (v & 3) << 6);
        return f;
    };
    std::mt19937 rng(7);
    auto random_frame = [&] {
        test_support::CodedFrame f;
        for (unsigned char &b : f)
            b = static_cast<unsigned char>(rng());
        return f;
    };
    std::vector<test_support::CodedFrame> frames;
    for (int run = 0; run < 6; run++) {
        for (int i = 0; i < 12; i++)
            frames.push_back(with_lsp(random_frame(), 121, 0, 11));
        for (int i = 0; i < 6; i++)
            frames.push_back(with_lsp(random_frame(), 11, 17, 0));
        for (int i = 0; i < 20; i++)
            frames.push_back(random_frame());
    }
    return frames;
}

// The non-finite flag is set exactly on the frames with an infinite or NaN
// double before rounding.
TEST(DecoderFlags, NonfiniteMarksExactlyTheFramesWithInfinityOrNaN)
{
    const Input in = named("overflow");
    const Stream s = decode_alone(in);
    size_t flagged = 0;
    for (size_t f = 0; f < s.flags.size(); f++) {
        bool nonfinite = false;
        for (int i = 0; i < 80; i++) {
            double x;
            std::memcpy(&x, &s.samples[f * 80 + i], sizeof x);
            nonfinite |= !std::isfinite(x);
        }
        EXPECT_EQ((s.flags[f] & G729A_NONFINITE) != 0, nonfinite) << "frame " << f;
        flagged += nonfinite;
    }
    EXPECT_GT(flagged, 0u);
}

// The warnings the command prints, in order, are the LSP flags of the frames.
TEST(DecoderFlags, MatchTheWarningsTheCommandPrints)
{
    std::vector<unsigned char> wav(44, 0);
    std::memcpy(wav.data(), "RIFF", 4);
    for (const auto &f : frames_with_repairs())
        wav.insert(wav.end(), f.begin(), f.end());
    const std::string dir = testing::TempDir();
    const std::string source = dir + "/flags-source.wav", dest = dir + "/flags-dest.wav";
    test_support::write_file(source, wav);

    for (const std::string &path : {test_support::repo_path("samples/es-male-numbers.g729a.wav"),
                                    source}) {
        const std::vector<test_support::CodedFrame> coded = test_support::coded_frames(path);
        g729a::Decoder d;
        std::string expected = "TELMIRA\nConvertidor de WAVs G729A a PCM\n\n";
        int16_t out[80];
        size_t low = 0, high = 0;
        for (const auto &f : coded) {
            const unsigned flags = d.decode(f.data(), out);
            if (flags & G729A_LSP_LOW)
                expected += "warning LSP Low \n", low++;
            if (flags & G729A_LSP_HIGH)
                expected += "warning LSP High \n", high++;
        }
        expected += "Proceso terminado\n";
        const test_process::Result r = test_process::run({test_support::command_path(), path, dest});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, expected) << path;
        if (path == source) {
            EXPECT_GT(low, 5u);
            EXPECT_GT(high, 5u);
        }
    }
}

// Decoding writes nothing to standard output, even for frames it repairs,
// and does not mind standard output being closed.
TEST(DecoderOutput, LibraryWritesNothingToStandardOutput)
{
    Input in;
    in.frames = frames_with_repairs();
    in.bad_frame.assign(in.frames.size(), 0);
    const std::string path = testing::TempDir() + "/library-stdout.txt";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    FILE *capture = std::fopen(path.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), STDOUT_FILENO);
    unsigned repairs = 0;
    for (unsigned f : decode_alone(in).flags)
        repairs |= f;
    std::fflush(stdout);
    // And with standard output closed.
    close(STDOUT_FILENO);
    decode_alone(in);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(capture);
    EXPECT_EQ(test_support::read_file(path).size(), 0u);
    EXPECT_EQ(repairs & (G729A_LSP_LOW | G729A_LSP_HIGH), G729A_LSP_LOW | G729A_LSP_HIGH)
        << "the stream repairs its envelope both ways";
}

// The C interface, compiled as C, decodes a sample to the C++ interface's bits.
TEST(CInterface, DecodesAsTheCppInterface)
{
    const Input in = named("en-female-quiet");
    const Stream s = decode_alone(in);
    std::vector<unsigned char> bytes;
    for (const auto &f : in.frames)
        bytes.insert(bytes.end(), f.begin(), f.end());
    EXPECT_EQ(c_interface_decodes(bytes.data(), in.frames.size(), s.pcm.data()), 0);
    EXPECT_STREQ(g729a_version(), G729A_VERSION);
}

// The C decoders, owned by a std::unique_ptr.
struct CDecoderFree {
    void operator()(g729a_decoder *d) const { g729a_decoder_free(d); }
};
using CDecoder = std::unique_ptr<g729a_decoder, CDecoderFree>;

// One stream through a C decoder, from frame first on.
Stream decode_c(g729a_decoder *d, const Input &in, size_t first = 0)
{
    Stream s;
    for (size_t f = first; f < in.frames.size(); f++) {
        int16_t out[80];
        const unsigned flags = g729a_decode(d, in.frames[f].data(), out, in.bad_frame[f]);
        s.pcm.insert(s.pcm.end(), out, out + 80);
        for (int i = 0; i < 80; i++) {
            uint64_t bits;
            std::memcpy(&bits, &g729a_decoded_samples(d)[i], sizeof bits);
            s.samples.push_back(bits);
        }
        s.flags.push_back(flags);
    }
    return s;
}

// Memory from the caller: aligned, big enough, or refused; a decoder placed
// in memory full of old bytes starts as a new one does.
TEST(CallerMemory, PlacesADecoderOnlyInAlignedMemoryOfItsSize)
{
    const size_t size = g729a_decoder_size();
    EXPECT_EQ(size, g729a::Decoder::state_bytes);
    EXPECT_EQ(G729A_DECODER_ALIGN, 16);
    struct Placement {
        const char *name;
        size_t offset;  // from a 64-byte aligned block
        size_t size;
        bool placed;
    };
    const Placement kPlacements[] = {
        {"exact size", 0, size, true},
        {"larger", 16, size + 100, true},
        {"one byte short", 0, size - 1, false},
        {"empty", 0, 0, false},
        {"8 bytes off alignment", 8, size, false},
        {"1 byte off alignment", 1, size + 15, false},
    };
    void *block = std::aligned_alloc(64, 2 * size);
    ASSERT_NE(block, nullptr);
    for (const Placement &p : kPlacements) {
        unsigned char *memory = static_cast<unsigned char *>(block) + p.offset;
        std::memset(block, 0xA5, 2 * size);
        g729a_decoder *d = g729a_decoder_init(memory, p.size);
        EXPECT_EQ(d != nullptr, p.placed) << p.name;
        if (d) {
            EXPECT_EQ(static_cast<void *>(d), static_cast<void *>(memory)) << p.name;
            EXPECT_TRUE(decode_c(d, named("random-lost-every-third")) ==
                        decode_alone(named("random-lost-every-third")))
                << p.name;
        }
    }
    std::free(block);
    EXPECT_EQ(g729a_decoder_init(nullptr, size), nullptr);
}

// A copy, into a decoder of either kind, continues the stream; the original
// is not touched by what the copy decodes.
TEST(CallerMemory, CopyForksTheStream)
{
    for (const char *name : {"en-male-weather", "overflow"}) {
        const Input in = named(name);
        const Stream whole = decode_alone(in);
        const size_t split = in.frames.size() / 3;
        CDecoder original(g729a_decoder_new());
        Input head = in;
        head.frames.resize(split);
        head.bad_frame.resize(split);
        decode_c(original.get(), head);

        alignas(G729A_DECODER_ALIGN) static unsigned char memory[g729a::Decoder::state_bytes];
        CDecoder allocated(g729a_decoder_new());
        for (g729a_decoder *copy :
             {allocated.get(), g729a_decoder_init(memory, sizeof memory)}) {
            g729a_decoder_copy(copy, original.get());
            Stream s = decode_c(copy, in, split);
            Stream expected;
            expected.pcm.assign(whole.pcm.begin() + 80 * split, whole.pcm.end());
            expected.samples.assign(whole.samples.begin() + 80 * split, whole.samples.end());
            expected.flags.assign(whole.flags.begin() + split, whole.flags.end());
            EXPECT_TRUE(s == expected) << name;
        }
        EXPECT_TRUE(decode_c(original.get(), in, split).pcm ==
                    std::vector<int16_t>(whole.pcm.begin() + 80 * split, whole.pcm.end()))
            << name << ": the original continues";
    }
    // Copies that cannot be made do nothing.
    CDecoder d(g729a_decoder_new());
    g729a_decoder_copy(d.get(), nullptr);
    g729a_decoder_copy(nullptr, d.get());
    g729a_decoder_copy(d.get(), d.get());
    EXPECT_TRUE(decode_c(d.get(), named("en-female-hello")) ==
                decode_alone(named("en-female-hello")));
}

// Null pointers that are not undefined: a null decoder for reset and the
// samples, and a null frame not marked lost, concealed and flagged by every
// interface. Run under AddressSanitizer in CI.
TEST(NullPointers, AreHandledWhereTheInterfaceSaysSo)
{
    g729a_decoder_reset(nullptr);
    EXPECT_EQ(g729a_decoded_samples(nullptr), nullptr);

    // After each prefix of a stream, a null frame decodes as a lost one.
    const Input in = named("en-female-hello");
    using NullDecode = unsigned (*)(const Input &, size_t, int16_t *, double *);
    struct Interface {
        const char *name;
        NullDecode decode;  // decodes in up to frame before, then null
    };
    auto with_c = [](const Input &in, size_t before, int16_t *out, double *samples) {
        CDecoder d(g729a_decoder_new());
        Input head = in;
        head.frames.resize(before);
        head.bad_frame.resize(before);
        decode_c(d.get(), head);
        const unsigned flags = g729a_decode(d.get(), nullptr, out, 0);
        std::memcpy(samples, g729a_decoded_samples(d.get()), 80 * sizeof(double));
        return flags;
    };
    auto with_cpp = [](const Input &in, size_t before, int16_t *out, double *samples) {
        g729a::Decoder d;
        int16_t scratch[80];
        for (size_t f = 0; f < before; f++)
            d.decode(in.frames[f].data(), scratch, in.bad_frame[f]);
        const unsigned flags = d.decode(nullptr, out, false);
        std::memcpy(samples, d.samples(), 80 * sizeof(double));
        return flags;
    };
    auto with_original = [](const Input &in, size_t before, int16_t *out, double *samples) {
        decoder_init();
        int16_t scratch[80];
        for (size_t f = 0; f < before; f++)
            decode_frame(in.frames[f].data(), scratch, in.bad_frame[f]);
        const unsigned flags = decode_frame(nullptr, out, 0);
        std::memcpy(samples, decoded_samples(), 80 * sizeof(double));
        return flags;
    };
    const Interface kInterfaces[] = {
        {"g729a_decode", with_c}, {"Decoder::decode", with_cpp}, {"decode_frame", with_original}};
    for (size_t before : {size_t{0}, size_t{1}, size_t{40}}) {
        g729a::Decoder reference;
        int16_t expected[80];
        for (size_t f = 0; f < before; f++)
            reference.decode(in.frames[f].data(), expected, in.bad_frame[f]);
        const unsigned expected_flags = reference.decode(in.frames[0].data(), expected, true);
        for (const Interface &i : kInterfaces) {
            int16_t out[80];
            double samples[80];
            const unsigned flags = i.decode(in, before, out, samples);
            EXPECT_EQ(flags, expected_flags | G729A_NO_FRAME) << i.name << " after " << before;
            EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0) << i.name << " after " << before;
            EXPECT_EQ(std::memcmp(samples, reference.samples(), sizeof samples), 0)
                << i.name << " after " << before;
        }
    }
    // A null frame marked lost is just a lost frame.
    g729a::Decoder a, b;
    int16_t out[80];
    EXPECT_EQ(a.decode(nullptr, out, true), b.decode(in.frames[3].data(), out, true));
}

}  // namespace
