#include "fixed_codebook.h"

#include "codec.h"
#include "lsp/lp_filters.h"
#include "vectors.h"

void decode_pulses(int sign_index, int position_index, double *code)
{
    const int c = position_index;
    const int positions[4] = {
        5 * (c & 7),
        5 * ((c >> 3) & 7) + 1,
        5 * ((c >> 6) & 7) + 2,
        5 * ((c >> 10) & 7) + 3 + ((c >> 9) & 1),
    };
    vec_zero(code, SUBFRAME_LEN);
    for (int i = 0; i < 4; i++)
        code[positions[i]] = ((sign_index >> i) & 1) ? 1.0 : -1.0;
}

int noise_next(uint16_t &seed)
{
    seed = static_cast<uint16_t>(seed * 31821u + 13849u);
    return seed;
}
