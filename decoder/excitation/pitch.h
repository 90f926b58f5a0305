// Pitch lag decoding and the adaptive-codebook vector.
#pragma once

#include "forms.h"

// Decodes a lag index into integer lag *T and fraction *f (-1, 0, +1 thirds).
// subframe_start 0: P1 on its own; otherwise P2 relative to the *T on entry,
// within min_lag..max_lag.
void decode_pitch_lag(int index, int min_lag, int max_lag, int subframe_start, int *T, int *f);

// Writes x[0..length-1] with the past excitation delayed by T + f/3 samples,
// for a decoded lag T (19 to 144) and a length that 8 divides. Works in
// place and in order: later outputs may read earlier ones. Reads back to
// x[-153].
void adaptive_excitation(double *x, int T, int f, int length);

namespace reference {
// The plain one-output-at-a-time loop of adaptive_excitation, for any T >= 1
// and length.
void adaptive_excitation(double *x, int T, int f, int length);
}  // namespace reference
