// Many channels per call: g729a_decode_many and g729a::decode_many against
// each decoder's own decode, call after call, for 1 to 1,000 decoders with
// every mix of received, lost and missing frames (a null frame not marked
// lost), on threads that share no decoder, and on a processor without AVX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulated_cpu.h"
#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "regression_inputs.h"

namespace {

using test_support::CodedFrame;

// What a channel gets in one call.
enum class Kind { received, lost, missing };

// The regression inputs, loaded once; channel i plays input i % count from
// an offset of its own, wrapping around, so that neighbours in a group of
// lanes are in different places of different streams.
const std::vector<regression::Input> &inputs()
{
    static const std::vector<regression::Input> all = [] {
        std::vector<regression::Input> loaded;
        for (const std::string &name : regression::input_names()) {
            loaded.emplace_back();
            EXPECT_TRUE(regression::make_input(name, loaded.back())) << name;
        }
        return loaded;
    }();
    return all;
}

const CodedFrame &channel_frame(size_t channel, size_t step)
{
    const regression::Input &in = inputs()[channel % inputs().size()];
    return in.frames[(channel * 37 + step) % in.frames.size()];
}

uint64_t bits_of(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// One call's outcome per channel: the 16-bit samples, the doubles' bits and
// the flags.
struct Outcome {
    std::vector<int16_t> pcm;
    std::vector<uint64_t> samples;
    std::vector<unsigned> flags;
    bool operator==(const Outcome &o) const
    {
        return pcm == o.pcm && samples == o.samples && flags == o.flags;
    }
};

// The two interfaces behind one face: many decoders made fresh, one call
// over all of them, or one decoder's own decode.
struct CInterface {
    using Lost = int;
    struct Free {
        void operator()(g729a_decoder *d) const { g729a_decoder_free(d); }
    };
    std::vector<std::unique_ptr<g729a_decoder, Free>> owned;
    std::vector<g729a_decoder *> decoders;

    explicit CInterface(size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            owned.emplace_back(g729a_decoder_new());
            decoders.push_back(owned.back().get());
        }
    }
    void many(const unsigned char *const frames[], int16_t *const outs[], const Lost lost[],
              unsigned flags[])
    {
        g729a_decode_many(decoders.data(), frames, outs, lost, flags, decoders.size());
    }
    unsigned one(size_t i, const unsigned char *frame, int16_t *out, bool lost)
    {
        return g729a_decode(decoders[i], frame, out, lost);
    }
    const double *samples(size_t i) const { return g729a_decoded_samples(decoders[i]); }
};

struct CppInterface {
    using Lost = bool;
    std::vector<g729a::Decoder> objects;
    std::vector<g729a::Decoder *> decoders;

    explicit CppInterface(size_t count) : objects(count)
    {
        for (g729a::Decoder &d : objects)
            decoders.push_back(&d);
    }
    void many(const unsigned char *const frames[], int16_t *const outs[], const Lost lost[],
              unsigned flags[])
    {
        g729a::decode_many(decoders.data(), frames, outs, lost, flags, decoders.size());
    }
    unsigned one(size_t i, const unsigned char *frame, int16_t *out, bool lost)
    {
        return decoders[i]->decode(frame, out, lost);
    }
    const double *samples(size_t i) const { return decoders[i]->samples(); }
};

// How a case fills each call: which kind each channel gets, and which of the
// optional arrays are passed at all.
struct Case {
    const char *name;
    size_t channels;
    size_t calls;
    Kind (*kind)(size_t channel, size_t call, std::mt19937 &rng);
    bool pass_lost = true;    // false: lost is null, so no frame is marked lost
    bool pass_flags = true;   // false: flags are not asked for
    bool pass_frames = true;  // false: frames is null, every channel missing
};

// Call c gives channel i digit i of c in base 3: over 3^n calls every mix of
// the three kinds on n channels comes, after different histories.
Kind every_mix(size_t channel, size_t call, std::mt19937 &)
{
    for (size_t i = 0; i < channel; i++)
        call /= 3;
    return static_cast<Kind>(call % 3);
}

// Mostly received, with lost and missing frames scattered, as a server sees.
Kind seeded_mix(size_t, size_t, std::mt19937 &rng)
{
    const unsigned roll = rng() % 100;
    return roll < 80 ? Kind::received : roll < 95 ? Kind::lost : Kind::missing;
}

Kind received_or_missing(size_t channel, size_t call, std::mt19937 &)
{
    return (channel + call) % 4 == 3 ? Kind::missing : Kind::received;
}

Kind all_missing(size_t, size_t, std::mt19937 &) { return Kind::missing; }

const Case kCases[] = {
    {"every mix of 1", 1, 30, every_mix},
    {"every mix of 2", 2, 30, every_mix},
    {"every mix of 3", 3, 54, every_mix},
    {"every mix of 4", 4, 162, every_mix},
    {"every mix of 5", 5, 486, every_mix},
    {"seeded mix of 6", 6, 60, seeded_mix},
    {"seeded mix of 64", 64, 60, seeded_mix},
    {"seeded mix of 1000", 1000, 12, seeded_mix},
    {"lost and flags null", 7, 30, received_or_missing, false, false},
    {"frames null", 5, 8, all_missing, true, true, false},
};

template <typename Interface>
void check_case(const Case &c)
{
    Interface many(c.channels), alone(c.channels);
    std::mt19937 rng(c.channels);
    std::vector<const unsigned char *> frames(c.channels);
    // Not a vector: std::vector<bool> has no array to pass.
    std::unique_ptr<typename Interface::Lost[]> lost(new typename Interface::Lost[c.channels]());
    std::vector<Kind> kinds(c.channels);
    std::vector<int16_t> pcm(80 * c.channels);
    std::vector<int16_t *> outs(c.channels);
    std::vector<unsigned> flags(c.channels);
    for (size_t i = 0; i < c.channels; i++)
        outs[i] = &pcm[80 * i];

    for (size_t call = 0; call < c.calls; call++) {
        for (size_t i = 0; i < c.channels; i++) {
            kinds[i] = c.kind(i, call, rng);
            frames[i] = kinds[i] == Kind::missing ? nullptr : channel_frame(i, call).data();
            lost[i] = kinds[i] == Kind::lost;
        }
        std::fill(flags.begin(), flags.end(), 0xDEADu);
        many.many(c.pass_frames ? frames.data() : nullptr, outs.data(),
                  c.pass_lost ? lost.get() : nullptr, c.pass_flags ? flags.data() : nullptr);

        Outcome got, expected;
        for (size_t i = 0; i < c.channels; i++) {
            int16_t out[80];
            const unsigned f = alone.one(i, frames[i], out, lost[i]);
            expected.pcm.insert(expected.pcm.end(), out, out + 80);
            got.pcm.insert(got.pcm.end(), outs[i], outs[i] + 80);
            for (int s = 0; s < 80; s++) {
                expected.samples.push_back(bits_of(alone.samples(i)[s]));
                got.samples.push_back(bits_of(many.samples(i)[s]));
            }
            expected.flags.push_back(c.pass_flags ? f : 0xDEADu);
            got.flags.push_back(flags[i]);
            if (kinds[i] == Kind::missing) {
                EXPECT_NE(f & G729A_NO_FRAME, 0u) << c.name << ", channel " << i;
            }
        }
        ASSERT_TRUE(got == expected) << c.name << ", call " << call;
    }
}

TEST(DecodeMany, EqualsEachDecodersOwnDecodeInC)
{
    for (const Case &c : kCases)
        check_case<CInterface>(c);
}

TEST(DecodeMany, EqualsEachDecodersOwnDecodeInCpp)
{
    for (const Case &c : kCases)
        check_case<CppInterface>(c);
}

TEST(DecodeMany, NoDecodersIsNothing)
{
    g729a_decode_many(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    g729a::decode_many(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Eight threads, each calling decode_many on its own 13 decoders (groups of
// lanes and a remainder), give what one thread gives; under ThreadSanitizer
// the calls share no state.
TEST(DecodeMany, ThreadsOnDisjointSetsGiveTheSerialResults)
{
    constexpr size_t kThreads = 8, kChannels = 13, kCalls = 40;
    auto run = [](size_t thread) {
        std::vector<std::unique_ptr<g729a_decoder, CInterface::Free>> owned;
        std::vector<g729a_decoder *> decoders;
        for (size_t i = 0; i < kChannels; i++) {
            owned.emplace_back(g729a_decoder_new());
            decoders.push_back(owned.back().get());
        }
        std::vector<int16_t> all, pcm(80 * kChannels);
        std::vector<int16_t *> outs;
        for (size_t i = 0; i < kChannels; i++)
            outs.push_back(&pcm[80 * i]);
        std::vector<const unsigned char *> frames(kChannels);
        std::vector<int> lost(kChannels);
        for (size_t call = 0; call < kCalls; call++) {
            for (size_t i = 0; i < kChannels; i++) {
                const size_t channel = thread * kChannels + i;
                frames[i] = channel_frame(channel, call).data();
                lost[i] = (channel + call) % 5 == 0;
            }
            g729a_decode_many(decoders.data(), frames.data(), outs.data(), lost.data(), nullptr,
                              kChannels);
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        return all;
    };
    inputs();  // loaded before the threads start
    std::vector<std::vector<int16_t>> serial, threaded(kThreads);
    for (size_t t = 0; t < kThreads; t++)
        serial.push_back(run(t));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] { threaded[t] = run(t); });
    for (std::thread &th : threads)
        th.join();
    for (size_t t = 0; t < kThreads; t++)
        EXPECT_TRUE(threaded[t] == serial[t]) << "thread " << t;
}

// On a processor without AVX (qemu-x86_64 emulating a Westmere) the groups
// run in two lanes of SSE2, with remainders of one to three decoders: the C
// cases run there too.
TEST(DecodeManyWithoutAvx, EqualsEachDecodersOwnDecode)
{
    constexpr char kEmulated[] = "G729A_MANY_CHANNEL_TESTS_WITHOUT_AVX";
    if (std::getenv(kEmulated) != nullptr)
        return;  // run there: the C cases are what the filter below runs
    const std::string why =
        emulated_cpu::unavailable("decode many channels on an emulated processor without AVX");
    if (!why.empty())
        GTEST_SKIP() << why;
    const test_process::Result r =
        emulated_cpu::run_this_program(kEmulated, "DecodeMany.EqualsEachDecodersOwnDecodeInC");
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("[       OK ] DecodeMany.EqualsEachDecodersOwnDecodeInC"),
              std::string::npos)
        << r.output;
}

}  // namespace
