// Fuzz target for the decoder: arbitrary byte streams go through
// decoder_init and decode_frame, and every frame's 16-bit output must be the
// rounding of the samples decoded_samples() reports. The same records, dealt
// to up to four streams, also go through the lane decoder (decode_lanes, in
// the form the processor takes and in the two-lane form), which must give
// each stream exactly what its own decoder gives.
//
// Input layout: records of 11 bytes, a flag byte (bit 0 is the bad-frame
// flag, bits 1 and 2 the stream 0..3 of the record for the lanes, the other
// bits are ignored) followed by a 10-byte coded frame. A trailing partial
// record is dropped.
//
// decoder_init resets the whole state, so every input decodes as it would in
// a fresh process. The frame's non-finite flag must agree with the samples.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The original interface is the one fuzzed here, as old programs call it.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"
#include "g729a/decoder.hpp"
#include "lanes.h"

namespace {

constexpr size_t RECORD_BYTES = 11;

// Rounds halves away from zero and saturates, in the order the decoder
// states it: add or subtract 0.5, clamp, truncate. NaN gives 0.
int16_t expected_pcm(double x)
{
    if (std::isnan(x))
        return 0;
    double r = x >= 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0)
        r = 32767.0;
    else if (r < -32768.0)
        r = -32768.0;
    return static_cast<int16_t>(std::trunc(r));
}

[[noreturn]] void fail(size_t frame, int i, double x, int16_t got, int16_t want)
{
    std::fprintf(stderr, "frame %zu sample %d: decoded %a gave %d, expected %d\n", frame, i, x,
                 got, want);
    std::abort();
}

// One stream of the lane check: its records, and what its own decoder gave.
struct LaneStream {
    std::vector<const uint8_t *> records;
    std::vector<int16_t> pcm;
    std::vector<double> samples;
    std::vector<unsigned> flags;
};

bool same_double(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

[[noreturn]] void lanes_differ(const char *form, size_t stream, size_t frame, const char *what)
{
    std::fprintf(stderr, "%s form, stream %zu, frame %zu: %s differ from the stream's own decoder\n",
                 form, stream, frame, what);
    std::abort();
}

// The records dealt to their streams, each decoded alone and then in lanes
// (all streams' frame n in one call), which must agree bit for bit.
void check_lanes(const uint8_t *data, size_t size)
{
    LaneStream streams[MAX_LANES];
    for (size_t pos = 0; pos + RECORD_BYTES <= size; pos += RECORD_BYTES)
        streams[(data[pos] >> 1) & 3].records.push_back(data + pos);
    size_t longest = 0;
    for (LaneStream &s : streams) {
        g729a::Decoder alone;
        for (const uint8_t *r : s.records) {
            int16_t out[80];
            s.flags.push_back(alone.decode(r + 1, out, r[0] & 1));
            s.pcm.insert(s.pcm.end(), out, out + 80);
            s.samples.insert(s.samples.end(), alone.samples(), alone.samples() + 80);
        }
        longest = std::max(longest, s.records.size());
    }
    for (LaneForm form : {LaneForm::best, LaneForm::two_lanes}) {
        const char *name = form == LaneForm::best ? "best" : "two-lane";
        g729a::Decoder decoders[MAX_LANES];
        for (size_t n = 0; n < longest; n++) {
            g729a::Decoder *d[MAX_LANES];
            const unsigned char *frames[MAX_LANES];
            int16_t pcm[MAX_LANES][80];
            int16_t *outs[MAX_LANES];
            bool lost[MAX_LANES];
            unsigned flags[MAX_LANES];
            size_t which[MAX_LANES];
            int count = 0;
            for (size_t s = 0; s < MAX_LANES; s++) {
                if (n >= streams[s].records.size())
                    continue;
                d[count] = &decoders[s];
                frames[count] = streams[s].records[n] + 1;
                lost[count] = streams[s].records[n][0] & 1;
                outs[count] = pcm[count];
                which[count++] = s;
            }
            decode_lanes(d, frames, outs, lost, flags, count, form);
            for (int i = 0; i < count; i++) {
                const LaneStream &s = streams[which[i]];
                if (std::memcmp(pcm[i], &s.pcm[80 * n], sizeof pcm[i]) != 0)
                    lanes_differ(name, which[i], n, "16-bit samples");
                for (int j = 0; j < 80; j++)
                    if (!same_double(d[i]->samples()[j], s.samples[80 * n + j]))
                        lanes_differ(name, which[i], n, "doubles");
                if (flags[i] != s.flags[n])
                    lanes_differ(name, which[i], n, "flags");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_lanes(data, size);
    decoder_init();
    for (size_t pos = 0, frame = 0; pos + RECORD_BYTES <= size; pos += RECORD_BYTES, frame++) {
        int16_t out[80];
        const unsigned flags = decode_frame(data + pos + 1, out, data[pos] & 1);
        const double *decoded = decoded_samples();
        bool nonfinite = false;
        for (int i = 0; i < 80; i++) {
            int16_t want = expected_pcm(decoded[i]);
            if (out[i] != want)
                fail(frame, i, decoded[i], out[i], want);
            nonfinite |= !std::isfinite(decoded[i]);
        }
        if (nonfinite != ((flags & G729A_NONFINITE) != 0)) {
            std::fprintf(stderr, "frame %zu: non-finite flag %u disagrees with the samples\n",
                         frame, flags);
            std::abort();
        }
    }
    return 0;
}
