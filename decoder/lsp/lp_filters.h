// LP coefficients from LSPs and the direct-form LP filters.
#pragma once

#include "codec.h"
#include "forms.h"

// The LSP-to-LPC conversion is a template over T: double, or a lane vector
// whose lanes convert as many streams' LSPs with the same arithmetic.

// Coefficients 0..5 of the product of (1 - 2 q z^-1 + z^-2) over q[0], q[2],
// q[4], q[6], q[8]; the upper half of the symmetric polynomial is not needed.
template <typename T>
inline void lsp_polynomial(const T *q, T *f)
{
    f[0] = T{} + 1.0;
    f[1] = -2.0 * q[0];
    for (int i = 2; i <= 5; i++) {
        T b = -2.0 * q[2 * (i - 1)];
        f[i] = b * f[i - 1] + (f[i - 2] + f[i - 2]);
        for (int j = i - 1; j >= 2; j--)
            f[j] = (b * f[j - 1] + f[j - 2]) + f[j];
        f[1] = b + f[1];
    }
}

// One LpcSet (a[0] = 1) from one LSP vector.
template <typename T>
inline void lsp_to_lpc(const T *lsp, T *a)
{
    T f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);

    // Multiply F1 by (1 + z^-1) and F2 by (1 - z^-1); downwards, so that each
    // step still sees the old F[i-1].
    for (int i = 5; i >= 1; i--) {
        f1[i] = f1[i - 1] + f1[i];
        f2[i] = f2[i] - f2[i - 1];
    }

    a[0] = T{} + 1.0;
    for (int i = 1; i <= 5; i++) {
        a[i] = (f1[i] + f2[i]) * 0.5;
        a[11 - i] = (f1[i] - f2[i]) * 0.5;
    }
}

// Writes the two LpcSets of a frame: subframe 1 from the midpoint of prev and
// new, subframe 2 from new.
template <typename T>
inline void lsp_interpolate(const T *prev, const T *lsp_new, T *lpc)
{
    T mid[LP_ORDER];
    for (int i = 0; i < LP_ORDER; i++)
        mid[i] = (prev[i] + lsp_new[i]) * 0.5;
    lsp_to_lpc(mid, lpc);
    lsp_to_lpc(lsp_new, lpc + LPC_SET_LEN);
}

// y = x filtered by 1/A(z), 1 <= n <= 40. mem holds the last 10 outputs, oldest
// first, and is written back only when update is not 0. y may be x, and mem may
// lie inside y: x[i] is read before y[i] is written and mem only at the start.
void synthesis_filter(const double *a, const double *x, double *y, int n,
                      double *mem, int update);

// y = x filtered by A(z), n a multiple of 8 up to 40; reads x[-10..n-1], so y
// must not overlap that range.
void residual_filter(const double *a, const double *x, double *y, int n);

// The recurrence of synthesis_filter for n >= 1, with the ten newest outputs
// held in variables (y1 the newest), so that each output's chain of
// subtractions starts as soon as the previous output exists instead of after
// a store and a reload. T is double, or a vector type whose lanes run as many
// independent filters with the same arithmetic.
template <typename T>
inline void all_pole_recurrence(const T *a, const T *x, T *y, int n, T *mem, bool update)
{
    T y1 = mem[9], y2 = mem[8], y3 = mem[7], y4 = mem[6], y5 = mem[5];
    T y6 = mem[4], y7 = mem[3], y8 = mem[2], y9 = mem[1], y10 = mem[0];
    for (int i = 0; i < n; i++) {
        T s = x[i];
        s = s - a[1] * y1;
        s = s - a[2] * y2;
        s = s - a[3] * y3;
        s = s - a[4] * y4;
        s = s - a[5] * y5;
        s = s - a[6] * y6;
        s = s - a[7] * y7;
        s = s - a[8] * y8;
        s = s - a[9] * y9;
        s = s - a[10] * y10;
        y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5;
        y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = s;
        y[i] = s;
    }
    if (update) {
        mem[0] = y10, mem[1] = y9, mem[2] = y8, mem[3] = y7, mem[4] = y6;
        mem[5] = y5, mem[6] = y4, mem[7] = y3, mem[8] = y2, mem[9] = y1;
    }
}

// The plain loop of residual_filter for any n >= 0: each output summed from
// x[i] over ascending k. T is double or a lane vector.
template <typename T>
inline void residual_sums(const T *a, const T *x, T *y, int n)
{
    for (int i = 0; i < n; i++) {
        T s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s + a[k] * x[i - k];
        y[i] = s;
    }
}

// The same recurrence with only the newest output in a variable and the
// older ones read back from memory (n <= 40): their products are not on the
// chain from one output to the next, so reading them costs no time, and the
// registers suffice for several recurrences run as one (T two or three lane
// vectors taken as one).
template <typename T>
inline void all_pole_recurrence_newest_held(const T *a, const T *x, T *y, int n, T *mem,
                                            bool update)
{
    T h[LP_ORDER + SUBFRAME_LEN];  // the memory, then the outputs
    for (int k = 0; k < LP_ORDER; k++)
        h[k] = mem[k];
    T y1 = h[LP_ORDER - 1];
    for (int i = 0; i < n; i++) {
        T s = x[i];
        s = s - a[1] * y1;
        for (int k = 2; k <= LP_ORDER; k++)
            s = s - a[k] * h[LP_ORDER + i - k];
        h[LP_ORDER + i] = s;
        y1 = s;
        y[i] = s;
    }
    if (update)
        for (int k = 0; k < LP_ORDER; k++)
            mem[k] = h[n + k];
}

namespace reference {
// The plain loops of synthesis_filter and residual_filter (any n >= 0).
void synthesis_filter(const double *a, const double *x, double *y, int n, double *mem,
                      int update);
void residual_filter(const double *a, const double *x, double *y, int n);
}  // namespace reference

// ap[k] = a[k] * gamma^k for k = 0..m, the powers built by multiplication.
// T is double or a lane vector (gamma the same in every lane); ap may be a.
template <typename T>
inline void weight_lpc(const T *a, double gamma, int m, T *ap)
{
    ap[0] = a[0];
    double f = gamma;
    for (int k = 1; k < m; k++) {
        ap[k] = f * a[k];
        f = f * gamma;
    }
    ap[m] = f * a[m];
}

