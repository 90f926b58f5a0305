// Conversion of a decoded sample to 16 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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
