// These tests exercise the original interface on purpose.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bitstream.h"
#include "decoder_state.h"
#include "excitation/pitch.h"
#include "pcm.h"
#include "support.h"

namespace {

using test_support::CodedFrame;

// ---------------------------------------------------------------------------
// Conversion to 16 bits

struct PcmCase {
    double x;
    int16_t pcm;
};

TEST(Pcm16FromDouble, RoundsHalvesAwayFromZeroAndSaturates)
{
    const double inf = std::numeric_limits<double>::infinity();
    const PcmCase cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.49, 0},
        {0.5, 1},
        {2.5, 3},
        {-0.5, -1},
        {-2.5, -3},
        {-0.49, 0},
        {1.5, 2},
        {-1.5, -2},
        // 0.5 is added in double precision, and for the largest double below
        // one half that sum rounds to exactly 1.0.
        {0.49999999999999994, 1},
        {std::nextafter(32766.5, 0.0), 32766},
        {32767.0 - 0.5, 32767},
        {32767.0, 32767},
        {32767.4, 32767},
        {40000.0, 32767},
        {1e10, 32767},
        {1e300, 32767},
        {inf, 32767},
        {std::nextafter(-32767.5, 0.0), -32767},
        {-32768.0 + 0.5, -32768},
        {-32768.0, -32768},
        {-40000.0, -32768},
        {-1e10, -32768},
        {-1e300, -32768},
        {-inf, -32768},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const PcmCase &c : cases)
        EXPECT_EQ(pcm16_from_double(c.x), c.pcm) << "x = " << c.x;
}

// ---------------------------------------------------------------------------
// The decoder as a whole

std::vector<CodedFrame> speech_frames()
{
    std::vector<CodedFrame> frames =
        test_support::coded_frames(test_support::repo_path("samples/en-male-weather.g729a.wav"));
    EXPECT_GE(frames.size(), 60u);
    return frames;
}

std::vector<CodedFrame> random_frames(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<CodedFrame> frames(n);
    for (CodedFrame &f : frames)
        for (unsigned char &b : f)
            b = static_cast<unsigned char>(rng());
    return frames;
}

// Writes value into the frame's stream bits first_bit onwards, most
// significant bit first.
void set_bits(CodedFrame &frame, int first_bit, int width, int value)
{
    for (int j = 0; j < width; j++) {
        const int bit = first_bit + j;
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
        if ((value >> (width - 1 - j)) & 1)
            frame[bit / 8] |= mask;
        else
            frame[bit / 8] &= static_cast<unsigned char>(~mask);
    }
}

// A fresh start of the shared decoder: decoder_init resets every part of it.
void restart_decoder() { decoder_init(); }

struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<double> samples;  // decoded_samples() of every frame

    bool operator==(const Decoded &o) const
    {
        return pcm == o.pcm && samples.size() == o.samples.size() &&
               std::memcmp(samples.data(), o.samples.data(), samples.size() * sizeof(double)) == 0;
    }
};

void decode_into(Decoded &d, const CodedFrame &frame, int bad_frame)
{
    int16_t out[80];
    decode_frame(frame.data(), out, bad_frame);
    d.pcm.insert(d.pcm.end(), out, out + 80);
    d.samples.insert(d.samples.end(), decoded_samples(), decoded_samples() + 80);
}

void decode_into(Decoded &d, const std::vector<CodedFrame> &frames, size_t begin, size_t end,
                 int bad_frame = 0)
{
    for (size_t i = begin; i < end; i++)
        decode_into(d, frames[i], bad_frame);
}

// Whatever ran before, decoder_init starts the same decode over bit for bit,
// as the first decode after the program loads: it resets every stage's
// memories, the noise source and the postfilter's gain and tilt included.
TEST(DecoderInit, StartsTheSameDecodeOverBitForBit)
{
    const std::vector<CodedFrame> frames = speech_frames();
    Decoded first;  // no decoder_init: the state the program loads with
    decode_into(first, frames, 0, 60);

    // Leave every stage in a different state: hostile frames, then lost ones.
    Decoded scratch;
    const std::vector<CodedFrame> noise = random_frames(30, 11);
    decode_into(scratch, noise, 0, noise.size());
    decode_into(scratch, noise, 0, 5, 1);

    restart_decoder();
    Decoded again;
    decode_into(again, frames, 0, 60);
    EXPECT_TRUE(again == first);
}

// decoded_samples() are the doubles that became the 16-bit output, and every
// one of the 80 outputs is written, also for lost and hostile frames.
TEST(DecodeFrame, OutputIsTheConvertedDecodedSamples)
{
    std::vector<CodedFrame> frames = speech_frames();
    const std::vector<CodedFrame> noise = random_frames(200, 12);
    frames.insert(frames.end(), noise.begin(), noise.end());
    // A hostile stream whose gains make the output grow far beyond 16 bits.
    CodedFrame loud{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    set_bits(loud, 44, 7, 37);  // GA1+GB1
    set_bits(loud, 73, 7, 37);  // GA2+GB2
    frames.insert(frames.end(), 20, loud);

    restart_decoder();
    const double *samples = decoded_samples();
    bool saturated = false;
    for (size_t n = 0; n < frames.size(); n++) {
        const int bad_frame = n % 7 == 6 ? 1 : 0;
        int16_t out[80];
        for (int16_t &s : out)
            s = 0x5A5A;
        decode_frame(frames[n].data(), out, bad_frame);
        ASSERT_EQ(decoded_samples(), samples) << "frame " << n;
        for (int i = 0; i < 80; i++) {
            ASSERT_EQ(out[i], pcm16_from_double(samples[i])) << "frame " << n << " sample " << i;
            saturated = saturated || !(std::fabs(samples[i]) < 32767.5);
        }
    }
    // The loud frames reach the saturation, so it is covered too.
    EXPECT_TRUE(saturated);
}

// A lost frame's bytes are unpacked but not used: its LSPs, lags, codebook
// vectors and gains all come from concealment, so neither it nor anything
// decoded after it depends on them.
TEST(DecodeFrame, LostFrameOutputIgnoresItsBytes)
{
    const std::vector<CodedFrame> frames = speech_frames();
    const std::vector<CodedFrame> patterns = {
        CodedFrame{},
        CodedFrame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        CodedFrame{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23},
        frames[30],
        frames[45],
        random_frames(1, 13)[0],
    };
    std::vector<Decoded> results;
    for (const CodedFrame &lost : patterns) {
        restart_decoder();
        Decoded history;
        decode_into(history, frames, 0, 30);
        Decoded d;
        decode_into(d, lost, 1);
        decode_into(d, lost, 1);
        decode_into(d, frames, 32, 45);
        results.push_back(d);
    }
    for (size_t p = 1; p < results.size(); p++)
        EXPECT_TRUE(results[p] == results[0]) << "byte pattern " << p;
}

CodedFrame with_p1_p0(CodedFrame frame, int p1, int p0)
{
    set_bits(frame, 18, 8, p1);
    set_bits(frame, 26, 1, p0);
    return frame;
}

// The P1 that decodes to integer lag T with fraction 0.
int p1_for_lag(int T)
{
    for (int index = 0; index < 256; index++) {
        int t = 0, f = 0;
        decode_pitch_lag(index, PITCH_MIN, PITCH_MAX, 0, &t, &f);
        if (t == T && f == 0)
            return index;
    }
    return -1;
}

// A parity error conceals the first subframe's lag with the previous lag and
// fraction 0, and nothing else: the frame then decodes exactly like the same
// frame that codes that lag with a correct parity.
TEST(DecodeFrame, ParityErrorConcealsOnlyTheFirstLag)
{
    const std::vector<CodedFrame> frames = speech_frames();
    const size_t damaged = 30;

    // The lag the damaged frame's first subframe is concealed with: the last
    // one decoded before it.
    DecoderState state;
    decoder_state_reset(state);
    for (size_t i = 0; i < damaged; i++) {
        int16_t out[80];
        decoder_state_decode(state, frames[i].data(), out, false);
    }
    const int concealed_lag = state.excitation.prev_lag;
    const int coded_p1 = p1_for_lag(concealed_lag);
    ASSERT_GE(coded_p1, 0) << "no P1 codes lag " << concealed_lag;
    // A P1 for a lag far from the concealed one, which the parity error must
    // make the decoder ignore.
    const int other_p1 = p1_for_lag(concealed_lag > 80 ? 30 : 120);
    // P0 completes the parity: flipping it turns an error into none.
    const int bad_p0 = 1 - pitch_parity_error(other_p1, 0);
    const int good_p0 = pitch_parity_error(coded_p1, 0);

    auto decode_with = [&](const CodedFrame &frame) {
        restart_decoder();
        Decoded history, d;
        decode_into(history, frames, 0, damaged);
        decode_into(d, frame, 0);
        decode_into(d, frames, damaged + 1, damaged + 10);
        return d;
    };
    const Decoded with_error = decode_with(with_p1_p0(frames[damaged], other_p1, bad_p0));
    const Decoded with_lag_coded = decode_with(with_p1_p0(frames[damaged], coded_p1, good_p0));
    const Decoded with_other_lag = decode_with(with_p1_p0(frames[damaged], other_p1, 1 - bad_p0));

    EXPECT_TRUE(with_error == with_lag_coded);
    // Without the error the other P1 is decoded, and the output changes.
    EXPECT_FALSE(with_error == with_other_lag);
}

}  // namespace
