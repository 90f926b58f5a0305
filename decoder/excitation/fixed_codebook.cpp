#include "fixed_codebook.h"

#include "codec.h"
#include "lsp/lp_filters.h"
#include "vectors.h"

void pulse_positions(int position_index, int positions[PULSES])
{
    const int c = position_index;
    positions[0] = 5 * (c & 7);
    positions[1] = 5 * ((c >> 3) & 7) + 1;
    positions[2] = 5 * ((c >> 6) & 7) + 2;
    positions[3] = 5 * ((c >> 10) & 7) + 3 + ((c >> 9) & 1);
}

void decode_pulses(int sign_index, int position_index, double *code)
{
    int positions[PULSES];
    pulse_positions(position_index, positions);
    vec_zero(code, SUBFRAME_LEN);
    for (int i = 0; i < PULSES; i++)
        code[positions[i]] = pulse_sign(sign_index, i);
}

int noise_next(uint16_t &seed)
{
    seed = static_cast<uint16_t>(seed * 31821u + 13849u);
    return seed;
}
