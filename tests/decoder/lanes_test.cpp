// The lane decoder gives every stream exactly what its own decoder gives:
// the 16-bit output, the doubles before rounding, the flags and the whole
// state, in both vector forms and in every mix of streams.
#include "lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "process.h"
#include "emulated_cpu.h"
#include "g729a/decoder.hpp"
#include "regression_inputs.h"

namespace {

using regression::Input;

// Set in the environment of this test program run on an emulated processor
// without AVX (LanesWithoutAvx below).
constexpr char kEmulatedWithoutAvx[] = "G729A_LANE_TESTS_WITHOUT_AVX";

bool emulated_without_avx() { return std::getenv(kEmulatedWithoutAvx) != nullptr; }

// A stream to decode: the first `frames` frames (0: all) of a regression
// input, or of a test input below.
struct Piece {
    const char *input;
    size_t frames;
};

// Two lost frames from a fresh decoder, then a sample: the first four
// subframes are exact silence (no energy before or after the postfilter), so
// the gain control's smoothed gain drops to 0 rather than decaying.
Input silence_then_speech()
{
    Input in;
    EXPECT_TRUE(regression::make_input("en-female-hello", in));
    in.frames.insert(in.frames.begin(), 2, test_support::CodedFrame{});
    in.bad_frame.insert(in.bad_frame.begin(), 2, 1);
    return in;
}

Input make_piece(const Piece &piece)
{
    Input in;
    if (std::string(piece.input) == "silence-then-speech")
        in = silence_then_speech();
    else
        EXPECT_TRUE(regression::make_input(piece.input, in)) << piece.input;
    if (piece.frames != 0 && piece.frames < in.frames.size()) {
        in.frames.resize(piece.frames);
        in.bad_frame.resize(piece.frames);
    }
    return in;
}

bool same_double(double a, double b)
{
    // Every NaN alike, as in the regression hashes.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_doubles(const double *a, const double *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!same_double(a[i], b[i]))
            return false;
    return true;
}

// The first part of the state in which two decoders differ, or "".
std::string state_difference(const DecoderState &a, const DecoderState &b)
{
    struct Part {
        const char *name;
        const double *x, *y;
        size_t n;
    };
    const Part parts[] = {
        {"speech", a.speech, b.speech, std::size(a.speech)},
        {"lsp.ma_memory", a.lsp.ma_memory[0], b.lsp.ma_memory[0], LSF_MA_ORDER * LP_ORDER},
        {"lsp.last_good_lsf", a.lsp.last_good_lsf, b.lsp.last_good_lsf, LP_ORDER},
        {"lsp.prev_lsp", a.lsp.prev_lsp, b.lsp.prev_lsp, LP_ORDER},
        {"excitation.excitation", a.excitation.excitation, b.excitation.excitation,
         std::size(a.excitation.excitation)},
        {"excitation.synthesis_memory", a.excitation.synthesis_memory,
         b.excitation.synthesis_memory, LP_ORDER},
        {"excitation.sharpening", &a.excitation.sharpening, &b.excitation.sharpening, 1},
        {"gains.pitch_gain", &a.excitation.gains.pitch_gain, &b.excitation.gains.pitch_gain, 1},
        {"gains.code_gain", &a.excitation.gains.code_gain, &b.excitation.gains.code_gain, 1},
        {"gains.energy_history", a.excitation.gains.energy_history,
         b.excitation.gains.energy_history, 4},
        {"postfilter.residual", a.postfilter.residual, b.postfilter.residual,
         RESIDUAL_HISTORY_LEN},
        {"postfilter.synth_memory", a.postfilter.synth_memory, b.postfilter.synth_memory,
         LP_ORDER},
        {"postfilter.tilt_memory", &a.postfilter.tilt_memory, &b.postfilter.tilt_memory, 1},
        {"postfilter.smoothed_gain", &a.postfilter.smoothed_gain, &b.postfilter.smoothed_gain, 1},
        {"highpass.x", a.highpass.x, b.highpass.x, 2},
        {"highpass.y", a.highpass.y, b.highpass.y, 2},
    };
    for (const Part &p : parts)
        if (!same_doubles(p.x, p.y, p.n))
            return p.name;
    if (a.lsp.last_good_predictor != b.lsp.last_good_predictor)
        return "lsp.last_good_predictor";
    if (a.excitation.prev_lag != b.excitation.prev_lag)
        return "excitation.prev_lag";
    if (a.excitation.noise_seed != b.excitation.noise_seed)
        return "excitation.noise_seed";
    return "";
}

// Everything one stream's decode gave, frame by frame, and its last state.
struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<double> samples;
    std::vector<unsigned> flags;
    DecoderState last{};

    void add(const DecoderState &state, const int16_t *out, unsigned frame_flags)
    {
        pcm.insert(pcm.end(), out, out + FRAME_LEN);
        samples.insert(samples.end(), state.speech + LP_ORDER, state.speech + LP_ORDER + FRAME_LEN);
        flags.push_back(frame_flags);
    }
};

// "" when the lane decode gave what the stream's own decoder gave, else
// where it first did not.
std::string difference(const Decoded &alone, const Decoded &lanes)
{
    std::ostringstream why;
    if (alone.flags.size() != lanes.flags.size()) {
        why << lanes.flags.size() << " frames instead of " << alone.flags.size();
        return why.str();
    }
    for (size_t f = 0; f < alone.flags.size(); f++) {
        const size_t at = f * FRAME_LEN;
        if (std::memcmp(&alone.pcm[at], &lanes.pcm[at], FRAME_LEN * sizeof(int16_t)) != 0)
            why << "16-bit output of frame " << f;
        else if (!same_doubles(&alone.samples[at], &lanes.samples[at], FRAME_LEN))
            why << "doubles of frame " << f;
        else if (alone.flags[f] != lanes.flags[f])
            why << "flags of frame " << f;
        if (!why.str().empty())
            return why.str();
    }
    const std::string part = state_difference(alone.last, lanes.last);
    return part.empty() ? "" : "state after the last frame: " + part;
}

Decoded decode_alone(const Input &in)
{
    auto state = std::make_unique<DecoderState>();
    decoder_state_reset(*state);
    Decoded d;
    int16_t out[FRAME_LEN];
    for (size_t f = 0; f < in.frames.size(); f++)
        d.add(*state, out, decoder_state_decode(*state, in.frames[f].data(), out, in.bad_frame[f]));
    d.last = *state;
    return d;
}

// One lane of a mix: its streams, one after the other, each on a fresh
// decoder.
struct LaneRun {
    std::deque<Input> pending;
    Input current;
    size_t next_frame = 0;
    std::unique_ptr<DecoderState> state;
    Decoded decoded;
    std::vector<Decoded> finished;

    bool busy() const { return state != nullptr; }

    // Takes the next stream, if any, onto a fresh decoder.
    void refill()
    {
        state.reset();
        if (pending.empty())
            return;
        current = std::move(pending.front());
        pending.pop_front();
        next_frame = 0;
        decoded = Decoded{};
        state = std::make_unique<DecoderState>();
        decoder_state_reset(*state);
    }
};

// Decodes every lane's streams through decode_lanes, the busy lanes of each
// step in one call; a lost frame is passed as a null pointer. Returns each
// lane's decoded streams in order.
std::vector<std::vector<Decoded>> decode_mix(const std::vector<std::vector<Input>> &lanes,
                                             LaneForm form)
{
    std::vector<LaneRun> runs(lanes.size());
    for (size_t l = 0; l < lanes.size(); l++) {
        runs[l].pending.assign(lanes[l].begin(), lanes[l].end());
        runs[l].refill();
    }
    for (;;) {
        std::vector<LaneRun *> busy;
        for (LaneRun &run : runs)
            if (run.busy())
                busy.push_back(&run);
        if (busy.empty())
            break;
        const size_t n = busy.size();
        std::vector<DecoderState *> states(n);
        std::vector<const unsigned char *> frames(n);
        std::vector<std::vector<int16_t>> pcm(n, std::vector<int16_t>(FRAME_LEN));
        std::vector<int16_t *> outs(n);
        std::unique_ptr<bool[]> lost(new bool[n]);
        std::vector<unsigned> flags(n, ~0u);
        for (size_t i = 0; i < n; i++) {
            LaneRun &run = *busy[i];
            states[i] = run.state.get();
            lost[i] = run.current.bad_frame[run.next_frame] != 0;
            frames[i] = lost[i] ? nullptr : run.current.frames[run.next_frame].data();
            outs[i] = pcm[i].data();
        }
        decode_lanes(states.data(), frames.data(), outs.data(), lost.get(), flags.data(),
                     static_cast<int>(n), form);
        for (size_t i = 0; i < n; i++) {
            LaneRun &run = *busy[i];
            run.decoded.add(*run.state, outs[i], flags[i]);
            if (++run.next_frame == run.current.frames.size()) {
                run.decoded.last = *run.state;
                run.finished.push_back(std::move(run.decoded));
                run.refill();
            }
        }
    }
    std::vector<std::vector<Decoded>> result;
    for (LaneRun &run : runs)
        result.push_back(std::move(run.finished));
    return result;
}

// Lanes of streams decoded side by side.
struct Mix {
    const char *name;
    std::vector<std::vector<Piece>> lanes;
};

void PrintTo(const Mix &m, std::ostream *os) { *os << m.name; }

const Mix kMixes[] = {
    {"shipped_samples_ending_at_different_frames",
     {{{"en-female-hello", 0}}, {{"en-female-quiet", 0}}, {{"en-male-weather", 0}},
      {{"es-male-numbers", 0}}}},
    {"random_lost_frames_overflow_and_patterns",
     {{{"random", 800}}, {{"random-lost-every-third", 900}}, {{"overflow", 800}},
      {{"all-ff", 0}, {"zeros", 0}}}},
    {"lanes_refilled_mid_run",
     {{{"en-female-hello", 0}, {"zeros", 0}},
      {{"random", 100}, {"overflow", 700}, {"en-female-quiet", 0}},
      {{"random-lost-every-third", 500}, {"en-male-weather", 200}},
      {{"es-male-numbers", 50}, {"en-female-hello", 50}, {"all-ff", 50},
       {"random-lost-every-third", 120}}}},
    {"silence_beside_speech",
     {{{"silence-then-speech", 0}}, {{"random", 400}}, {{"silence-then-speech", 0}},
      {{"overflow", 700}}}},
    {"three_streams",
     {{{"en-male-weather", 0}}, {{"random-lost-every-third", 400}}, {{"overflow", 800}}}},
    {"two_streams", {{{"en-female-hello", 0}}, {{"random-lost-every-third", 300}}}},
    {"one_stream", {{{"random-lost-every-third", 300}, {"silence-then-speech", 100}}}},
    {"six_streams_four_at_a_time",
     {{{"en-female-hello", 0}}, {{"en-female-quiet", 0}}, {{"random", 300}},
      {{"overflow", 700}}, {{"es-male-numbers", 200}}, {{"random-lost-every-third", 250}}}},
};

const char *form_name(LaneForm form)
{
    return form == LaneForm::two_lanes ? "two_lanes" : form == LaneForm::four_lanes ? "four_lanes" : "best";
}

class LaneMixes : public testing::TestWithParam<std::tuple<Mix, LaneForm>> {};

TEST_P(LaneMixes, EveryStreamDecodesAsOnItsOwnDecoder)
{
    const Mix &mix = std::get<0>(GetParam());
    const LaneForm form = std::get<1>(GetParam());
    // Without AVX the four-lane form falls back to two lanes; that fallback
    // is what the emulated run checks.
    if (form == LaneForm::four_lanes && !four_lanes_supported() && !emulated_without_avx())
        GTEST_SKIP() << "no four-lane form on this processor (x86-64 with AVX only)";
    std::vector<std::vector<Input>> inputs;
    for (const std::vector<Piece> &lane : mix.lanes) {
        inputs.emplace_back();
        for (const Piece &piece : lane)
            inputs.back().push_back(make_piece(piece));
    }
    const std::vector<std::vector<Decoded>> lanes = decode_mix(inputs, form);
    ASSERT_EQ(lanes.size(), inputs.size());
    for (size_t l = 0; l < inputs.size(); l++) {
        ASSERT_EQ(lanes[l].size(), inputs[l].size());
        for (size_t s = 0; s < inputs[l].size(); s++)
            EXPECT_EQ(difference(decode_alone(inputs[l][s]), lanes[l][s]), "")
                << "lane " << l << ", stream " << s << " (" << mix.lanes[l][s].input << ")";
    }
}

std::string mix_case_name(const testing::TestParamInfo<std::tuple<Mix, LaneForm>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + form_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Mixes, LaneMixes,
                         testing::Combine(testing::ValuesIn(kMixes),
                                          testing::Values(LaneForm::two_lanes,
                                                          LaneForm::four_lanes)),
                         mix_case_name);

// On g729a::Decoder objects: decoders decoded in lanes for a while and then
// on their own continue their streams exactly, and say so through samples().
TEST(LaneDecoders, ContinueOnTheirOwnAsIfDecodedAloneThroughout)
{
    const char *names[] = {"en-female-quiet", "random-lost-every-third", "overflow",
                           "es-male-numbers"};
    std::vector<Input> inputs;
    for (const char *name : names)
        inputs.push_back(make_piece({name, 400}));
    for (LaneForm form : {LaneForm::best, LaneForm::two_lanes}) {
        std::vector<g729a::Decoder> decoders(4);
        std::vector<Decoded> decoded(4);
        int16_t pcm[4][FRAME_LEN];
        for (size_t f = 0; f < 400; f++) {
            g729a::Decoder *d[4];
            const unsigned char *frames[4];
            int16_t *outs[4];
            bool lost[4];
            unsigned flags[4];
            for (int i = 0; i < 4; i++) {
                d[i] = &decoders[i];
                frames[i] = inputs[i].frames[f].data();
                outs[i] = pcm[i];
                lost[i] = inputs[i].bad_frame[f] != 0;
            }
            if (f < 200) {
                decode_lanes(d, frames, outs, lost, flags, 4, form);
            } else {
                for (int i = 0; i < 4; i++)
                    flags[i] = decoders[i].decode(frames[i], outs[i], lost[i]);
            }
            for (int i = 0; i < 4; i++) {
                decoded[i].pcm.insert(decoded[i].pcm.end(), pcm[i], pcm[i] + FRAME_LEN);
                decoded[i].samples.insert(decoded[i].samples.end(), decoders[i].samples(),
                                          decoders[i].samples() + FRAME_LEN);
                decoded[i].flags.push_back(flags[i]);
            }
        }
        for (int i = 0; i < 4; i++) {
            decoded[i].last = decoder_state_of(decoders[i]);
            EXPECT_EQ(difference(decode_alone(inputs[i]), decoded[i]), "")
                << names[i] << ", form " << form_name(form);
        }
    }
}

// Without a place for the flags, and with no stream at all, nothing else
// changes.
TEST(LaneDecoders, FlagsMayBeOmittedAndNoStreamIsNothing)
{
    const Input in = make_piece({"es-male-numbers", 100});
    const Decoded alone = decode_alone(in);
    auto state = std::make_unique<DecoderState>();
    decoder_state_reset(*state);
    decode_lanes(static_cast<DecoderState *const *>(nullptr), nullptr, nullptr, nullptr, nullptr, 0);
    Decoded lanes;
    for (size_t f = 0; f < in.frames.size(); f++) {
        DecoderState *states[] = {state.get()};
        const unsigned char *frames[] = {in.frames[f].data()};
        int16_t out[FRAME_LEN];
        int16_t *outs[] = {out};
        const bool lost[] = {false};
        decode_lanes(states, frames, outs, lost, nullptr, 1);
        lanes.add(*state, out, alone.flags[f]);
    }
    lanes.last = *state;
    EXPECT_EQ(difference(alone, lanes), "");
}

// On a processor without AVX (qemu-x86_64 emulating a Westmere), the four
// lanes are not chosen, no AVX instruction runs (it would end the program),
// and every mix decodes as its streams' own decoders do, whichever form is
// asked for. This test runs the lane tests there; run there itself, it
// checks that the four-lane form is not offered.
TEST(LanesWithoutAvx, FallBackToTwoLanesAndDecodeTheSame)
{
    if (emulated_without_avx()) {
        EXPECT_FALSE(four_lanes_supported());
        return;
    }
    const std::string why = emulated_cpu::unavailable("run the lane tests on an emulated processor without AVX");
    if (!why.empty())
        GTEST_SKIP() << why;
    const test_process::Result r = emulated_cpu::run_this_program(
        kEmulatedWithoutAvx, "Mixes/LaneMixes.*:LaneDecoders.*:LanesWithoutAvx.*");
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    // The check of the form offered ran, and so did every mix in both forms.
    EXPECT_NE(r.output.find("[       OK ] LanesWithoutAvx.FallBackToTwoLanesAndDecodeTheSame"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[       OK ] Mixes/LaneMixes.EveryStreamDecodesAsOnItsOwnDecoder/"
                            "six_streams_four_at_a_time_four_lanes"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}

}  // namespace
