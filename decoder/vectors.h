// Copying and clearing runs of doubles, for every stage of the decoder.
#pragma once

void vec_zero(double *v, int n);

// Copies upwards, so the destination may overlap a source that lies after it.
void vec_copy(const double *src, double *dst, int n);

namespace reference {
// The plain loop of vec_copy.
void vec_copy(const double *src, double *dst, int n);
}  // namespace reference
