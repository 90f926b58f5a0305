// LP coefficients from LSPs, the direct-form LP filters and vector helpers.
#pragma once

#include "codec.h"
#include "forms.h"

// Writes the two LpcSets of a frame: subframe 1 from the midpoint of prev and
// new, subframe 2 from new.
void lsp_interpolate(const double *prev, const double *lsp_new, double *lpc);

// One LpcSet (a[0] = 1) from one LSP vector.
void lsp_to_lpc(const double *lsp, double *a);

// Coefficients 0..5 of the product of (1 - 2 q z^-1 + z^-2) over q[0], q[2],
// q[4], q[6], q[8]; the upper half of the symmetric polynomial is not needed.
void lsp_polynomial(const double *q, double *f);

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

namespace reference {
// The plain loops of synthesis_filter, residual_filter (any n >= 0) and
// vec_copy.
void synthesis_filter(const double *a, const double *x, double *y, int n, double *mem,
                      int update);
void residual_filter(const double *a, const double *x, double *y, int n);
void vec_copy(const double *src, double *dst, int n);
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

void vec_zero(double *v, int n);

// Copies upwards, so the destination may overlap a source that lies after it.
void vec_copy(const double *src, double *dst, int n);
