#include "lp_filters.h"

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

void synthesis_filter(const double *a, const double *x, double *y, int n,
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

void residual_filter(const double *a, const double *x, double *y, int n)
{
    for (int i = 0; i < n; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s + a[k] * x[i - k];
        y[i] = s;
    }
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
    for (int i = 0; i < n; i++)
        dst[i] = src[i];
}
