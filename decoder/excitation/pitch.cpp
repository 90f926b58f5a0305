#include "pitch.h"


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

// Two lanes, the SSE2 vectors every x86-64 processor has.
void adaptive_excitation(double *x, int T, int f, int length)
{
    if constexpr (plain_forms_only)
        return reference::adaptive_excitation(x, T, f, length);
    adaptive_excitation_groups<double_pair>(x, T, f, length);
}
