// Pitch lag decoding and the adaptive-codebook vector.
#pragma once

#include <cassert>
#include <cstring>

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

// The fast form of adaptive_excitation over a vector type V of doubles (two
// or four lanes): eight consecutive outputs at a time in 8 / lanes vectors,
// each output's sum in its own lane in the plain loop's order.
//
// Output j reads nothing later than x[j - D + 10], with the delay D = T or
// T + 1 at least 19, so eight consecutive outputs never read one another:
// their sums run side by side. Later groups still read the outputs of
// earlier ones, as the in-place definition requires.
template <typename V>
inline void adaptive_excitation_groups(double *x, int T, int f, int length)
{
    constexpr int GROUP = 8;
    constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
    constexpr int SUMS = GROUP / L;
    static_assert(SUMS == 2 || SUMS == 4, "two or four lanes");
    assert(T >= 18 && T <= PITCH_MAX + 1 && length % GROUP == 0);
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
    const double *b = x - T;
    int p = -f;
    if (p < 0) {
        p = p + 3;
        b = b - 1;
    }
    const double *back = pitch_interp_filter + p, *ahead = pitch_interp_filter + 3 - p;
    for (int j = 0; j < length; j += GROUP) {
        // Outputs j + L m .. j + L m + L - 1 in s_m; s2 and s3 only where
        // V has two lanes.
        V s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int i = 0; i < 10; i++) {
            const V hb = broadcast(back[3 * i]), ha = broadcast(ahead[3 * i]);
            s0 = s0 + (load(b + j - i) * hb + load(b + j + 1 + i) * ha);
            s1 = s1 + (load(b + j + L - i) * hb + load(b + j + L + 1 + i) * ha);
            if constexpr (SUMS == 4) {
                s2 = s2 + (load(b + j + 2 * L - i) * hb + load(b + j + 2 * L + 1 + i) * ha);
                s3 = s3 + (load(b + j + 3 * L - i) * hb + load(b + j + 3 * L + 1 + i) * ha);
            }
        }
        std::memcpy(x + j, &s0, sizeof s0);
        std::memcpy(x + j + L, &s1, sizeof s1);
        if constexpr (SUMS == 4) {
            std::memcpy(x + j + 2 * L, &s2, sizeof s2);
            std::memcpy(x + j + 3 * L, &s3, sizeof s3);
        }
    }
}

namespace reference {
// The plain one-output-at-a-time loop of adaptive_excitation, for any T >= 1
// and length.
void adaptive_excitation(double *x, int T, int f, int length);
}  // namespace reference
