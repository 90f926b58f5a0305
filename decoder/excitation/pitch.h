// Pitch lag decoding and the adaptive-codebook vector.
#pragma once

#include <cstring>

#include "assertion.h"
#include "codec.h"
#include "forms.h"
#include "tables/excitation_tables.h"

// Decodes a lag index into integer lag *T and fraction *f (-1, 0, +1 thirds).
// subframe_start 0: P1 on its own; otherwise P2 relative to the *T on entry,
// within min_lag..max_lag.
void decode_pitch_lag(int index, int min_lag, int max_lag, int subframe_start, int *T, int *f);

// Writes x[0..length-1] with the past excitation delayed by T + f/3 samples,
// for a decoded lag T (19 to 144) and a length that 8 divides. Works in
// place and in order: later outputs may read earlier ones. Reads back to
// x[-153].
void adaptive_excitation(double *x, int T, int f, int length);

// Where the outputs x[j] of adaptive_excitation read: the delayed signal b
// (x[j] sums b[j - i] times back[3 i] and b[j + 1 + i] times ahead[3 i]), and
// the interpolation filter's two halves for the fraction.
struct AdaptiveTaps {
    const double *b, *back, *ahead;
};

inline AdaptiveTaps adaptive_taps(const double *x, int T, int f)
{
    const double *b = x - T;
    int p = -f;
    if (p < 0) {
        p = p + 3;
        b = b - 1;
    }
    return {b, pitch_interp_filter + p, pitch_interp_filter + 3 - p};
}

// Outputs j .. j + L * CHAINS - 1 of the fast form of adaptive_excitation,
// L to each of CHAINS vectors of L lanes, each output's sum in its own lane
// in the plain loop's order.
template <typename V, int CHAINS>
inline void adaptive_excitation_block(double *x, const double *b, const double *back,
                                      const double *ahead, int j)
{
    constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
    auto load = [](const double *p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto broadcast = [](double c) {
        V v;
        for (int l = 0; l < L; l++)
            v[l] = c;
        return v;
    };
    V s[CHAINS] = {};
    for (int i = 0; i < 10; i++) {
        const V hb = broadcast(back[3 * i]), ha = broadcast(ahead[3 * i]);
#pragma GCC unroll 8
        for (int m = 0; m < CHAINS; m++)
            s[m] = s[m] + (load(b + j + L * m - i) * hb + load(b + j + L * m + 1 + i) * ha);
    }
#pragma GCC unroll 8
    for (int m = 0; m < CHAINS; m++)
        std::memcpy(x + j + L * m, &s[m], sizeof(V));
}

// The fast form of adaptive_excitation over a vector type V of doubles (two
// or four lanes), for a length that 8 divides.
//
// Output j reads nothing later than x[j - D + 10], D = T or T + 1 being the
// delay, so G consecutive outputs never read one another when G <= D - 10:
// their sums run side by side, 8 at a time (the delay is at least 19), or
// with four lanes 16 at a time for lags from 26 on: four lanes have the
// arithmetic to spare for more than two chains of sums. Later blocks still read the
// outputs of earlier ones, as the in-place definition requires.
template <typename V>
inline void adaptive_excitation_groups(double *x, int T, int f, int length)
{
    constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
    static_assert(L == 2 || L == 4, "two or four lanes");
    G729A_ASSERT(T >= 18 && T <= PITCH_MAX + 1 && length % 8 == 0);
    const AdaptiveTaps taps = adaptive_taps(x, T, f);
    int j = 0;
    if (L == 4 && T >= 26)
        for (; j + 16 <= length; j += 16)
            adaptive_excitation_block<V, 16 / L>(x, taps.b, taps.back, taps.ahead, j);
    for (; j < length; j += 8)
        adaptive_excitation_block<V, 8 / L>(x, taps.b, taps.back, taps.ahead, j);
}

namespace reference {
// The plain one-output-at-a-time loop of adaptive_excitation, for any T >= 1
// and length.
void adaptive_excitation(double *x, int T, int f, int length);
}  // namespace reference
