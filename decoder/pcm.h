// Conversion of a decoded sample to 16 bits.
#pragma once

#include <cmath>
#include <cstdint>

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
