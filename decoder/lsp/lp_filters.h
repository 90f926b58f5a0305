// LP coefficients from LSPs, the direct-form LP filters and vector helpers.
#pragma once

#include "codec.h"

// Writes the two LpcSets of a frame: subframe 1 from the midpoint of prev and
// new, subframe 2 from new.
void lsp_interpolate(const double *prev, const double *lsp_new, double *lpc);

// One LpcSet (a[0] = 1) from one LSP vector.
void lsp_to_lpc(const double *lsp, double *a);

// Coefficients 0..5 of the product of (1 - 2 q z^-1 + z^-2) over q[0], q[2],
// q[4], q[6], q[8]; the upper half of the symmetric polynomial is not needed.
void lsp_polynomial(const double *q, double *f);

// y = x filtered by 1/A(z), n <= 40. mem holds the last 10 outputs, oldest
// first, and is written back only when update is not 0. y may be x, and mem may
// lie inside y: x[i] is read before y[i] is written and mem only at the start.
void synthesis_filter(const double *a, const double *x, double *y, int n,
                      double *mem, int update);

// y = x filtered by A(z); reads x[-10..n-1], so y must not overlap that range.
void residual_filter(const double *a, const double *x, double *y, int n);

// The plain loops that the two filters above compute faster with the same
// arithmetic, kept as their readable definition.
void synthesis_filter_reference(const double *a, const double *x, double *y, int n,
                                double *mem, int update);
void residual_filter_reference(const double *a, const double *x, double *y, int n);

// ap[k] = a[k] * gamma^k for k = 0..m, the powers built by multiplication.
void weight_lpc(const double *a, double gamma, int m, double *ap);

void vec_zero(double *v, int n);

// Copies upwards, so the destination may overlap a source that lies after it.
void vec_copy(const double *src, double *dst, int n);
