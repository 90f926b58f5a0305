// Speed of the Python module against the C++ loop it wraps: g729a.decode of a
// whole stream (int16, float32, float64) and Decoder.decode frame by frame
// from Python, against decode_frame over the same frames, in one process.
// Items are frames; the end prints each Python case's time per frame over
// the C++ loop's, both from this run.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <cstdio>

#include "bench_inputs.h"
// The original interface, timed as the programs that still use it call it.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"
#include "times_reporter.h"

namespace py = pybind11;

namespace {

size_t stream_frames() { return sample_stream().size() / 10; }

// The shipped samples' frames as a Python bytes object.
py::bytes stream_bytes()
{
    const std::vector<unsigned char> &stream = sample_stream();
    return py::bytes(reinterpret_cast<const char *>(stream.data()), stream.size());
}

// The loop any C++ program would write: every frame of the stream through
// decode_frame into one buffer.
void BM_cpp_decode_frame_loop(benchmark::State &state)
{
    const std::vector<unsigned char> &stream = sample_stream();
    int16_t out[80];
    for (auto _ : state) {
        decoder_init();
        for (size_t f = 0; f < stream.size() / 10; f++) {
            decode_frame(&stream[10 * f], out, 0);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream_frames()));
}
BENCHMARK(BM_cpp_decode_frame_loop)->Unit(benchmark::kMillisecond);

// g729a.decode(stream, dtype=...) as a Python caller makes it.
void python_decode(benchmark::State &state, const char *dtype)
{
    py::module_ g729a = py::module_::import("g729a");
    py::object decode = g729a.attr("decode");
    py::object numpy_dtype = py::module_::import("numpy").attr(dtype);
    py::bytes data = stream_bytes();
    for (auto _ : state) {
        py::object samples = decode(data, py::none(), numpy_dtype);
        benchmark::DoNotOptimize(samples.ptr());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream_frames()));
}
void BM_python_decode_int16(benchmark::State &state) { python_decode(state, "int16"); }
void BM_python_decode_float32(benchmark::State &state) { python_decode(state, "float32"); }
void BM_python_decode_float64(benchmark::State &state) { python_decode(state, "float64"); }
BENCHMARK(BM_python_decode_int16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_decode_float32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_decode_float64)->Unit(benchmark::kMillisecond);

// A Python loop over the frames with one Decoder, as a caller that receives
// frames one at a time writes it.
void BM_python_decoder_frame_by_frame(benchmark::State &state)
{
    py::dict scope;
    py::exec(R"(
import g729a
def frame_by_frame(data):
    decoder = g729a.Decoder()
    for i in range(0, len(data), 10):
        decoder.decode(data[i:i + 10])
)", scope);
    py::object loop = scope["frame_by_frame"];
    py::bytes data = stream_bytes();
    for (auto _ : state)
        loop(data);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream_frames()));
}
BENCHMARK(BM_python_decoder_frame_by_frame)->Unit(benchmark::kMillisecond);

// Prints each Python case's time over the C++ loop's, both from this run
// (times in milliseconds, every case's unit).
class RatioReporter : public TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto loop = times_.find("BM_cpp_decode_frame_loop");
        if (loop == times_.end())
            return;
        const double frames = static_cast<double>(stream_frames());
        for (const auto &[name, time] : times_)
            if (name != loop->first)
                printf("%s / C++ decode_frame loop: %.3f (%.0f ns / %.0f ns per frame)\n",
                       name.c_str(), time / loop->second, time * 1e6 / frames,
                       loop->second * 1e6 / frames);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    py::scoped_interpreter interpreter;
    // The package as built, ahead of any installed one.
    py::module_::import("sys").attr("path").attr("insert")(0, G729A_PYTHON_BUILD_DIR);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
