// Per-subframe decoding of the excitation and its LP synthesis, with the
// lag and codebook concealment of lost and damaged frames.
#pragma once

#include <cstdint>

#include "bitstream.h"
#include "codec.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"

// Past excitation: 154 samples back from the current frame.
constexpr int EXCITATION_HISTORY = PITCH_MAX + INTERP_LEN;

// What the excitation and the LP synthesis carry from frame to frame.
struct ExcitationState {
    // The past excitation, then the current frame from EXCITATION_HISTORY on.
    double excitation[EXCITATION_HISTORY + FRAME_LEN];
    double synthesis_memory[LP_ORDER];  // the last 10 synthesised samples, oldest first
    double sharpening;                  // pitch sharpening factor, from the last pitch gain
    int prev_lag;                       // integer lag of the last subframe
    uint16_t noise_seed;                // the noise source of lost frames
    GainState gains;
};

void excitation_state_reset(ExcitationState &state);

// Decodes one frame's excitation with its two LpcSets into 80 synthesised
// samples, and gives the integer lag of each subframe.
void decode_subframes(ExcitationState &state, const FrameFields &fields, const double *lpc,
                      double *synth, int lags[SUBFRAMES]);

// The excitation of subframe k (0 or 1), decoded into its 40 places from
// state.excitation + EXCITATION_HISTORY + 40 k. *lag is the subframe's
// integer lag on return; for subframe 1 it must hold subframe 0's on entry,
// from which P2 is decoded.
void decode_excitation(ExcitationState &state, const FrameFields &fields, int k, int *lag);

// A form of adaptive_excitation (the same bits, faster on some processors).
using AdaptiveExcitationForm = void (*)(double *x, int T, int f, int length);

// decode_excitation in two steps, so that the code vectors' energies of
// several streams can be summed in the lanes of a vector between them: the
// adaptive-codebook vector in place and the sharpened fixed-codebook vector
// fc; then the gains from fc's energy (code_energy) and the mixed excitation.
void excitation_vectors(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                        AdaptiveExcitationForm adaptive, double fc[SUBFRAME_LEN]);

// The two parts of excitation_vectors before the pulses are placed: the lag
// (in *lag as for excitation_vectors) and the adaptive-codebook vector in
// place; then the pulses' position and sign indices, from the frame or, for
// a lost frame, from the noise source (which this advances). The pulses are
// then placed by decode_pulses and sharpened: fc[i] += sharpening * fc[i -
// lag] for i from the lag up, in order.
struct PulseIndices {
    int positions;  // C
    int signs;      // S
};
void excitation_adaptive(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                         AdaptiveExcitationForm adaptive);
PulseIndices excitation_pulse_indices(ExcitationState &state, const FrameFields &fields, int k);
void excitation_mix(ExcitationState &state, const FrameFields &fields, int k, const double *fc,
                    double fc_energy);

// The first part of excitation_mix: the subframe's gains and the pitch
// sharpening of the next subframe. The excitation is then
// mixed_excitation(pitch_gain, adaptive, code_gain, fc), sample by sample
// (mix_excitation).
void excitation_gains(ExcitationState &state, const FrameFields &fields, int k, double fc_energy);
void mix_excitation(ExcitationState &state, int k, const double *fc);

inline double mixed_excitation(double pitch_gain, double adaptive, double code_gain, double code)
{
    return pitch_gain * adaptive + code_gain * code;
}

// excitation_adaptive and excitation_vectors in smaller steps, for a
// schedule that runs the adaptive codebook beside other work: the lag of
// subframe k (*lag as excitation_vectors takes it, and the fraction of the
// adaptive codebook's delay); then the sharpened fixed-codebook vector fc
// for the integer lag T. The adaptive-codebook vector (adaptive_excitation)
// may come between them or after both.
void subframe_lag(ExcitationState &state, const FrameFields &fields, int k, int *lag,
                  int *fraction);
void code_vector(ExcitationState &state, const FrameFields &fields, int k, int T,
                 double fc[SUBFRAME_LEN]);

// After both subframes: the frame's excitation joins the past excitation.
void excitation_frame_end(ExcitationState &state);
