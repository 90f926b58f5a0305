// The frame pipeline of the lane decoder over a vector type V whose lanes
// each decode one stream, as decoder_state_decode does for one. Included by
// the two vector forms only (lanes_two.cpp, lanes_four.cpp), each of which
// instantiates it for its own V; everything here has internal linkage.
//
// Each stream's state stays in its own DecoderState, laid out as the scalar
// decoder leaves it. A stage that runs in lanes gathers the values it reads
// from the streams' arrays into vectors, runs the same template the scalar
// decoder runs (all_pole_recurrence, residual_sums, delayed_correlations,
// ...) on the vectors, and scatters what it writes back. What depends on a
// stream's own data runs stream by stream through the scalar decoder's
// functions: unpacking, the LSPs, each subframe's excitation (lags, the
// adaptive codebook at the stream's lag, pulses, gains and their library
// calls), the pitch postfilter's choice of lag and weights, and the
// rounding to 16 bits. Lanes without a stream compute on zeros and are never
// written back.
#pragma once

#include <cstdint>

#include "bitstream.h"
#include "codec.h"
#include "decoder_state.h"
#include "excitation/pitch.h"
#include "excitation/subframe.h"
#include "lane_vectors.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"
#include "post/highpass.h"
#include "post/postfilter.h"

namespace {

// What the lanes of a frame's samples read where a lane has no stream.
const double no_stream[2 * SUBFRAME_LEN] = {};

// One frame of up to lanes_of<V> streams while it is decoded.
template <typename V>
struct LaneFrame {
    static constexpr int L = lanes_of<V>;
    DecoderState *state[L];
    int streams;  // lanes 0..streams-1 hold a stream
    FrameFields fields[L];
    int lags[L][SUBFRAMES];
    V lpc[SUBFRAMES * LPC_SET_LEN];
    // The previous frame's last 10 unfiltered samples, then this frame's
    // synthesis.
    V synth[LP_ORDER + FRAME_LEN];
    V filtered[FRAME_LEN];  // the postfilter's output, then the high-pass filter's
};

// src[l] = field(stream l's state) for each lane with a stream, no_stream
// for the others.
template <typename V, typename Field>
inline void lane_sources(const LaneFrame<V> &f, const double *src[], Field field)
{
    for (int l = 0; l < lanes_of<V>; l++)
        src[l] = l < f.streams ? field(*f.state[l], l) : no_stream;
}

// dst[l] = field(stream l's state) for each lane with a stream.
template <typename V, typename Field>
inline void lane_destinations(const LaneFrame<V> &f, double *dst[], Field field)
{
    for (int l = 0; l < f.streams; l++)
        dst[l] = field(*f.state[l], l);
}

// Per stream: the frame's fields and its two LpcSets (with the repair
// flags); then the coefficients gathered into lanes.
template <typename V>
void lanes_coefficients(LaneFrame<V> &f, const unsigned char *const frames[], const bool lost[],
                        unsigned flags[])
{
    double lpc[lanes_of<V>][SUBFRAMES * LPC_SET_LEN];
    for (int l = 0; l < f.streams; l++) {
        FrameFields &fields = f.fields[l];
        if (lost[l]) {
            fields = FrameFields{};
            fields.lost = true;  // nothing of the frame is read
        } else {
            fields = unpack_frame(frames[l]);
        }
        flags[l] = lsp_frame_coefficients(f.state[l]->lsp, fields.lsp, fields.lost, lpc[l]);
    }
    const double *src[lanes_of<V>];
    lane_sources(f, src, [&](DecoderState &, int l) { return lpc[l]; });
    gather_lanes(src, SUBFRAMES * LPC_SET_LEN, f.lpc);
}

// The adaptive-codebook form the lanes' vector width gives: the two-lane
// form is the scalar decoder's own.
template <typename V>
void lanes_adaptive_excitation(double *x, int T, int f, int length)
{
    if constexpr (lanes_of<V> == 2)
        adaptive_excitation(x, T, f, length);
    else
        adaptive_excitation_groups<V>(x, T, f, length);
}

// Each subframe's excitation stream by stream, then its LP synthesis in
// lanes.
template <typename V>
void lanes_synthesis(LaneFrame<V> &f)
{
    const double *src[lanes_of<V>];
    double *dst[lanes_of<V>] = {};
    lane_sources(f, src, [](DecoderState &s, int) { return s.speech; });
    gather_lanes(src, LP_ORDER, f.synth);
    V memory[LP_ORDER];
    lane_sources(f, src, [](DecoderState &s, int) { return s.excitation.synthesis_memory; });
    gather_lanes(src, LP_ORDER, memory);

    int lag[lanes_of<V>] = {};
    for (int k = 0; k < SUBFRAMES; k++) {
        for (int l = 0; l < f.streams; l++) {
            decode_excitation(f.state[l]->excitation, f.fields[l], k, &lag[l],
                              lanes_adaptive_excitation<V>);
            f.lags[l][k] = lag[l];
        }
        V excitation[SUBFRAME_LEN];
        lane_sources(f, src, [k](DecoderState &s, int) {
            return s.excitation.excitation + EXCITATION_HISTORY + k * SUBFRAME_LEN;
        });
        gather_lanes(src, SUBFRAME_LEN, excitation);
        all_pole_recurrence(f.lpc + k * LPC_SET_LEN, excitation,
                            f.synth + LP_ORDER + k * SUBFRAME_LEN, SUBFRAME_LEN, memory, true);
    }

    lane_destinations(f, dst, [](DecoderState &s, int) { return s.excitation.synthesis_memory; });
    scatter_lanes(memory, LP_ORDER, dst, f.streams);
    for (int l = 0; l < f.streams; l++)
        excitation_frame_end(f.state[l]->excitation);
}

// The tilt factors of both subframes: the impulse responses of
// A(z/0.55) / A(z/0.7) and their correlations, in lanes.
template <typename V>
void lanes_tilt_factors(const V *num, const V *den, V mu[SUBFRAMES])
{
    for (int k = 0; k < SUBFRAMES; k++) {
        V x[IMPULSE_LEN], h[IMPULSE_LEN], memory[LP_ORDER] = {};
        for (int i = 0; i < IMPULSE_LEN; i++)
            x[i] = i < LPC_SET_LEN ? num[k * LPC_SET_LEN + i] : V{};
        all_pole_recurrence(den + k * LPC_SET_LEN, x, h, IMPULSE_LEN, memory, false);
        mu[k] = tilt_from_impulse(h);
    }
}

// The pitch postfilter of one subframe: residual in lanes, its correlations
// at the seven lags of each stream in lanes, the lag and the weights stream
// by stream, the energies and the mix in lanes.
template <typename V>
void lanes_pitch_postfilter(LaneFrame<V> &f, int k, const V *residual, V *out)
{
    constexpr int L = lanes_of<V>;
    const double *src[L];
    int lo[L];
    for (int l = 0; l < f.streams; l++)
        lo[l] = postfilter_lowest_lag(f.lags[l][k]);

    // delayed[6 + j - t] holds residual[j - lo - t] of each stream.
    V delayed[SUBFRAME_LEN + POSTFILTER_LAGS - 1];
    lane_sources(f, src, [&](DecoderState &s, int l) {
        return s.postfilter.residual + PITCH_MAX - lo[l] - (POSTFILTER_LAGS - 1);
    });
    gather_lanes(src, SUBFRAME_LEN + POSTFILTER_LAGS - 1, delayed);
    V r[POSTFILTER_LAGS];
    delayed_correlations(residual, delayed + POSTFILTER_LAGS - 1, SUBFRAME_LEN, r);

    int lag[L];
    double best[L];
    for (int l = 0; l < f.streams; l++) {
        double rl[POSTFILTER_LAGS];
        for (int t = 0; t < POSTFILTER_LAGS; t++)
            rl[t] = r[t][l];
        lag[l] = strongest_lag(rl, lo[l], &best[l]);
    }

    V at_lag[SUBFRAME_LEN];
    lane_sources(f, src,
                 [&](DecoderState &s, int l) { return s.postfilter.residual + PITCH_MAX - lag[l]; });
    gather_lanes(src, SUBFRAME_LEN, at_lag);
    V ed, e0;
    pitch_energies(residual, at_lag, SUBFRAME_LEN, ed, e0);

    // Streams whose correlation is too weak pass the residual unchanged.
    V w0 = {}, w1 = {}, unchanged = {};
    for (int l = 0; l < f.streams; l++) {
        double w0l = 0.0, w1l = 0.0;
        if (pitch_weights(best[l], ed[l], e0[l], &w0l, &w1l)) {
            w0[l] = w0l;
            w1[l] = w1l;
        } else {
            unchanged[l] = 1.0;
        }
    }
    pitch_mix(residual, at_lag, w0, w1, SUBFRAME_LEN, out);
    const lane_mask<V> keep = unchanged != 0;
    for (int j = 0; j < SUBFRAME_LEN; j++)
        out[j] = keep ? residual[j] : out[j];
}

// The gain control of one subframe in lanes: a stream whose filtered
// subframe has no energy keeps it unscaled and its smoothed gain becomes 0.
template <typename V>
void lanes_gain_control(const V *ref, V *x, V &smoothed_gain)
{
    V ex, er;
    gain_energies(ref, x, SUBFRAME_LEN, ex, er);
    const lane_mask<V> silent = ex == 0;
    const V g = er == 0 ? V{} : lane_sqrt(er / ex) * GAIN_SMOOTHING_STEP;
    V scaled[SUBFRAME_LEN];
    for (int j = 0; j < SUBFRAME_LEN; j++)
        scaled[j] = x[j];
    V gain = smoothed_gain;
    smooth_gain(scaled, SUBFRAME_LEN, g, gain);
    for (int j = 0; j < SUBFRAME_LEN; j++)
        x[j] = silent ? x[j] : scaled[j];
    smoothed_gain = silent ? V{} : gain;
}

// residual_sums with four outputs side by side, each summed in its own order
// of terms; n a multiple of 4.
template <typename V>
void lanes_residual(const V *a, const V *x, V *y, int n)
{
    for (int i = 0; i < n; i += 4) {
        V s0 = x[i], s1 = x[i + 1], s2 = x[i + 2], s3 = x[i + 3];
        for (int k = 1; k <= LP_ORDER; k++) {
            s0 = s0 + a[k] * x[i - k];
            s1 = s1 + a[k] * x[i + 1 - k];
            s2 = s2 + a[k] * x[i + 2 - k];
            s3 = s3 + a[k] * x[i + 3 - k];
        }
        y[i] = s0, y[i + 1] = s1, y[i + 2] = s2, y[i + 3] = s3;
    }
}

// The postfilter of the frame, as postfilter() does it for one stream.
template <typename V>
void lanes_postfilter(LaneFrame<V> &f)
{
    constexpr int L = lanes_of<V>;
    const double *src[L];
    double *dst[L] = {};
    V num[SUBFRAMES * LPC_SET_LEN], den[SUBFRAMES * LPC_SET_LEN], mu[SUBFRAMES];
    for (int k = 0; k < SUBFRAMES; k++) {
        weight_lpc(f.lpc + k * LPC_SET_LEN, GAMMA_NUMERATOR, LP_ORDER, num + k * LPC_SET_LEN);
        weight_lpc(f.lpc + k * LPC_SET_LEN, GAMMA_DENOMINATOR, LP_ORDER, den + k * LPC_SET_LEN);
    }
    lanes_tilt_factors(num, den, mu);

    V synth_memory[LP_ORDER], tilt_memory, smoothed_gain;
    lane_sources(f, src, [](DecoderState &s, int) { return s.postfilter.synth_memory; });
    gather_lanes(src, LP_ORDER, synth_memory);
    lane_sources(f, src, [](DecoderState &s, int) { return &s.postfilter.tilt_memory; });
    gather_lanes(src, 1, &tilt_memory);
    lane_sources(f, src, [](DecoderState &s, int) { return &s.postfilter.smoothed_gain; });
    gather_lanes(src, 1, &smoothed_gain);

    for (int k = 0; k < SUBFRAMES; k++) {
        const V *s = f.synth + LP_ORDER + k * SUBFRAME_LEN;
        V residual[SUBFRAME_LEN];
        lanes_residual(num + k * LPC_SET_LEN, s, residual, SUBFRAME_LEN);
        lane_destinations(f, dst, [](DecoderState &st, int) { return st.postfilter.residual + PITCH_MAX; });
        scatter_lanes(residual, SUBFRAME_LEN, dst, f.streams);

        V p[SUBFRAME_LEN];
        lanes_pitch_postfilter(f, k, residual, p);
        tilt_compensate(p, mu[k], SUBFRAME_LEN, &tilt_memory);

        V *out = f.filtered + k * SUBFRAME_LEN;
        all_pole_recurrence(den + k * LPC_SET_LEN, p, out, SUBFRAME_LEN, synth_memory, true);
        lanes_gain_control(s, out, smoothed_gain);

        for (int l = 0; l < f.streams; l++) {
            double *history = f.state[l]->postfilter.residual;
            vec_copy(history + SUBFRAME_LEN, history, PITCH_MAX);
        }
    }

    lane_destinations(f, dst, [](DecoderState &s, int) { return s.postfilter.synth_memory; });
    scatter_lanes(synth_memory, LP_ORDER, dst, f.streams);
    lane_destinations(f, dst, [](DecoderState &s, int) { return &s.postfilter.tilt_memory; });
    scatter_lanes(&tilt_memory, 1, dst, f.streams);
    lane_destinations(f, dst, [](DecoderState &s, int) { return &s.postfilter.smoothed_gain; });
    scatter_lanes(&smoothed_gain, 1, dst, f.streams);
}

// The high-pass filter in lanes, then each stream's doubles into its state
// (the unfiltered samples 70..79 in front) and its 16-bit output.
template <typename V>
void lanes_output(LaneFrame<V> &f, int16_t *const outs[], unsigned flags[])
{
    constexpr int L = lanes_of<V>;
    const double *src[L];
    double *dst[L] = {};
    V memory[4];  // x1, x2, y1, y2
    lane_sources(f, src, [](DecoderState &s, int) { return &s.highpass.x1; });
    static_assert(sizeof(HighpassState) == 4 * sizeof(double), "x1, x2, y1, y2 in a row");
    gather_lanes(src, 4, memory);
    highpass_recurrence(memory[0], memory[1], memory[2], memory[3], f.filtered, FRAME_LEN);
    lane_destinations(f, dst, [](DecoderState &s, int) { return &s.highpass.x1; });
    scatter_lanes(memory, 4, dst, f.streams);

    lane_destinations(f, dst, [](DecoderState &s, int) { return s.speech; });
    scatter_lanes(f.synth + FRAME_LEN, LP_ORDER, dst, f.streams);
    lane_destinations(f, dst, [](DecoderState &s, int) { return s.speech + LP_ORDER; });
    scatter_lanes(f.filtered, FRAME_LEN, dst, f.streams);
    for (int l = 0; l < f.streams; l++)
        flags[l] |= frame_to_pcm16(f.state[l]->speech + LP_ORDER, outs[l]);
}

// One frame of each of count streams (1 to lanes_of<V>).
template <typename V>
void decode_frame_in_lanes(DecoderState *const states[], const unsigned char *const frames[],
                           int16_t *const outs[], const bool lost[], unsigned flags[], int count)
{
    LaneFrame<V> f;
    f.streams = count;
    for (int l = 0; l < count; l++)
        f.state[l] = states[l];
    lanes_coefficients(f, frames, lost, flags);
    lanes_synthesis(f);
    lanes_postfilter(f);
    lanes_output(f, outs, flags);
}

}  // namespace
