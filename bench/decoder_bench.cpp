// Speed of the decoder: whole frames, each stage, the serial floor and the
// latency limit, and the clock they are counted in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "bitstream.h"
#include "decoder_state.h"
#include "frame_schedule.h"
// The original interface, timed as the programs that still use it call it.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"
#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "lanes.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"
#include "post/highpass.h"
#include "post/postfilter.h"
#include "serial_floor.h"
#include "times_reporter.h"

namespace {

constexpr double FRAME_SECONDS = 0.010;

// Where stream s of several decoded together starts in the samples: each at
// another place.
size_t stream_start(int s) { return static_cast<size_t>(s) * 97; }

void report_frames(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * FRAME_SECONDS, benchmark::Counter::kIsRate);
}

void decode_stream(benchmark::State &state, const std::vector<unsigned char> &stream,
                   int bad_every)
{
    const size_t frames = stream.size() / 10;
    int16_t out[80];
    decoder_init();
    size_t n = 0;
    for (auto _ : state) {
        int bad = bad_every > 0 && n % static_cast<size_t>(bad_every) == static_cast<size_t>(bad_every) - 1;
        decode_frame(&stream[10 * n], out, bad);
        benchmark::DoNotOptimize(out);
        if (++n == frames)
            n = 0;
    }
    report_frames(state);
}

// Several streams decoded frame by frame in turn, each on its own
// g729a::Decoder, as a server with many channels does; items are frames.
void BM_decoders_interleaved(benchmark::State &state)
{
    const int streams = static_cast<int>(state.range(0));
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    std::vector<g729a::Decoder> decoders(static_cast<size_t>(streams));
    int16_t out[80];
    size_t n = 0;
    for (auto _ : state) {
        // Each stream starts at another place in the samples.
        for (int s = 0; s < streams; s++) {
            const size_t frame = (n + stream_start(s)) % frames;
            decoders[static_cast<size_t>(s)].decode(&stream[10 * frame], out);
            benchmark::DoNotOptimize(out);
        }
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations() * streams);
}
BENCHMARK(BM_decoders_interleaved)->Arg(4)->Arg(64);

// Frames per second on one core: one stream; four streams on four decoders,
// one frame of each after the other; four streams in the lanes of one
// decoder call (the form decode_lanes chooses, and the two-lane form). Each
// stream starts at another place in the samples; items are frames.
constexpr int STREAMS = 4;

void BM_streams_one(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    g729a::Decoder decoder;
    int16_t out[80];
    size_t n = 0;
    for (auto _ : state) {
        decoder.decode(&stream[10 * n], out);
        benchmark::DoNotOptimize(out);
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_streams_one);

void BM_streams_four_decoders(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    g729a::Decoder decoders[STREAMS];
    int16_t out[STREAMS][80];
    size_t n = 0;
    for (auto _ : state) {
        for (int s = 0; s < STREAMS; s++)
            decoders[s].decode(&stream[10 * ((n + stream_start(s)) % frames)], out[s]);
        benchmark::DoNotOptimize(out);
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations() * STREAMS);
}
BENCHMARK(BM_streams_four_decoders);

// The same four streams on four decoders running the plain schedule of the
// frame's stages, as the scalar decoder did before its interleaved schedule.
void BM_streams_four_decoders_plain_schedule(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    DecoderState decoders[STREAMS];
    for (DecoderState &decoder : decoders)
        decoder_state_reset(decoder);
    int16_t out[STREAMS][80];
    size_t n = 0;
    for (auto _ : state) {
        for (int s = 0; s < STREAMS; s++) {
            const FrameFields fields =
                frame_fields(&stream[10 * ((n + stream_start(s)) % frames)], false);
            double lpc[SUBFRAMES * LPC_SET_LEN];
            unsigned flags = lsp_frame_coefficients(decoders[s].lsp, fields.lsp, fields.lost, lpc);
            reference::synthesise_frame(decoders[s], fields, lpc);
            flags |= frame_to_pcm16(decoders[s].speech + LP_ORDER, out[s]);
            benchmark::DoNotOptimize(flags);
        }
        benchmark::DoNotOptimize(out);
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations() * STREAMS);
}
BENCHMARK(BM_streams_four_decoders_plain_schedule);

void streams_in_lanes(benchmark::State &state, LaneForm form)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    g729a::Decoder decoders[STREAMS];
    g729a::Decoder *d[STREAMS];
    int16_t out[STREAMS][80];
    int16_t *outs[STREAMS];
    const bool lost[STREAMS] = {};
    unsigned flags[STREAMS];
    for (int s = 0; s < STREAMS; s++)
        d[s] = &decoders[s], outs[s] = out[s];
    size_t n = 0;
    for (auto _ : state) {
        const unsigned char *f[STREAMS];
        for (int s = 0; s < STREAMS; s++)
            f[s] = &stream[10 * ((n + stream_start(s)) % frames)];
        decode_lanes(d, f, outs, lost, flags, STREAMS, form);
        benchmark::DoNotOptimize(out);
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations() * STREAMS);
}

void BM_streams_four_in_lanes(benchmark::State &state) { streams_in_lanes(state, LaneForm::best); }
BENCHMARK(BM_streams_four_in_lanes);

void BM_streams_four_in_two_lanes(benchmark::State &state)
{
    streams_in_lanes(state, LaneForm::two_lanes);
}
BENCHMARK(BM_streams_four_in_two_lanes);

// A media server's tick: one frame for each of many channels, every channel
// on its own C decoder, either one g729a_decode per decoder or one
// g729a_decode_many over all of them. Each channel starts at another place
// in the samples; items are frames.
struct Channels {
    std::vector<g729a_decoder *> decoders;
    std::vector<int16_t> pcm;
    std::vector<int16_t *> outs;
    std::vector<const unsigned char *> frames;

    explicit Channels(size_t count) : pcm(80 * count), outs(count), frames(count)
    {
        for (size_t c = 0; c < count; c++) {
            decoders.push_back(g729a_decoder_new());
            outs[c] = &pcm[80 * c];
        }
    }
    ~Channels()
    {
        for (g729a_decoder *d : decoders)
            g729a_decoder_free(d);
    }
    // Points each channel at its frame of tick n.
    void next_frames(const std::vector<unsigned char> &stream, size_t n)
    {
        const size_t count = stream.size() / 10;
        for (size_t c = 0; c < frames.size(); c++)
            frames[c] = &stream[10 * ((n + stream_start(static_cast<int>(c))) % count)];
    }
};

// One tick per iteration, in one g729a_decode_many call or one g729a_decode
// per decoder.
void channels_tick(benchmark::State &state, size_t count, bool in_one_call)
{
    const std::vector<unsigned char> &stream = sample_stream();
    Channels channels(count);
    size_t n = 0;
    for (auto _ : state) {
        channels.next_frames(stream, n++);
        if (in_one_call)
            g729a_decode_many(channels.decoders.data(), channels.frames.data(),
                              channels.outs.data(), nullptr, nullptr, count);
        else
            for (size_t c = 0; c < count; c++)
                g729a_decode(channels.decoders[c], channels.frames[c], channels.outs[c], 0);
        benchmark::DoNotOptimize(channels.pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

BENCHMARK_CAPTURE(channels_tick, each/64, 64, false);
BENCHMARK_CAPTURE(channels_tick, many/64, 64, true);
BENCHMARK_CAPTURE(channels_tick, each/1000, 1000, false);
BENCHMARK_CAPTURE(channels_tick, many/1000, 1000, true);

void BM_decode_frame_samples(benchmark::State &state) { decode_stream(state, sample_stream(), 0); }
BENCHMARK(BM_decode_frame_samples);

void BM_decode_frame_random(benchmark::State &state)
{
    static const std::vector<unsigned char> stream = random_stream(4096, 1);
    decode_stream(state, stream, 0);
}
BENCHMARK(BM_decode_frame_random);

// decode_frame with the plain schedule of the frame's stages, each over its
// whole subframe or frame in turn: what the interleaved schedule saves.
void BM_decode_frame_plain_schedule(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    int16_t out[80];
    DecoderState decoder;
    decoder_state_reset(decoder);
    size_t n = 0;
    for (auto _ : state) {
        const FrameFields fields = frame_fields(&stream[10 * n], false);
        double lpc[SUBFRAMES * LPC_SET_LEN];
        unsigned flags = lsp_frame_coefficients(decoder.lsp, fields.lsp, fields.lost, lpc);
        reference::synthesise_frame(decoder, fields, lpc);
        flags |= frame_to_pcm16(decoder.speech + LP_ORDER, out);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(flags);
        if (++n == frames)
            n = 0;
    }
    report_frames(state);
}
BENCHMARK(BM_decode_frame_plain_schedule);

// A kernel over the frames of the samples, a frame per iteration.
void floor_kernel(benchmark::State &state, void (*reset)(), void (*frame)(const FloorFrame &),
                  double (*sink)())
{
    static const std::vector<FloorFrame> frames = floor_frames(sample_stream());
    reset();
    size_t n = 0;
    for (auto _ : state) {
        frame(frames[n]);
        if (++n == frames.size())
            n = 0;
    }
    benchmark::DoNotOptimize(sink());
    report_frames(state);
}

void BM_serial_floor(benchmark::State &state)
{
    floor_kernel(state, floor_reset, serial_floor_frame, floor_sink);
}
BENCHMARK(BM_serial_floor);

void BM_latency_limit(benchmark::State &state)
{
    floor_kernel(state, latency_limit_reset, latency_limit_frame, latency_limit_sink);
}
BENCHMARK(BM_latency_limit);

// The clock, measured rather than assumed: a chain of dependent integer
// additions, one cycle each on every processor this runs on; items are
// additions, so the item rate is the clock rate.
constexpr int CLOCK_ADDS = 1024;

void BM_clock(benchmark::State &state)
{
    uint64_t x = 0;
    const uint64_t one = 1;
    for (auto _ : state) {
#if defined(__x86_64__)
        asm volatile(".rept 1024\n\taddq %1, %0\n\t.endr" : "+r"(x) : "r"(one));
#elif defined(__aarch64__)
        asm volatile(".rept 1024\n\tadd %0, %0, %1\n\t.endr" : "+r"(x) : "r"(one));
#else
        for (int i = 0; i < CLOCK_ADDS; i++) {
            x += one;
            asm volatile("" : "+r"(x));
        }
#endif
    }
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(state.iterations() * CLOCK_ADDS);
}
BENCHMARK(BM_clock);

// The latencies the latency limit is made of: chains of 1024 dependent
// double additions and multiplications, counted in the clock above.
void double_chain(benchmark::State &state, bool multiply)
{
    double x = 1.0;
    const double y = multiply ? 1.0 : 1e-300;
    for (auto _ : state) {
#if defined(__x86_64__)
        if (multiply)
            asm volatile(".rept 1024\n\tmulsd %1, %0\n\t.endr" : "+x"(x) : "x"(y));
        else
            asm volatile(".rept 1024\n\taddsd %1, %0\n\t.endr" : "+x"(x) : "x"(y));
#elif defined(__aarch64__)
        if (multiply)
            asm volatile(".rept 1024\n\tfmul %d0, %d0, %d1\n\t.endr" : "+w"(x) : "w"(y));
        else
            asm volatile(".rept 1024\n\tfadd %d0, %d0, %d1\n\t.endr" : "+w"(x) : "w"(y));
#else
        for (int i = 0; i < CLOCK_ADDS; i++) {
            x = multiply ? x * y : x + y;
            asm volatile("" : "+m"(x));
        }
#endif
    }
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(state.iterations() * CLOCK_ADDS);
}
void BM_double_add_chain(benchmark::State &state) { double_chain(state, false); }
void BM_double_multiply_chain(benchmark::State &state) { double_chain(state, true); }
BENCHMARK(BM_double_add_chain);
BENCHMARK(BM_double_multiply_chain);

// Realistic LP coefficients: those of a frame from the middle of a sample.
struct StageInputs {
    double lpc[22];
    double signal[90 + 40];
    int lags[2] = {60, 61};
    StageInputs()
    {
        const std::vector<unsigned char> &stream = sample_stream();
        std::vector<FloorFrame> frames =
            floor_frames(std::vector<unsigned char>(stream.begin(), stream.begin() + 1000));
        std::copy(frames[80].lpc, frames[80].lpc + 22, lpc);
        lags[0] = frames[80].lag[0];
        lags[1] = frames[80].lag[1];
        std::vector<unsigned char> noise = random_stream(sizeof signal / 10 + 1, 7);
        for (size_t i = 0; i < sizeof signal / sizeof signal[0]; i++)
            signal[i] = (noise[i] - 128.0) * 40.0;
    }
};

const StageInputs &stage_inputs()
{
    static const StageInputs inputs;
    return inputs;
}

void BM_adaptive_excitation(benchmark::State &state)
{
    const int T = static_cast<int>(state.range(0));
    double buffer[154 + 40];
    std::vector<unsigned char> noise = random_stream(20, 3);
    for (int i = 0; i < 194; i++)
        buffer[i] = noise[i] - 128.0;
    for (auto _ : state) {
        adaptive_excitation(buffer + 154, T, 1, 40);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_adaptive_excitation)->Arg(25)->Arg(60)->Arg(143);

void BM_synthesis_filter(benchmark::State &state)
{
    const StageInputs &in = stage_inputs();
    double y[40], mem[10] = {};
    for (auto _ : state) {
        synthesis_filter(in.lpc, in.signal, y, 40, mem, 1);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_synthesis_filter);

void BM_postfilter(benchmark::State &state)
{
    const StageInputs &in = stage_inputs();
    double frame[90];
    PostfilterState post;
    postfilter_state_reset(post);
    for (auto _ : state) {
        std::copy(in.signal, in.signal + 90, frame);
        postfilter(post, frame + 10, in.lpc, in.lags);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_postfilter);

void BM_lsp_decode(benchmark::State &state)
{
    std::vector<unsigned char> noise = random_stream(100, 5);
    double lsp[10];
    LspState lsp_state;
    lsp_state_reset(lsp_state);
    size_t n = 0;
    for (auto _ : state) {
        const LspIndices indices{noise[n] >> 7, noise[n] & 127, noise[n + 1] >> 3,
                                 (noise[n + 1] & 7) << 2 | (noise[n + 2] & 3)};
        lsp_decode(lsp_state, indices, lsp, false);
        benchmark::DoNotOptimize(lsp);
        n = (n + 3) % 990;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lsp_decode);

void BM_decode_gains(benchmark::State &state)
{
    double code[40] = {};
    code[3] = 1.0, code[11] = -1.0, code[22] = 1.0, code[39] = -1.0;
    GainState gains;
    gain_state_reset(gains);
    int index = 0;
    for (auto _ : state) {
        decode_gains(gains, index, code, 40, false);
        benchmark::DoNotOptimize(gains.code_gain);
        index = (index + 37) & 127;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_gains);

void BM_highpass_filter(benchmark::State &state)
{
    const StageInputs &in = stage_inputs();
    double samples[80];
    HighpassState highpass;
    highpass_state_reset(highpass);
    for (auto _ : state) {
        std::copy(in.signal, in.signal + 80, samples);
        highpass_filter(highpass, samples, 80);
        benchmark::DoNotOptimize(samples);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_highpass_filter);

void BM_unpack_frame(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    const size_t frames = stream.size() / 10;
    FrameFields fields;
    size_t n = 0;
    for (auto _ : state) {
        fields = unpack_frame(&stream[10 * n]);
        benchmark::DoNotOptimize(fields);
        if (++n == frames)
            n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_unpack_frame);

// Prints decode_frame's time per frame over the floor's, the frames per
// second of four streams in lanes over four separate decoders, and of
// g729a_decode_many over one g729a_decode per decoder, each pair from this
// run.
class FloorRatioReporter : public TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Four frames per iteration in both: the ratio of times is that of
        // frames per second.
        for (const auto &[decoders, label] :
             {std::pair{"BM_streams_four_decoders", "four separate decoders"},
              std::pair{"BM_streams_four_decoders_plain_schedule",
                        "four decoders of the plain schedule"}}) {
            auto separate = times_.find(decoders);
            if (separate == times_.end())
                continue;
            for (const char *name : {"BM_streams_four_in_lanes", "BM_streams_four_in_two_lanes"}) {
                auto lanes = times_.find(name);
                if (lanes != times_.end())
                    printf("%s / %s: %.2f times the frames per second "
                           "(%.0f ns / %.0f ns per four frames)\n",
                           name, label, separate->second / lanes->second, lanes->second,
                           separate->second);
            }
        }
        for (const char *count : {"64", "1000"}) {
            auto each = times_.find(std::string("channels_tick/each/") + count);
            auto many = times_.find(std::string("channels_tick/many/") + count);
            if (each != times_.end() && many != times_.end())
                printf("g729a_decode_many on %s decoders / one g729a_decode per decoder: "
                       "%.2f times the frames per second (%.0f ns / %.0f ns per tick)\n",
                       count, each->second / many->second, many->second, each->second);
        }
        // Cycles per frame, from the clock of this run.
        auto clock = times_.find("BM_clock");
        const double ns_per_cycle = clock != times_.end() ? clock->second / CLOCK_ADDS : 0.0;
        if (ns_per_cycle > 0) {
            printf("clock: %.2f GHz (a chain of dependent additions)\n", 1.0 / ns_per_cycle);
            for (const char *name : {"BM_double_add_chain", "BM_double_multiply_chain"}) {
                auto t = times_.find(name);
                if (t != times_.end())
                    printf("%s: %.2f cycles of latency\n", name, t->second / CLOCK_ADDS / ns_per_cycle);
            }
        }
        for (const char *name : {"BM_decode_frame_samples", "BM_decode_frame_random",
                                 "BM_decode_frame_plain_schedule", "BM_serial_floor",
                                 "BM_latency_limit"}) {
            auto t = times_.find(name);
            if (t != times_.end() && ns_per_cycle > 0)
                printf("%s: %.0f cycles per frame\n", name, t->second / ns_per_cycle);
        }
        for (const auto &[bound, label] : {std::pair{"BM_serial_floor", "serial floor"},
                                           std::pair{"BM_latency_limit", "latency limit"}}) {
            auto floor = times_.find(bound);
            if (floor == times_.end())
                continue;
            for (const char *name : {"BM_decode_frame_samples", "BM_decode_frame_random",
                                     "BM_decode_frame_plain_schedule"}) {
                auto decode = times_.find(name);
                if (decode != times_.end())
                    printf("%s / %s: %.2f (%.0f ns / %.0f ns per frame)\n", name, label,
                           decode->second / floor->second, decode->second, floor->second);
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FloorRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
