#include "pitch.h"

#include <cassert>

#include "codec.h"
#include "double_pair.h"
#include "tables/excitation_tables.h"

void decode_pitch_lag(int index, int min_lag, int max_lag, int subframe_start, int *T, int *f)
{
    if (subframe_start == 0) {
        if (index < 197) {
            *T = (index + 2) / 3 + 19;
            *f = index - 3 * *T + 58;
        } else {
            *T = index - 112;
            *f = 0;
        }
        return;
    }
    int t_min = *T - 5;
    if (t_min < min_lag)
        t_min = min_lag;
    if (t_min + 9 > max_lag)
        t_min = max_lag - 9;
    int q = (index + 2) / 3;
    *T = q - 1 + t_min;
    *f = index - 2 - 3 * (q - 1);
}

// The plain form of adaptive_excitation, one output after another.
void reference::adaptive_excitation(double *x, int T, int f, int length)
{
    const double *h = pitch_interp_filter;
    const double *b = x - T;
    int p = -f;
    if (p < 0) {
        p = p + 3;
        b = b - 1;
    }
    for (int j = 0; j < length; j++) {
        double s = 0.0;
        for (int i = 0; i < 10; i++)
            s = s + (b[j - i] * h[p + 3 * i] + b[j + 1 + i] * h[3 - p + 3 * i]);
        x[j] = s;
    }
}

// Output j reads nothing later than x[j - D + 10], with the delay D = T or
// T + 1 at least 19, so eight consecutive outputs never read one another:
// their sums run side by side, two to each pair of lanes, each in its own
// order. Later groups still read the outputs of earlier ones, as the
// in-place definition requires.
void adaptive_excitation(double *x, int T, int f, int length)
{
    constexpr int GROUP = 8;
    assert(T >= 18 && T <= PITCH_MAX + 1 && length % GROUP == 0);
    if constexpr (plain_forms_only)
        return reference::adaptive_excitation(x, T, f, length);
    const double *b = x - T;
    int p = -f;
    if (p < 0) {
        p = p + 3;
        b = b - 1;
    }
    const double *back = pitch_interp_filter + p, *ahead = pitch_interp_filter + 3 - p;
    for (int j = 0; j < length; j += GROUP) {
        double_pair s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int i = 0; i < 10; i++) {
            const double_pair hb = {back[3 * i], back[3 * i]};
            const double_pair ha = {ahead[3 * i], ahead[3 * i]};
            s0 = s0 + (load_pair(b + j - i) * hb + load_pair(b + j + 1 + i) * ha);
            s1 = s1 + (load_pair(b + j + 2 - i) * hb + load_pair(b + j + 3 + i) * ha);
            s2 = s2 + (load_pair(b + j + 4 - i) * hb + load_pair(b + j + 5 + i) * ha);
            s3 = s3 + (load_pair(b + j + 6 - i) * hb + load_pair(b + j + 7 + i) * ha);
        }
        store_pair(x + j, s0);
        store_pair(x + j + 2, s1);
        store_pair(x + j + 4, s2);
        store_pair(x + j + 6, s3);
    }
}
