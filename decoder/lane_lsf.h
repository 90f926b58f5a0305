// The LSF dequantisation of up to lanes_of<V> streams in the lanes of one
// vector, as lsf_dequantise does it for one. Included by the lane pipeline
// only; everything here has internal linkage.
//
// Each stream's codebook rows, predictor and MA memory are gathered into
// lanes; the two spreading passes and the stabiliser, which branch on the
// values in the scalar form, take each branch lane by lane with a select on
// the same comparison, so every lane does exactly the scalar operations.
// A lost frame repeats its stream's last good LSFs through the scalar
// lsf_dequantise.
#pragma once

#include "bitstream.h"
#include "codec.h"
#include "lane_vectors.h"
#include "lsp/lsp_decoder.h"
#include "tables/lsf_tables.h"

namespace {

// LSFs 0..LSF_LOW_HALF-1 take the second stage's low vector, the others its
// high one.
constexpr int LSF_LOW_HALF = LP_ORDER / 2;

// lsf_spread_pairs in lanes.
template <typename V>
inline void lanes_lsf_spread_pairs(V *q, double gap)
{
    for (int j = 1; j < LP_ORDER; j++) {
        const V t = ((q[j - 1] - q[j]) + gap) * 0.5;
        const lane_mask<V> apart = t > 0;
        q[j - 1] = apart ? q[j - 1] - t : q[j - 1];
        q[j] = apart ? q[j] + t : q[j];
    }
}

// lsf_stabilise in lanes; low and high are the lanes whose lowest LSF was
// raised and whose highest was lowered.
template <typename V>
inline void lanes_lsf_stabilise(V *lsf, lane_mask<V> &low, lane_mask<V> &high)
{
    for (int j = 0; j < LP_ORDER - 1; j++) {
        const lane_mask<V> swap = lsf[j + 1] - lsf[j] < 0;
        const V t = lsf[j + 1];
        lsf[j + 1] = swap ? lsf[j] : lsf[j + 1];
        lsf[j] = swap ? t : lsf[j];
    }
    low = lsf[0] < LSF_LOW_LIMIT;
    lsf[0] = low ? V{} + LSF_LOW_LIMIT : lsf[0];
    for (int j = 0; j < LP_ORDER - 1; j++) {
        const lane_mask<V> close = lsf[j + 1] - lsf[j] < LSF_MIN_DISTANCE;
        lsf[j + 1] = close ? lsf[j] + LSF_MIN_DISTANCE : lsf[j + 1];
    }
    high = lsf[LP_ORDER - 1] > LSF_HIGH_LIMIT;
    lsf[LP_ORDER - 1] = high ? V{} + LSF_HIGH_LIMIT : lsf[LP_ORDER - 1];
}

// lsf_dequantise for streams 0..streams-1 (1 to lanes_of<V>), stream l on
// *states[l] with indices[l] (not read when lost[l]): the LSFs into lane l of
// lsf, the repair flags into repairs[l]. Lanes without a stream hold zeros.
template <typename V>
void lanes_lsf_dequantise(LspState *const states[], const LspIndices indices[],
                          const bool lost[], int streams, V lsf[LP_ORDER], unsigned repairs[])
{
    constexpr int L = lanes_of<V>;
    constexpr int MEMORY_LEN = LSF_MA_ORDER * LP_ORDER;
    // Lanes without a stream, and lost frames, read stream 0's rows and
    // memory; nothing of theirs is written back.
    auto stream_of = [&](int l) { return l < streams ? l : 0; };
    const double *src[L];
    auto gather = [&](int n, V *dst, auto row) {
        for (int l = 0; l < L; l++)
            src[l] = row(stream_of(l));
        gather_lanes(src, n, dst);
    };

    // The codebook sum, then both spreading passes.
    V q[LP_ORDER], second[LP_ORDER];
    gather(LP_ORDER, q, [&](int l) { return lsf_stage1_codebook[indices[l].stage1]; });
    gather(LSF_LOW_HALF, second, [&](int l) { return lsf_stage2_codebook[indices[l].stage2_low]; });
    gather(LP_ORDER - LSF_LOW_HALF, second + LSF_LOW_HALF, [&](int l) {
        return lsf_stage2_codebook[indices[l].stage2_high] + LSF_LOW_HALF;
    });
    for (int i = 0; i < LP_ORDER; i++)
        q[i] = q[i] + second[i];
    lanes_lsf_spread_pairs(q, LSF_GAP_FIRST);
    lanes_lsf_spread_pairs(q, LSF_GAP_SECOND);

    // The prediction from each stream's MA memory, in lsf_add_prediction's
    // order of terms.
    V weight[LP_ORDER], predictor[MEMORY_LEN], memory[MEMORY_LEN];
    gather(LP_ORDER, weight, [&](int l) { return lsf_ma_residual_weight[indices[l].predictor]; });
    gather(MEMORY_LEN, predictor, [&](int l) { return lsf_ma_predictor[indices[l].predictor][0]; });
    gather(MEMORY_LEN, memory, [&](int l) { return states[l]->ma_memory[0]; });
    for (int i = 0; i < LP_ORDER; i++) {
        V v = q[i] * weight[i];
        for (int k = 0; k < LSF_MA_ORDER; k++)
            v = v + predictor[k * LP_ORDER + i] * memory[k * LP_ORDER + i];
        lsf[i] = v;
    }

    // The memory moves on by one frame (q newest), in the lanes of good
    // frames only.
    double unused[MEMORY_LEN];
    double *dst[L];
    for (int l = 0; l < L; l++)
        dst[l] = l < streams && !lost[l] ? states[l]->ma_memory[0] : unused;
    scatter_lanes(q, LP_ORDER, dst, L);
    for (int l = 0; l < L; l++)
        dst[l] += LP_ORDER;
    scatter_lanes(memory, MEMORY_LEN - LP_ORDER, dst, L);

    lane_mask<V> low, high;
    lanes_lsf_stabilise(lsf, low, high);
    for (int l = 0; l < L; l++)
        dst[l] = l < streams && !lost[l] ? states[l]->last_good_lsf : unused;
    scatter_lanes(lsf, LP_ORDER, dst, L);

    for (int l = 0; l < L; l++) {
        if (l >= streams) {
            for (int i = 0; i < LP_ORDER; i++)
                lsf[i][l] = 0.0;
        } else if (lost[l]) {
            double repeated[LP_ORDER];
            repairs[l] = lsf_dequantise(*states[l], indices[l], repeated, true);
            for (int i = 0; i < LP_ORDER; i++)
                lsf[i][l] = repeated[i];
        } else {
            states[l]->last_good_predictor = indices[l].predictor;
            repairs[l] = (low[l] ? LSF_REPAIRED_LOW : 0u) | (high[l] ? LSF_REPAIRED_HIGH : 0u);
        }
    }
}

}  // namespace
