// The frame pipeline of the lane decoder over a vector type V whose lanes
// each decode one stream, as decoder_state_decode does for one. Included by
// the two vector forms only (lanes_two.cpp, lanes_four.cpp), each of which
// instantiates it for its own V; everything here has internal linkage.
//
// Each stream's state stays in its own DecoderState, laid out as the scalar
// decoder leaves it. A stage that runs in lanes gathers the values it reads
// from the streams' arrays into vectors, runs the same template the scalar
// decoder runs (all_pole_recurrence, delayed_correlations,
// highpass_recurrence, strongest_offset, ...) on the vectors, and scatters
// what it writes back; where the lane form differs (the residual four
// outputs at a time, the selects of the gain control), the scalar form is
// its reference and the lane tests check the two bit for bit. The LSF
// dequantisation (lane_lsf.h) and the LSPs' cosines (lane_cos.h) run in
// lanes too, as do the pulses and the excitation's mix. What depends on a
// stream's own data runs stream by stream through the scalar decoder's
// functions: unpacking, each subframe's lags and adaptive codebook at the
// stream's lag, the gains and their library calls, the pitch postfilter's
// weights and the history moves. The 16-bit output is rounded from the
// lanes as the samples leave them (lanes_output). Lanes without a
// stream compute on zeros (or on stream 0's rows, lane_lsf.h) and are never
// written back.
#pragma once

#include <cstdint>

#include "bitstream.h"
#include "codec.h"
#include "decoder_state.h"
#include "excitation/fixed_codebook.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"
#include "excitation/subframe.h"
#include "lane_cos.h"
#include "lane_lsf.h"
#include "lane_vectors.h"
#include "libm.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"
#include "pcm.h"
#include "post/highpass.h"
#include "post/postfilter.h"
#include "vectors.h"

namespace {

// What the lanes of a frame's samples read where a lane has no stream.
const double no_stream[2 * SUBFRAME_LEN] = {};

// One frame of up to lanes_of<V> streams while it is decoded: per stream
// what it needs stream by stream, and in lanes the coefficients, the
// signals and the filter memories (taken from the states at the start,
// given back at the end).
template <typename V>
struct LaneFrame {
    static constexpr int L = lanes_of<V>;
    DecoderState *state[L];
    int streams;  // lanes 0..streams-1 hold a stream
    FrameFields fields[L];
    int lags[L][SUBFRAMES];
    V code[SUBFRAME_LEN];            // the subframe's fixed-codebook vectors

    V lpc[SUBFRAMES * LPC_SET_LEN];
    V num[SUBFRAMES * LPC_SET_LEN];  // A(z/0.55)
    V den[SUBFRAMES * LPC_SET_LEN];  // A(z/0.7)
    V mu[SUBFRAMES];                 // tilt factors
    V excitation[SUBFRAME_LEN];      // the subframe's excitation
    // The previous frame's last 10 unfiltered samples, then this frame's
    // synthesis.
    V synth[LP_ORDER + FRAME_LEN];
    V long_term[SUBFRAME_LEN];       // the subframe's pitch-postfiltered, tilted residual
    V filtered[FRAME_LEN];           // the postfilter's output, then the high-pass filter's

    V synthesis_memory[LP_ORDER];
    V postfilter_memory[LP_ORDER];
    V tilt_memory;
    V smoothed_gain;
    V highpass[4];  // x1, x2, y1, y2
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

// n values of each stream's state into lanes.
template <typename V, typename Field>
inline void gather_state(const LaneFrame<V> &f, int n, V *dst, Field field)
{
    const double *src[lanes_of<V>];
    lane_sources(f, src, field);
    gather_lanes(src, n, dst);
}

// n values in lanes back into each stream's state.
template <typename V, typename Field>
inline void scatter_state(const LaneFrame<V> &f, int n, const V *src, Field field)
{
    double *dst[lanes_of<V>] = {};
    lane_destinations(f, dst, field);
    scatter_lanes(src, n, dst, f.streams);
}

// Per stream the frame's fields; in lanes its LSFs (with the repair flags),
// their cosines (the LSPs) and the two LpcSets
// interpolated from the previous and the new LSPs, and their weighted forms;
// the new LSPs become each stream's previous ones.
template <typename V>
void lanes_coefficients(LaneFrame<V> &f, const unsigned char *const frames[], const bool lost[],
                        unsigned flags[])
{
    constexpr int L = lanes_of<V>;
    LspState *lsp[L];
    LspIndices indices[L] = {};
    for (int l = 0; l < f.streams; l++) {
        f.fields[l] = frame_fields(frames[l], lost[l]);
        lsp[l] = &f.state[l]->lsp;
        indices[l] = f.fields[l].lsp;
    }
    V next[LP_ORDER];
    lanes_lsf_dequantise(lsp, indices, lost, f.streams, next, flags);
    // The LSPs, the cosines of the LSFs.
    for (int i = 0; i < LP_ORDER; i++)
        next[i] = lanes_cos(next[i]);
    V prev[LP_ORDER];
    gather_state(f, LP_ORDER, prev, [](DecoderState &s, int) { return s.lsp.prev_lsp; });
    lsp_interpolate(prev, next, f.lpc);
    scatter_state(f, LP_ORDER, next, [](DecoderState &s, int) { return s.lsp.prev_lsp; });
    weight_lpc_sets(f.lpc, f.num, f.den);
}

// move(lanes, n, field) for each filter memory the frame keeps in lanes:
// the lanes' copy and where it lies in a stream's state.
template <typename V, typename Move>
void lane_memories(LaneFrame<V> &f, Move move)
{
    move(f.synthesis_memory, LP_ORDER, [](DecoderState &s, int) { return s.excitation.synthesis_memory; });
    move(f.postfilter_memory, LP_ORDER, [](DecoderState &s, int) { return s.postfilter.synth_memory; });
    move(&f.tilt_memory, 1, [](DecoderState &s, int) { return &s.postfilter.tilt_memory; });
    move(&f.smoothed_gain, 1, [](DecoderState &s, int) { return &s.postfilter.smoothed_gain; });
    move(f.highpass, 2, [](DecoderState &s, int) { return s.highpass.x; });
    move(f.highpass + 2, 2, [](DecoderState &s, int) { return s.highpass.y; });
}

// The filter memories of every stream into lanes, with the unfiltered
// samples the frame's synthesis continues from.
template <typename V>
void lanes_take_memories(LaneFrame<V> &f)
{
    gather_state(f, LP_ORDER, f.synth, [](DecoderState &s, int) { return s.speech; });
    lane_memories(f, [&](V *lanes, int n, auto field) { gather_state(f, n, lanes, field); });
}

// The filter memories back into every stream's state.
template <typename V>
void lanes_give_back_memories(LaneFrame<V> &f)
{
    lane_memories(f, [&](V *lanes, int n, auto field) { scatter_state(f, n, lanes, field); });
}

// The LP synthesis of subframe 0 and, at the same time, the impulse
// responses of A(z/0.55) / A(z/0.7) for both subframes: three recurrences
// that do not depend on one another run in one loop for the impulse
// responses' 22 samples, each output's chain overlapping the others'; the
// synthesis then runs on alone. Then the tilt factors from the impulse
// responses.
template <typename V>
void lanes_first_synthesis_and_tilt(LaneFrame<V> &f)
{
    using Three = ThreeOf<V>;
    Three a[LPC_SET_LEN], x[IMPULSE_LEN], y[IMPULSE_LEN], memory[LP_ORDER];
    for (int k = 0; k < LPC_SET_LEN; k++)
        a[k] = Three{f.lpc[k], f.den[k], f.den[LPC_SET_LEN + k]};
    for (int i = 0; i < IMPULSE_LEN; i++) {
        const bool numerator = i < LPC_SET_LEN;
        x[i] = Three{f.excitation[i], numerator ? f.num[i] : V{},
                     numerator ? f.num[LPC_SET_LEN + i] : V{}};
    }
    for (int i = 0; i < LP_ORDER; i++)
        memory[i] = Three{f.synthesis_memory[i], V{}, V{}};
    static_assert(IMPULSE_LEN <= SUBFRAME_LEN, "the impulse responses within the subframe");
    all_pole_recurrence_newest_held(a, x, y, IMPULSE_LEN, memory, true);
    V h0[IMPULSE_LEN], h1[IMPULSE_LEN];
    for (int i = 0; i < IMPULSE_LEN; i++) {
        f.synth[LP_ORDER + i] = y[i].first;
        h0[i] = y[i].second, h1[i] = y[i].third;
    }
    for (int i = 0; i < LP_ORDER; i++)
        f.synthesis_memory[i] = memory[i].first;
    all_pole_recurrence_newest_held(f.lpc, f.excitation + IMPULSE_LEN, f.synth + LP_ORDER + IMPULSE_LEN,
                                    SUBFRAME_LEN - IMPULSE_LEN, f.synthesis_memory, true);
    f.mu[0] = tilt_from_impulse(h0);
    f.mu[1] = tilt_from_impulse(h1);
}

// The adaptive- and fixed-codebook vectors of subframe k: stream by stream
// the lag (subframe 1's decoded from subframe 0's) and the adaptive
// codebook, in the lanes' vector width, in place; the pulses of each stream
// placed in its lane of f.code and sharpened there, in excitation_vectors'
// order.
template <typename V>
void lanes_code_vectors(LaneFrame<V> &f, int k)
{
    for (int i = 0; i < SUBFRAME_LEN; i++)
        f.code[i] = V{};
    for (int l = 0; l < f.streams; l++) {
        ExcitationState &e = f.state[l]->excitation;
        int &lag = f.lags[l][k];
        lag = k == 0 ? 0 : f.lags[l][k - 1];
        excitation_adaptive(e, f.fields[l], k, &lag, adaptive_excitation_groups<V>);
        const PulseIndices pulses = excitation_pulse_indices(e, f.fields[l], k);
        int positions[PULSES];
        pulse_positions(pulses.positions, positions);
        for (int p = 0; p < PULSES; p++)
            f.code[positions[p]][l] = pulse_sign(pulses.signs, p);
        const double sharpening = e.sharpening;
        for (int i = lag; i < SUBFRAME_LEN; i++)
            f.code[i][l] = f.code[i][l] + sharpening * f.code[i - lag][l];
    }
}

// Subframe k's excitation from its code vectors: their energies in lanes,
// the gains stream by stream, the mix in lanes and back into each stream's
// excitation. After the last subframe each stream's excitation joins its
// history.
template <typename V>
void lanes_mix_excitation(LaneFrame<V> &f, int k)
{
    const V *code = f.code;
    const V energy = code_energy(code, SUBFRAME_LEN);
    V pitch_gain = {}, code_gain = {};
    for (int l = 0; l < f.streams; l++) {
        ExcitationState &e = f.state[l]->excitation;
        excitation_gains(e, f.fields[l], k, energy[l]);
        pitch_gain[l] = e.gains.pitch_gain;
        code_gain[l] = e.gains.code_gain;
    }
    auto excitation = [k](DecoderState &s, int) {
        return s.excitation.excitation + EXCITATION_HISTORY + k * SUBFRAME_LEN;
    };
    gather_state(f, SUBFRAME_LEN, f.excitation, excitation);  // the adaptive-codebook vectors
    for (int i = 0; i < SUBFRAME_LEN; i++)
        f.excitation[i] = pitch_gain * f.excitation[i] + code_gain * code[i];
    scatter_state(f, SUBFRAME_LEN, f.excitation, excitation);
    if (k == SUBFRAMES - 1)
        for (int l = 0; l < f.streams; l++)
            excitation_frame_end(f.state[l]->excitation);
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

// The pitch postfilter of subframe k on its residual: the correlations at
// the seven lags of each stream in lanes, the lag and the weights stream by
// stream, the energies and the mix in lanes.
template <typename V>
void lanes_pitch_postfilter(LaneFrame<V> &f, int k, const V *residual, V *out)
{
    constexpr int L = lanes_of<V>;
    int lo[L];
    for (int l = 0; l < f.streams; l++)
        lo[l] = postfilter_lowest_lag(f.lags[l][k]);

    // delayed[6 + j - t] holds residual[j - lo - t] of each stream.
    V delayed[SUBFRAME_LEN + POSTFILTER_LAGS - 1];
    gather_state(f, SUBFRAME_LEN + POSTFILTER_LAGS - 1, delayed, [&](DecoderState &s, int l) {
        return s.postfilter.residual + PITCH_MAX - lo[l] - (POSTFILTER_LAGS - 1);
    });
    // The residual's energy first: it does not wait for the lag.
    const V e0 = pitch_energy(residual, SUBFRAME_LEN);
    V r[POSTFILTER_LAGS];
    delayed_correlations(residual, delayed + POSTFILTER_LAGS - 1, SUBFRAME_LEN, r);

    V best;
    lane_mask<V> offset;
    strongest_offset(r, best, offset);
    int lag[L];
    for (int l = 0; l < f.streams; l++)
        lag[l] = lo[l] + static_cast<int>(offset[l]);

    V at_lag[SUBFRAME_LEN];
    gather_state(f, SUBFRAME_LEN, at_lag,
                 [&](DecoderState &s, int l) { return s.postfilter.residual + PITCH_MAX - lag[l]; });
    const V ed = pitch_energy(at_lag, SUBFRAME_LEN);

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

// The postfilter of subframe k up to its synthesis filter: residual (also
// into each stream's residual history), pitch postfilter and tilt into
// f.long_term; then each stream's residual history moves on.
template <typename V>
void lanes_long_term(LaneFrame<V> &f, int k)
{
    V residual[SUBFRAME_LEN];
    lanes_residual(f.num + k * LPC_SET_LEN, f.synth + LP_ORDER + k * SUBFRAME_LEN, residual,
                   SUBFRAME_LEN);
    scatter_state(f, SUBFRAME_LEN, residual,
                  [](DecoderState &s, int) { return s.postfilter.residual + PITCH_MAX; });
    lanes_pitch_postfilter(f, k, residual, f.long_term);
    tilt_compensate(f.long_term, f.mu[k], SUBFRAME_LEN, &f.tilt_memory);
    for (int l = 0; l < f.streams; l++) {
        double *history = f.state[l]->postfilter.residual;
        vec_copy(history + SUBFRAME_LEN, history, PITCH_MAX);
    }
}

// The gain control of a subframe in lanes, as gain_control does it for one
// stream: the target from the subframe's energies first, then the
// smoothing sample by sample (turn by turn, so that it can run beside
// another recurrence). A stream whose filtered subframe has no energy keeps
// it unscaled and its smoothed gain becomes 0.
//
// The silent lanes are told by comparing the energy where they are chosen:
// a select on a mask held from an earlier comparison needs 64-bit integer
// compares, which AVX (without AVX2) lacks, and the compiler then picks the
// lanes one by one with branches.
template <typename V>
struct LaneGainControl {
    V energy;  // of the filtered subframe: 0 where the stream is silent
    V target;  // g, each sample's step towards the target
    V gain;    // the smoothed gain so far
};

template <typename V>
LaneGainControl<V> lanes_gain_target(const LaneFrame<V> &f, int k)
{
    V ex, er;
    gain_energies(f.synth + LP_ORDER + k * SUBFRAME_LEN, f.filtered + k * SUBFRAME_LEN, SUBFRAME_LEN, ex, er);
    const V g = er == 0 ? V{} : lane_sqrt(er / ex) * GAIN_SMOOTHING_STEP;
    return LaneGainControl<V>{ex, g, f.smoothed_gain};
}

// Samples x[0..n-1] of the subframe smoothed, where the stream is not
// silent: smooth_gain's steps, each sample then chosen lane by lane.
template <typename V>
void lanes_smooth_gain(LaneGainControl<V> &c, V *x, int n)
{
    for (int j = 0; j < n; j++) {
        c.gain = smoothed_gain_step(c.gain, c.target);
        const V scaled = x[j] * c.gain;
        x[j] = c.energy == 0 ? x[j] : scaled;
    }
}

// The subframe's smoothed gain becomes the one the next subframe starts from.
template <typename V>
void lanes_gain_done(LaneFrame<V> &f, const LaneGainControl<V> &c)
{
    f.smoothed_gain = c.energy == 0 ? V{} : c.gain;
}

// The LP synthesis of subframe 1 and the postfilter's synthesis of
// subframe 0 at once: neither waits for the other, so their recurrences run
// in one loop and each output's chain overlaps the other's.
template <typename V>
void lanes_two_syntheses(LaneFrame<V> &f)
{
    using Two = TwoOf<V>;
    Two a[LPC_SET_LEN], x[SUBFRAME_LEN], y[SUBFRAME_LEN], memory[LP_ORDER];
    for (int k = 0; k < LPC_SET_LEN; k++)
        a[k] = Two{f.lpc[LPC_SET_LEN + k], f.den[k]};
    for (int i = 0; i < SUBFRAME_LEN; i++)
        x[i] = Two{f.excitation[i], f.long_term[i]};
    for (int i = 0; i < LP_ORDER; i++)
        memory[i] = Two{f.synthesis_memory[i], f.postfilter_memory[i]};
    all_pole_recurrence_newest_held(a, x, y, SUBFRAME_LEN, memory, true);
    for (int i = 0; i < SUBFRAME_LEN; i++) {
        f.synth[LP_ORDER + SUBFRAME_LEN + i] = y[i].first;
        f.filtered[i] = y[i].second;
    }
    for (int i = 0; i < LP_ORDER; i++) {
        f.synthesis_memory[i] = memory[i].first;
        f.postfilter_memory[i] = memory[i].second;
    }
}

// The postfilter's synthesis of subframe 1 beside the gain control and the
// high-pass filter of the finished subframe 0, in turns of four samples:
// the recurrences do not depend on one another (the high-pass filter only
// on the gain control's samples of the turn), and turns this short let the
// processor run their chains at once. Then subframe 1's gain control and
// high-pass filter, in turns for the same reason.
template <typename V>
void lanes_last_synthesis_and_highpass(LaneFrame<V> &f)
{
    constexpr int TURN = 4;
    static_assert(SUBFRAME_LEN % TURN == 0, "whole turns");
    LaneGainControl<V> gain = lanes_gain_target(f, 0);
    for (int i = 0; i < SUBFRAME_LEN; i += TURN) {
        all_pole_recurrence(f.den + LPC_SET_LEN, f.long_term + i, f.filtered + SUBFRAME_LEN + i,
                            TURN, f.postfilter_memory, true);
        lanes_smooth_gain(gain, f.filtered + i, TURN);
        highpass_recurrence(f.highpass[0], f.highpass[1], f.highpass[2], f.highpass[3],
                            f.filtered + i, TURN);
    }
    lanes_gain_done(f, gain);

    V *last = f.filtered + SUBFRAME_LEN;
    gain = lanes_gain_target(f, 1);
    lanes_smooth_gain(gain, last, TURN);
    for (int i = 0; i < SUBFRAME_LEN; i += TURN) {
        if (i + TURN < SUBFRAME_LEN)
            lanes_smooth_gain(gain, last + i + TURN, TURN);
        highpass_recurrence(f.highpass[0], f.highpass[1], f.highpass[2], f.highpass[3], last + i,
                            TURN);
    }
    lanes_gain_done(f, gain);
}

// Each stream's doubles into its state (the unfiltered samples 70..79 in
// front) and its 16-bit output. The frame's samples leave the lanes a block
// at a time, transposed into each stream's row of consecutive samples, and
// each row is stored and rounded to 16 bits while it is in a register.
template <typename V>
void lanes_output(LaneFrame<V> &f, int16_t *const outs[], unsigned flags[])
{
    constexpr int L = lanes_of<V>;
    static_assert(FRAME_LEN % L == 0, "whole blocks");
    scatter_state(f, LP_ORDER, f.synth + FRAME_LEN, [](DecoderState &s, int) { return s.speech; });
    double *speech[L] = {};
    lane_destinations(f, speech, [](DecoderState &s, int) { return s.speech + LP_ORDER; });
    for (int i = 0; i < FRAME_LEN; i += L) {
        V rows[4] = {f.filtered[i], f.filtered[i + 1]};
        if constexpr (L == 4) {
            rows[2] = f.filtered[i + 2];
            rows[3] = f.filtered[i + 3];
        }
        transpose_block(rows[0], rows[1], rows[2], rows[3]);
#pragma GCC unroll 4
        for (int l = 0; l < L; l++)
            if (l < f.streams) {
                store_lanes(speech[l] + i, rows[l]);
                pcm16_from_lanes(rows[l], outs[l] + i);
            }
    }
    for (int l = 0; l < f.streams; l++)
        flags[l] |= nonfinite_flag(speech[l]);
}

// One frame of each of count streams (1 to lanes_of<V>), in the order of
// decoder_state_decode for each stream, except that stages of different
// subframes that do not depend on one another overlap.
template <typename V>
void decode_frame_in_lanes(DecoderState *const states[], const unsigned char *const frames[],
                           int16_t *const outs[], const bool lost[], unsigned flags[], int count)
{
    LaneFrame<V> f;
    f.streams = count;
    for (int l = 0; l < count; l++)
        f.state[l] = states[l];
    lanes_coefficients(f, frames, lost, flags);
    lanes_take_memories(f);

    lanes_code_vectors(f, 0);
    lanes_mix_excitation(f, 0);
    lanes_first_synthesis_and_tilt(f);
    lanes_code_vectors(f, 1);
    lanes_mix_excitation(f, 1);
    lanes_long_term(f, 0);
    lanes_two_syntheses(f);  // subframe 1's synthesis, subframe 0's postfilter synthesis
    lanes_long_term(f, 1);
    lanes_last_synthesis_and_highpass(f);  // and both gain controls and high-pass filters
    lanes_output(f, outs, flags);
    lanes_give_back_memories(f);
}

}  // namespace
