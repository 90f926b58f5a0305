// Constant tables of the pitch interpolation and the gain quantiser.
#pragma once

// Interpolation weights at k/3 samples from the interpolated point, k = 0..30.
extern const double pitch_interp_filter[31];

// Gain codebooks: column 0 adds to the pitch gain, column 1 to the correction
// factor gamma of the predicted code gain.
constexpr int GAIN_ROWS_A = 8;
constexpr int GAIN_ROWS_B = 16;
extern const double gain_codebook_a[GAIN_ROWS_A][2];
extern const double gain_codebook_b[GAIN_ROWS_B][2];

// Codebook rows selected by GA and by GB.
extern const int gain_map_a[8];
extern const int gain_map_b[16];

// MA coefficients of the code-energy prediction, newest subframe first.
extern const double energy_predictor[4];
