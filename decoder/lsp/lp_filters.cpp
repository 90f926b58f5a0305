#include "lp_filters.h"

#include <cstdint>
#include <cstring>

#include "double_pair.h"

void lsp_interpolate(const double *prev, const double *lsp_new, double *lpc)
{
    double mid[LP_ORDER];
    for (int i = 0; i < LP_ORDER; i++)
        mid[i] = (prev[i] + lsp_new[i]) * 0.5;
    lsp_to_lpc(mid, lpc);
    lsp_to_lpc(lsp_new, lpc + LPC_SET_LEN);
}

void lsp_to_lpc(const double *lsp, double *a)
{
    double f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);

    // Multiply F1 by (1 + z^-1) and F2 by (1 - z^-1); downwards, so that each
    // step still sees the old F[i-1].
    for (int i = 5; i >= 1; i--) {
        f1[i] = f1[i - 1] + f1[i];
        f2[i] = f2[i] - f2[i - 1];
    }

    a[0] = 1.0;
    for (int i = 1; i <= 5; i++) {
        a[i] = (f1[i] + f2[i]) * 0.5;
        a[11 - i] = (f1[i] - f2[i]) * 0.5;
    }
}

void lsp_polynomial(const double *q, double *f)
{
    f[0] = 1.0;
    f[1] = -2.0 * q[0];
    for (int i = 2; i <= 5; i++) {
        double b = -2.0 * q[2 * (i - 1)];
        f[i] = b * f[i - 1] + (f[i - 2] + f[i - 2]);
        for (int j = i - 1; j >= 2; j--)
            f[j] = (b * f[j - 1] + f[j - 2]) + f[j];
        f[1] = b + f[1];
    }
}

// The plain form of synthesis_filter: the working history in memory.
void synthesis_filter_reference(const double *a, const double *x, double *y, int n,
                                double *mem, int update)
{
    if (n <= 0)
        return;
    // The memory followed by the outputs, newest last.
    double h[LP_ORDER + SUBFRAME_LEN];
    vec_copy(mem, h, LP_ORDER);
    for (int i = 0; i < n; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s - a[k] * h[LP_ORDER + i - k];
        h[LP_ORDER + i] = s;
        y[i] = s;
    }
    if (update)
        vec_copy(h + n, mem, LP_ORDER);
}

// The same arithmetic with the ten newest outputs held in variables (y1 the
// newest), so that each output's chain of subtractions starts as soon as the
// previous output exists instead of after a store and a reload.
void synthesis_filter(const double *a, const double *x, double *y, int n,
                      double *mem, int update)
{
    if (n <= 0)
        return;
    double y1 = mem[9], y2 = mem[8], y3 = mem[7], y4 = mem[6], y5 = mem[5];
    double y6 = mem[4], y7 = mem[3], y8 = mem[2], y9 = mem[1], y10 = mem[0];
    for (int i = 0; i < n; i++) {
        double s = x[i];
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

// The plain form of residual_filter.
void residual_filter_reference(const double *a, const double *x, double *y, int n)
{
    for (int i = 0; i < n; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s + a[k] * x[i - k];
        y[i] = s;
    }
}

// Outputs do not depend on one another, so eight sums run side by side, two
// to each pair of lanes, each in its own order of terms.
void residual_filter(const double *a, const double *x, double *y, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        double_pair s0 = load_pair(x + i), s1 = load_pair(x + i + 2);
        double_pair s2 = load_pair(x + i + 4), s3 = load_pair(x + i + 6);
        for (int k = 1; k <= LP_ORDER; k++) {
            const double_pair c = {a[k], a[k]};
            s0 = s0 + c * load_pair(x + i - k);
            s1 = s1 + c * load_pair(x + i + 2 - k);
            s2 = s2 + c * load_pair(x + i + 4 - k);
            s3 = s3 + c * load_pair(x + i + 6 - k);
        }
        store_pair(y + i, s0);
        store_pair(y + i + 2, s1);
        store_pair(y + i + 4, s2);
        store_pair(y + i + 6, s3);
    }
    residual_filter_reference(a, x + i, y + i, n - i);
}

void weight_lpc(const double *a, double gamma, int m, double *ap)
{
    ap[0] = a[0];
    double f = gamma;
    for (int k = 1; k < m; k++) {
        ap[k] = f * a[k];
        f = f * gamma;
    }
    ap[m] = f * a[m];
}

void vec_zero(double *v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] = 0.0;
}

void vec_copy(const double *src, double *dst, int n)
{
    if (n <= 0)
        return;
    // An ascending copy onto a destination at or before the source gives
    // what memmove gives; only the other overlap needs the element loop.
    const auto from = reinterpret_cast<uintptr_t>(src), to = reinterpret_cast<uintptr_t>(dst);
    if (to <= from || to >= from + static_cast<uintptr_t>(n) * sizeof(double)) {
        std::memmove(dst, src, static_cast<size_t>(n) * sizeof(double));
        return;
    }
    for (int i = 0; i < n; i++)
        dst[i] = src[i];
}
