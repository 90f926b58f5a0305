// The energy sums of the decoder.
#pragma once

// start + x[0]^2 + x[1]^2 + ... + x[n-1]^2, added in ascending order. T is
// double or a lane vector.
template <typename T>
inline T energy_from(T start, const T *x, int n)
{
    T energy = start;
    for (int i = 0; i < n; i++)
        energy = energy + x[i] * x[i];
    return energy;
}
