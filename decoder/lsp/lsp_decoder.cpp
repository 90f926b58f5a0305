#include "lsp_decoder.h"

#include <cmath>

#include "assertion.h"
#include "libm.h"
#include "lp_filters.h"
#include "vectors.h"

// Cosines of the LSF reset vector to four decimals.
static const double reset_lsp[LP_ORDER] = {0.9595,  0.8413,  0.6549,  0.4154,  0.1423,
                                           -0.1423, -0.4154, -0.6549, -0.8413, -0.9595};

void lsp_state_reset(LspState &state)
{
    for (int k = 0; k < LSF_MA_ORDER; k++)
        vec_copy(lsf_reset_vector, state.ma_memory[k], LP_ORDER);
    state.last_good_predictor = 0;
    vec_copy(lsf_reset_vector, state.last_good_lsf, LP_ORDER);
    vec_copy(reset_lsp, state.prev_lsp, LP_ORDER);
}

unsigned lsp_frame_coefficients(LspState &state, const LspIndices &indices, bool lost,
                                double lpc[SUBFRAMES * LPC_SET_LEN])
{
    double lsp_new[LP_ORDER];
    const unsigned repairs = lsp_decode(state, indices, lsp_new, lost);
    lsp_interpolate(state.prev_lsp, lsp_new, lpc);
    vec_copy(lsp_new, state.prev_lsp, LP_ORDER);
    return repairs;
}

unsigned lsp_decode(LspState &state, const LspIndices &indices, double *lsp, bool lost)
{
    const unsigned repairs = lsf_dequantise(state, indices, lsp, lost);
    for (int i = 0; i < LP_ORDER; i++)
        lsp[i] = decoder_cos(lsp[i]);
    return repairs;
}

unsigned lsf_dequantise(LspState &state, const LspIndices &indices, double *lsf, bool lost)
{
    if (!lost) {
        G729A_ASSERT(indices.predictor >= 0 && indices.predictor < 2 && indices.stage1 >= 0 &&
               indices.stage1 < 128 && indices.stage2_low >= 0 && indices.stage2_low < 32 &&
               indices.stage2_high >= 0 && indices.stage2_high < 32);
        const int l0 = indices.predictor;
        const unsigned repairs = lsf_reconstruct(
            lsf_stage1_codebook, lsf_stage2_codebook, indices.stage1, indices.stage2_low,
            indices.stage2_high, lsf_ma_predictor[l0], state.ma_memory, lsf,
            lsf_ma_residual_weight[l0]);
        vec_copy(lsf, state.last_good_lsf, LP_ORDER);
        state.last_good_predictor = l0;
        return repairs;
    }
    double r[LP_ORDER];
    const int l0 = state.last_good_predictor;
    vec_copy(state.last_good_lsf, lsf, LP_ORDER);
    lsf_recover_residual(state.last_good_lsf, r, lsf_ma_predictor[l0], state.ma_memory,
                         lsf_ma_residual_weight_inverse[l0]);
    lsf_memory_push(r, state.ma_memory);
    return 0;
}

unsigned lsf_reconstruct(const double stage1[][LP_ORDER], const double stage2[][LP_ORDER],
                         int l1, int l2, int l3, const double predictor[LSF_MA_ORDER][LP_ORDER],
                         double memory[LSF_MA_ORDER][LP_ORDER], double *lsf,
                         const double *weight)
{
    double q[LP_ORDER];
    for (int i = 0; i < 5; i++)
        q[i] = stage1[l1][i] + stage2[l2][i];
    for (int i = 5; i < LP_ORDER; i++)
        q[i] = stage1[l1][i] + stage2[l3][i];

    lsf_spread_pairs(q, LSF_GAP_FIRST);
    lsf_spread_pairs(q, LSF_GAP_SECOND);
    lsf_add_prediction(q, lsf, predictor, memory, weight);
    lsf_memory_push(q, memory);
    return lsf_stabilise(lsf);
}

void lsf_spread_pairs(double *q, double gap)
{
    for (int j = 1; j < LP_ORDER; j++) {
        double t = ((q[j - 1] - q[j]) + gap) * 0.5;
        if (t > 0) {
            q[j - 1] = q[j - 1] - t;
            q[j] = q[j] + t;
        }
    }
}

void lsf_add_prediction(const double *q, double *lsf,
                        const double predictor[LSF_MA_ORDER][LP_ORDER],
                        const double memory[LSF_MA_ORDER][LP_ORDER], const double *weight)
{
    for (int i = 0; i < LP_ORDER; i++) {
        double v = q[i] * weight[i];
        for (int k = 0; k < LSF_MA_ORDER; k++)
            v = v + predictor[k][i] * memory[k][i];
        lsf[i] = v;
    }
}

void lsf_memory_push(const double *row, double memory[LSF_MA_ORDER][LP_ORDER])
{
    for (int k = LSF_MA_ORDER - 1; k > 0; k--)
        vec_copy(memory[k - 1], memory[k], LP_ORDER);
    vec_copy(row, memory[0], LP_ORDER);
}

unsigned lsf_stabilise(double *lsf)
{
    unsigned repairs = 0;
    for (int j = 0; j < LP_ORDER - 1; j++) {
        if (lsf[j + 1] - lsf[j] < 0) {
            double t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < LSF_LOW_LIMIT) {
        lsf[0] = LSF_LOW_LIMIT;
        repairs |= LSF_REPAIRED_LOW;
    }
    for (int j = 0; j < LP_ORDER - 1; j++) {
        if (lsf[j + 1] - lsf[j] < LSF_MIN_DISTANCE)
            lsf[j + 1] = lsf[j] + LSF_MIN_DISTANCE;
    }
    if (lsf[LP_ORDER - 1] > LSF_HIGH_LIMIT) {
        lsf[LP_ORDER - 1] = LSF_HIGH_LIMIT;
        repairs |= LSF_REPAIRED_HIGH;
    }
    return repairs;
}

void lsf_recover_residual(const double *last_lsf, double *r,
                          const double predictor[LSF_MA_ORDER][LP_ORDER],
                          const double memory[LSF_MA_ORDER][LP_ORDER],
                          const double *inverse_weight)
{
    for (int i = 0; i < LP_ORDER; i++) {
        double v = last_lsf[i];
        for (int k = 0; k < LSF_MA_ORDER; k++)
            v = v - predictor[k][i] * memory[k][i];
        r[i] = inverse_weight[i] * v;
    }
}
