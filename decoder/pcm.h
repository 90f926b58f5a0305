// Conversion of a decoded sample to 16 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "forms.h"

namespace reference {
// Rounds halves away from zero and saturates; NaN, which a hostile stream can
// produce, gives 0 rather than an undefined conversion.
inline int16_t pcm16_from_double(double x)
{
    if (std::isnan(x))
        return 0;
    x = x >= 0.0 ? x + 0.5 : x - 0.5;
    if (x > 32767.0)
        x = 32767.0;
    else if (x < -32768.0)
        x = -32768.0;
    return static_cast<int16_t>(static_cast<int>(x));
}
}  // namespace reference

// The same conversion without a branch on the sample's sign.
//
// Adding copysign(0.5, x) is adding 0.5 for x >= 0 and subtracting it for
// x < 0 (for -0.0 it gives -0.5 where adding 0.5 gives 0.5, and both truncate
// to 0); with min and max it needs no branch on the sample's sign.
inline int16_t pcm16_from_double(double x)
{
    if constexpr (plain_forms_only)
        return reference::pcm16_from_double(x);
    if (std::isnan(x))
        return 0;
    double rounded = x + std::copysign(0.5, x);
    rounded = std::min(std::max(rounded, -32768.0), 32767.0);
    return static_cast<int16_t>(static_cast<int>(rounded));
}

// L 32-bit integers side by side, and L 16-bit ones.
template <int L>
struct Int32Lanes;
template <>
struct Int32Lanes<2> {
    typedef int32_t type __attribute__((vector_size(8)));
    typedef int16_t narrow __attribute__((vector_size(4)));
};
template <>
struct Int32Lanes<4> {
    typedef int32_t type __attribute__((vector_size(16)));
    typedef int16_t narrow __attribute__((vector_size(8)));
};

// pcm16_from_double over the lanes of V (two or four doubles), stored at
// out: copysign(0.5, x) from the sign bit, the clamps as min and max
// compare, NaN selected to 0, and the truncating conversion to int.
//
// On x86-64 the clamps are the max and min instructions (the compiler
// writes each select as three logic operations): they differ from the
// selects only where the sample is NaN, which is then set to 0 anyway; and
// the 32-bit integers, already within the 16-bit range, are narrowed by one
// saturating pack instead of a chain of shuffles.
template <typename V>
inline void pcm16_from_lanes(V v, int16_t *out)
{
    constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
    using Bits = decltype(V{} < V{});  // 64-bit lanes
    using Ints = typename Int32Lanes<L>::type;
    using Narrow = typename Int32Lanes<L>::narrow;
    const Bits sign = Bits{} + static_cast<int64_t>(UINT64_C(1) << 63);
    const V half = V{} + 0.5, low = V{} - 32768.0, high = V{} + 32767.0;
    V rounded = v + (V)(((Bits)v & sign) | (Bits)half);
#if defined(__x86_64__)
#ifdef __AVX__
    constexpr bool packed_form = L == 2 || L == 4;
#else
    constexpr bool packed_form = L == 2;
#endif
    if constexpr (packed_form) {
        typedef int32_t Four __attribute__((vector_size(16)));
        typedef int16_t Eight __attribute__((vector_size(16)));
        Four k;
        if constexpr (L == 2) {
            rounded = __builtin_ia32_minpd(__builtin_ia32_maxpd(rounded, low), high);
            k = __builtin_ia32_cvttpd2dq(v != v ? V{} : rounded);
        } else {
#ifdef __AVX__
            rounded = __builtin_ia32_minpd256(__builtin_ia32_maxpd256(rounded, low), high);
            k = __builtin_ia32_cvttpd2dq256(v != v ? V{} : rounded);
#endif
        }
        const Eight packed = __builtin_ia32_packssdw128(k, k);
        std::memcpy(out, &packed, L * sizeof(int16_t));
        return;
    }
#endif
    rounded = rounded < low ? low : rounded;     // std::max(rounded, -32768.0)
    rounded = high < rounded ? high : rounded;   // std::min(rounded, 32767.0)
    rounded = v != v ? V{} : rounded;
    // Within the 16-bit range now, so narrowing keeps every value.
    const Narrow k = __builtin_convertvector(__builtin_convertvector(rounded, Ints), Narrow);
    std::memcpy(out, &k, sizeof k);
}
