// Constant tables of the LSF quantiser.
#pragma once

#include "codec.h"

constexpr int LSF_MA_ORDER = 4;  // past frames held by the MA predictor

extern const double lsf_stage1_codebook[128][LP_ORDER];
extern const double lsf_stage2_codebook[32][LP_ORDER];
extern const double lsf_ma_predictor[2][LSF_MA_ORDER][LP_ORDER];
extern const double lsf_ma_residual_weight[2][LP_ORDER];
extern const double lsf_ma_residual_weight_inverse[2][LP_ORDER];
extern const double lsf_reset_vector[LP_ORDER];
