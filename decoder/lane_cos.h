// The cosine of every lane of a vector, with exactly the bits of
// decoder_cos. Included by the lane pipeline and its tests only;
// everything here has internal linkage.
//
// Where decoder_cos is correctly rounded, each lane's cosine is worked out
// to within COS_ERROR_BOUND of the true value, as a double h plus a much
// smaller correction lo, and h + lo rounded to a double. Rounding is
// monotonic, so when h + (lo - bound) and h + (lo + bound) round to the same
// double, so does the true value: that double is the correctly rounded
// cosine, decoder_cos's. A lane where they differ (about one in seventy,
// and every result within about 1e-16 of 0), a lane outside the anchors'
// range and every lane where decoder_cos is the C library's take
// decoder_cos itself.
//
// The working: x = a + d with a = k/64 the nearest anchor (d exact, |d| <=
// 1/128), cos x = cos a (1 - p) - sin a (d - s) with p = 1 - cos d and s =
// d - sin d from their series. cos a - sin a * d is formed without error
// (sin a's high part times d split by Dekker's method, then a two-sum), the
// rest, below 2^-14, in plain doubles. Bounds on the error, absolute:
// anchors 2^-105; the series' first omitted terms d^8/8! < 2^-71 and d^9/9!
// < 2^-81; p and s each to a few roundings of 2^-53 of their size (< 2^-65);
// the dropped products cos_low * p and sin_low * s (< 2^-68); six additions
// of terms below 2^-14 (< 2^-65). In all below 2^-63; the bound taken,
// 2^-62, leaves room for the rounding of lo -+ bound (< 2^-67).
#pragma once

#include "lane_vectors.h"
#include "libm.h"
#include "tables/cos_anchors.h"

namespace {

constexpr double COS_ERROR_BOUND = 0x1p-62;

// Dekker's splitting constant for doubles: 2^27 + 1.
constexpr double DEKKER_SPLIT = 134217729.0;

// hi + lo = a * b exactly (Dekker's product; no fused operations, and the
// operands far from overflow and underflow).
template <typename V>
inline void exact_product(V a, V b, V &hi, V &lo)
{
    const V ca = a * DEKKER_SPLIT, cb = b * DEKKER_SPLIT;
    const V ah = ca - (ca - a), al = a - ah;
    const V bh = cb - (cb - b), bl = b - bh;
    hi = a * b;
    lo = (((ah * bh - hi) + ah * bl) + al * bh) + al * bl;
}

// hi + lo = a + b exactly (Knuth's two-sum).
template <typename V>
inline void exact_sum(V a, V b, V &hi, V &lo)
{
    hi = a + b;
    const V bv = hi - a;
    lo = (a - (hi - bv)) + (b - bv);
}

// A vector of L ints.
template <int L>
struct IntsOf;
template <>
struct IntsOf<2> {
    typedef int type __attribute__((vector_size(2 * sizeof(int))));
};
template <>
struct IntsOf<4> {
    typedef int type __attribute__((vector_size(4 * sizeof(int))));
};

// The largest argument with an anchor within 1/128: 3.203.
constexpr double COS_LANES_LAST = static_cast<double>(COS_ANCHOR_LAST) / COS_ANCHORS_PER_UNIT;

// cos x to within COS_ERROR_BOUND as h + lo, lo below 2^-14, for every lane
// of x in [0, COS_LANES_LAST].
template <typename V>
inline void lanes_cos_sum(V x, V &h, V &lo)
{
    constexpr int L = lanes_of<V>;
    // The nearest anchor of each lane (converted in the vector: a double
    // built lane by lane would wait for its parts to reach memory), and its
    // cos and sin into lanes.
    using Indices = typename IntsOf<L>::type;
    const Indices k = __builtin_convertvector(x * COS_ANCHORS_PER_UNIT + 0.5, Indices);
    const V a = __builtin_convertvector(k, V) / COS_ANCHORS_PER_UNIT;
    V ch, cl, sh, sl;
    const double *anchor[L];
    for (int l = 0; l < L; l++)
        anchor[l] = &cos_anchors[k[l]].cos_high;
    if constexpr (L == 4) {
        ch = load_lanes<V>(anchor[0]), cl = load_lanes<V>(anchor[1]);
        sh = load_lanes<V>(anchor[2]), sl = load_lanes<V>(anchor[3]);
        transpose_block(ch, cl, sh, sl);
    } else {
        static_assert(L == 2, "two or four lanes");
        V unused0{}, unused1{};
        ch = load_lanes<V>(anchor[0]), cl = load_lanes<V>(anchor[1]);
        transpose_block(ch, cl, unused0, unused1);
        sh = load_lanes<V>(anchor[0] + 2), sl = load_lanes<V>(anchor[1] + 2);
        transpose_block(sh, sl, unused0, unused1);
    }
    const V d = x - a;  // exact: x and a within a factor of two, or a = 0
    const V d2 = d * d;
    // p = 1 - cos d and s = d - sin d, their series to d^8 and d^7.
    const V p = d2 * (0.5 - d2 * (1.0 / 24 - d2 * (1.0 / 720 - d2 * (1.0 / 40320))));
    const V s = (d2 * d) * (1.0 / 6 - d2 * (1.0 / 120 - d2 * (1.0 / 5040)));
    V ph, pl, e;
    exact_product(sh, d, ph, pl);
    exact_sum(ch, -ph, h, e);
    lo = ((((e + cl) - pl) - sl * d) - ch * p) + sh * s;
}

// decoder_cos of every lane of x.
template <typename V>
inline V lanes_cos(V x)
{
    constexpr int L = lanes_of<V>;
    V result;
    if (!decoder_libm_correctly_rounded()) {
        for (int l = 0; l < L; l++)
            result[l] = decoder_cos(x[l]);
        return result;
    }
    const lane_mask<V> inside = (x >= 0.0) & (x <= COS_LANES_LAST);
    V h, lo;
    lanes_cos_sum(inside ? x : V{}, h, lo);  // lanes outside take decoder_cos below
    const V below = h + (lo - COS_ERROR_BOUND), above = h + (lo + COS_ERROR_BOUND);
    const lane_mask<V> settled = inside & (below == above);
    result = h + lo;
    for (int l = 0; l < L; l++)
        if (!settled[l])
            result[l] = decoder_cos(x[l]);
    return result;
}

}  // namespace
