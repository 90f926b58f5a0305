// Two doubles added and multiplied lane by lane, each lane with exactly the
// arithmetic of a scalar double: two independent computations in the time of
// one.
#pragma once

#include <cstring>

typedef double double_pair __attribute__((vector_size(16)));

inline double_pair load_pair(const double *p)
{
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double *p, double_pair v) { std::memcpy(p, &v, sizeof v); }
