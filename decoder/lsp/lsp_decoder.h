// LSP dequantisation: two-stage codebook, switched MA prediction,
// stabilisation, and repetition of the last good vector for a lost frame.
#pragma once

#include "codec.h"
#include "tables/lsf_tables.h"

constexpr double LSF_GAP_FIRST = 0.0012;
constexpr double LSF_GAP_SECOND = 0.0006;
constexpr double LSF_LOW_LIMIT = 0.005;
constexpr double LSF_MIN_DISTANCE = 0.0392;
constexpr double LSF_HIGH_LIMIT = 3.135;

// Quantiser outputs of the last four frames, row 0 the newest.
extern double lsf_ma_memory[LSF_MA_ORDER][LP_ORDER];
extern double last_good_lsf[LP_ORDER];
extern int32_t last_good_mode;

// fields points at FrameParams index 1 (L0+L1), followed by index 2 (L2+L3).
// Writes the frame's LSPs (cosines of the LSFs).
void lsp_decode(const int32_t *fields, double *lsp, int bad_frame);

void lsp_decoder_reset();

// The LSFs in radians, from the indices or, for a lost frame, from the last
// good frame.
void lsf_dequantise(const int32_t *fields, double *lsf, int bad_frame);

// Good frame: codebook sum, spreading, prediction, memory push, stabilisation.
void lsf_reconstruct(const double stage1[][LP_ORDER], const double stage2[][LP_ORDER],
                     int l1, int l2, int l3, const double predictor[LSF_MA_ORDER][LP_ORDER],
                     double memory[LSF_MA_ORDER][LP_ORDER], double *lsf, const double *weight);

// One pass that pushes apart adjacent values closer than `gap`.
void lsf_spread_pairs(double *q, double gap);

// lsf = q weighted by the current-frame weight plus the MA prediction.
void lsf_add_prediction(const double *q, double *lsf,
                        const double predictor[LSF_MA_ORDER][LP_ORDER],
                        const double memory[LSF_MA_ORDER][LP_ORDER], const double *weight);

void lsf_memory_push(const double *row, double memory[LSF_MA_ORDER][LP_ORDER]);

// One ordering pass, the low limit, the minimum distance, the high limit.
void lsf_stabilise(double *lsf);

// The quantiser output that would have reproduced last_lsf under the present
// memory: keeps the predictor in step across a lost frame.
void lsf_recover_residual(const double *last_lsf, double *r,
                          const double predictor[LSF_MA_ORDER][LP_ORDER],
                          const double memory[LSF_MA_ORDER][LP_ORDER],
                          const double *inverse_weight);
