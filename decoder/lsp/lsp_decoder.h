// LSP dequantisation: two-stage codebook, switched MA prediction,
// stabilisation, and repetition of the last good vector for a lost frame.
#pragma once

#include "bitstream.h"
#include "codec.h"
#include "tables/lsf_tables.h"

constexpr double LSF_GAP_FIRST = 0.0012;
constexpr double LSF_GAP_SECOND = 0.0006;
constexpr double LSF_LOW_LIMIT = 0.005;
constexpr double LSF_MIN_DISTANCE = 0.0392;
constexpr double LSF_HIGH_LIMIT = 3.135;

// Repairs lsf_stabilise made, as flags: the lowest LSF was raised to the
// low limit, the highest lowered to the high limit.
constexpr unsigned LSF_REPAIRED_LOW = 1;
constexpr unsigned LSF_REPAIRED_HIGH = 2;

// What the spectral envelope carries from frame to frame.
struct LspState {
    double ma_memory[LSF_MA_ORDER][LP_ORDER];  // quantiser outputs, row 0 the newest
    double last_good_lsf[LP_ORDER];            // LSFs of the last frame received
    int last_good_predictor;                   // its L0
    double prev_lsp[LP_ORDER];                 // the previous frame's LSPs
};

// The starting state: the reset LSF vector everywhere, and as previous LSPs
// its cosines to four decimals.
void lsp_state_reset(LspState &state);

// The frame's two LpcSets (subframe 1 from the midpoint of the previous and
// the new LSPs, subframe 2 from the new ones); returns the repair flags.
unsigned lsp_frame_coefficients(LspState &state, const LspIndices &indices, bool lost,
                                double lpc[SUBFRAMES * LPC_SET_LEN]);

// Writes the frame's LSPs (cosines of the LSFs); returns the repair flags.
unsigned lsp_decode(LspState &state, const LspIndices &indices, double *lsp, bool lost);

// The LSFs in radians, from the indices or, for a lost frame, from the last
// good frame; returns the repair flags.
unsigned lsf_dequantise(LspState &state, const LspIndices &indices, double *lsf, bool lost);

// Good frame: codebook sum, spreading, prediction, memory push, stabilisation.
unsigned lsf_reconstruct(const double stage1[][LP_ORDER], const double stage2[][LP_ORDER],
                         int l1, int l2, int l3, const double predictor[LSF_MA_ORDER][LP_ORDER],
                         double memory[LSF_MA_ORDER][LP_ORDER], double *lsf,
                         const double *weight);

// One pass that pushes apart adjacent values closer than `gap`.
void lsf_spread_pairs(double *q, double gap);

// lsf = q weighted by the current-frame weight plus the MA prediction.
void lsf_add_prediction(const double *q, double *lsf,
                        const double predictor[LSF_MA_ORDER][LP_ORDER],
                        const double memory[LSF_MA_ORDER][LP_ORDER], const double *weight);

void lsf_memory_push(const double *row, double memory[LSF_MA_ORDER][LP_ORDER]);

// One ordering pass, the low limit, the minimum distance, the high limit;
// returns which limits it enforced.
unsigned lsf_stabilise(double *lsf);

// The quantiser output that would have reproduced last_lsf under the present
// memory: keeps the predictor in step across a lost frame.
void lsf_recover_residual(const double *last_lsf, double *r,
                          const double predictor[LSF_MA_ORDER][LP_ORDER],
                          const double memory[LSF_MA_ORDER][LP_ORDER],
                          const double *inverse_weight);
