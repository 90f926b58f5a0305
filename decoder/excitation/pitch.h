// Pitch lag decoding and the adaptive-codebook vector.
#pragma once

// Decodes a lag index into integer lag *T and fraction *f (-1, 0, +1 thirds).
// subframe_start 0: P1 on its own; otherwise P2 relative to the *T on entry,
// within min_lag..max_lag.
void decode_pitch_lag(int index, int min_lag, int max_lag, int subframe_start, int *T, int *f);

// Writes x[0..length-1] with the past excitation delayed by T + f/3 samples.
// Works in place and in order: for short delays later outputs read earlier
// ones. Reads back to x[-153].
void adaptive_excitation(double *x, int T, int f, int length);

// The plain one-output-at-a-time loop that adaptive_excitation computes
// faster with the same arithmetic, kept as its readable definition.
void adaptive_excitation_reference(double *x, int T, int f, int length);
