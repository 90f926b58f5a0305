#include "lsp_decoder.h"

#include <cmath>
#include <cstdio>

#include "libm.h"
#include "lp_filters.h"

double lsf_ma_memory[LSF_MA_ORDER][LP_ORDER];
double last_good_lsf[LP_ORDER];
int32_t last_good_mode;

void lsp_decoder_reset()
{
    for (int k = 0; k < LSF_MA_ORDER; k++)
        vec_copy(lsf_reset_vector, lsf_ma_memory[k], LP_ORDER);
    last_good_mode = 0;
    vec_copy(lsf_reset_vector, last_good_lsf, LP_ORDER);
}

void lsp_decode(const int32_t *fields, double *lsp, int bad_frame)
{
    lsf_dequantise(fields, lsp, bad_frame);
    for (int i = 0; i < LP_ORDER; i++)
        lsp[i] = decoder_cos(lsp[i]);
}

void lsf_dequantise(const int32_t *fields, double *lsf, int bad_frame)
{
    if (bad_frame == 0) {
        int l1 = fields[0] & 127;
        int l0 = (fields[0] >> 7) & 1;
        int l3 = fields[1] & 31;
        int l2 = (fields[1] >> 5) & 31;
        lsf_reconstruct(lsf_stage1_codebook, lsf_stage2_codebook, l1, l2, l3,
                        lsf_ma_predictor[l0], lsf_ma_memory, lsf, lsf_ma_residual_weight[l0]);
        vec_copy(lsf, last_good_lsf, LP_ORDER);
        last_good_mode = l0;
    } else {
        double r[LP_ORDER];
        vec_copy(last_good_lsf, lsf, LP_ORDER);
        lsf_recover_residual(last_good_lsf, r, lsf_ma_predictor[last_good_mode], lsf_ma_memory,
                             lsf_ma_residual_weight_inverse[last_good_mode]);
        lsf_memory_push(r, lsf_ma_memory);
    }
}

void lsf_reconstruct(const double stage1[][LP_ORDER], const double stage2[][LP_ORDER],
                     int l1, int l2, int l3, const double predictor[LSF_MA_ORDER][LP_ORDER],
                     double memory[LSF_MA_ORDER][LP_ORDER], double *lsf, const double *weight)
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
    lsf_stabilise(lsf);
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

void lsf_stabilise(double *lsf)
{
    for (int j = 0; j < LP_ORDER - 1; j++) {
        if (lsf[j + 1] - lsf[j] < 0) {
            double t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < LSF_LOW_LIMIT) {
        lsf[0] = LSF_LOW_LIMIT;
        printf("warning LSP Low \n");
    }
    for (int j = 0; j < LP_ORDER - 1; j++) {
        if (lsf[j + 1] - lsf[j] < LSF_MIN_DISTANCE)
            lsf[j + 1] = lsf[j] + LSF_MIN_DISTANCE;
    }
    if (lsf[LP_ORDER - 1] > LSF_HIGH_LIMIT) {
        lsf[LP_ORDER - 1] = LSF_HIGH_LIMIT;
        printf("warning LSP High \n");
    }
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
