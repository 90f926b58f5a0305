// The vector types of the lane decoder, and the moves between the streams'
// own arrays and the lanes. Included only by the lane decoder's vector
// forms: everything here has internal linkage, so that each form keeps its
// own copy, compiled for its own instruction set.
#pragma once

#include <cmath>
#include <cstring>

#include "double_pair.h"

// Four doubles added and multiplied lane by lane, each lane with exactly the
// arithmetic of a scalar double (one AVX register).
typedef double double_quad __attribute__((vector_size(32)));

namespace {

// Streams a vector type holds.
template <typename V>
constexpr int lanes_of = static_cast<int>(sizeof(V) / sizeof(double));

// What comparing two V gives: all ones in the lanes where it holds.
template <typename V>
using lane_mask = decltype(V{} < V{});

// V from the lanes_of<V> doubles at p, and back.
template <typename V>
inline V load_lanes(const double *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline void store_lanes(double *p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// A square block of doubles transposed: on entry r0..r3 are rows (element l
// of row r), on return columns (lane r of column l). Only r0 and r1 take part
// where V has two lanes.
template <typename V>
inline void transpose_block(V &r0, V &r1, V &r2, V &r3)
{
    if constexpr (lanes_of<V> == 2) {
        const V t0 = r0;
        r0 = __builtin_shufflevector(t0, r1, 0, 2);
        r1 = __builtin_shufflevector(t0, r1, 1, 3);
        (void)r2, (void)r3;
    } else {
        static_assert(lanes_of<V> == 4, "two or four lanes");
        const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

// dst[i] holds src[l][i] in lane l, for i < n; every lane's source must be
// readable (a lane without a stream reads zeros).
template <typename V>
inline void gather_lanes(const double *const src[], int n, V *dst)
{
    constexpr int L = lanes_of<V>;
    int i = 0;
    for (; i + L <= n; i += L) {
        V r0 = load_lanes<V>(src[0] + i), r1 = load_lanes<V>(src[1] + i), r2{}, r3{};
        if constexpr (L == 4) {
            r2 = load_lanes<V>(src[2] + i);
            r3 = load_lanes<V>(src[3] + i);
        }
        transpose_block(r0, r1, r2, r3);
        dst[i] = r0;
        dst[i + 1] = r1;
        if constexpr (L == 4) {
            dst[i + 2] = r2;
            dst[i + 3] = r3;
        }
    }
    for (; i < n; i++) {
        V v;
        for (int l = 0; l < L; l++)
            v[l] = src[l][i];
        dst[i] = v;
    }
}

// dst[l][i] = lane l of src[i], for i < n and the first count lanes.
template <typename V>
inline void scatter_lanes(const V *src, int n, double *const dst[], int count)
{
    constexpr int L = lanes_of<V>;
    int i = 0;
    for (; i + L <= n; i += L) {
        V r0 = src[i], r1 = src[i + 1], r2{}, r3{};
        if constexpr (L == 4) {
            r2 = src[i + 2];
            r3 = src[i + 3];
        }
        transpose_block(r0, r1, r2, r3);
        store_lanes(dst[0] + i, r0);
        if (count > 1)
            store_lanes(dst[1] + i, r1);
        if constexpr (L == 4) {
            if (count > 2)
                store_lanes(dst[2] + i, r2);
            if (count > 3)
                store_lanes(dst[3] + i, r3);
        }
    }
    for (; i < n; i++)
        for (int l = 0; l < count; l++)
            dst[l][i] = src[i][l];
}

// Two or three values of V taken as one, so that the code of one recurrence
// runs as many independent recurrences, their chains of operations
// overlapping. (Named members: the compiler keeps them in registers.)
template <typename V>
struct TwoOf {
    V first, second;
};

template <typename V>
struct ThreeOf {
    V first, second, third;
};

template <typename V>
inline TwoOf<V> operator-(TwoOf<V> a, TwoOf<V> b)
{
    return {a.first - b.first, a.second - b.second};
}

template <typename V>
inline ThreeOf<V> operator-(ThreeOf<V> a, ThreeOf<V> b)
{
    return {a.first - b.first, a.second - b.second, a.third - b.third};
}

template <typename V>
inline TwoOf<V> operator*(TwoOf<V> a, TwoOf<V> b)
{
    return {a.first * b.first, a.second * b.second};
}

template <typename V>
inline ThreeOf<V> operator*(ThreeOf<V> a, ThreeOf<V> b)
{
    return {a.first * b.first, a.second * b.second, a.third * b.third};
}

// Correctly rounded square roots lane by lane, as std::sqrt gives them (the
// one instruction of each set, never an approximation).
#if defined(__aarch64__)
inline double_pair lane_sqrt(double_pair v) { return vsqrtq_f64(v); }
#elif defined(__x86_64__)
inline double_pair lane_sqrt(double_pair v) { return __builtin_ia32_sqrtpd(v); }
#ifdef __AVX__
inline double_quad lane_sqrt(double_quad v) { return __builtin_ia32_sqrtpd256(v); }
#endif
#endif

// Square roots lane by lane through the scalar std::sqrt, for vector widths
// without an instruction of their own (four lanes without AVX, two lanes on
// other processors).
template <typename V>
inline V lane_sqrt(V v)
{
    for (int l = 0; l < lanes_of<V>; l++)
        v[l] = std::sqrt(v[l]);
    return v;
}

}  // namespace
