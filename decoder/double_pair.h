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
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

inline double_pair load_pair(const double *p)
{
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double *p, double_pair v) { std::memcpy(p, &v, sizeof v); }

// The same pair as load_pair, read as two 8-byte loads. A 16-byte load of
// two doubles that were stored one at a time, and not long ago, waits until
// both stores have reached the cache, while each 8-byte load takes its double
// straight from the store that wrote it: the loop that stores samples one by
// one and reads them back in pairs at once uses this. (The empty asm keeps
// the compiler from joining the two loads into one.)
inline double_pair load_pair_of_singles(const double *p)
{
#if defined(__x86_64__)
    __m128d low = _mm_load_sd(p);
    asm("" : "+x"(low));
    return _mm_loadh_pd(low, p + 1);
#elif defined(__aarch64__)
    float64x1_t low = vld1_f64(p);
    asm("" : "+w"(low));
    return vcombine_f64(low, vld1_f64(p + 1));
#else
    return load_pair(p);
#endif
}
