// Two doubles added and multiplied lane by lane, each lane with exactly the
// arithmetic of a scalar double: two independent computations in the time of
// one.
#pragma once

#include <cstring>

// An SSE2 register on x86-64, a NEON one on aarch64 (float64x2_t, whose
// operators GCC defines lane by lane as for any vector of two doubles).
#if defined(__aarch64__)
#include <arm_neon.h>
typedef float64x2_t double_pair;
#else
typedef double double_pair __attribute__((vector_size(16)));
#endif

inline double_pair load_pair(const double *p)
{
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double *p, double_pair v) { std::memcpy(p, &v, sizeof v); }
