#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder_state.h"
#include "libm.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"
#include "tables/lsf_tables.h"

namespace {

using Row = std::vector<double>;

Row row_of(const double *values) { return Row(values, values + LP_ORDER); }

Row cosines(const Row &lsf)
{
    Row lsp(LP_ORDER);
    for (int i = 0; i < LP_ORDER; i++)
        lsp[i] = decoder_cos(lsf[i]);
    return lsp;
}

Row reset_row() { return row_of(lsf_reset_vector); }

// The reset vector with its first elements replaced.
Row reset_with(std::initializer_list<double> head)
{
    Row v = reset_row();
    int i = 0;
    for (double x : head)
        v[i++] = x;
    return v;
}

// The decoder's state in the test's own copy, advanced frame by frame the
// straightforward way, so that every output can be compared bit for bit.
struct ReferenceLsp {
    Row mem[LSF_MA_ORDER];
    Row last_good = reset_row();
    int mode = 0;

    ReferenceLsp()
    {
        for (Row &r : mem)
            r = reset_row();
    }

    void push(const Row &r)
    {
        mem[3] = mem[2];
        mem[2] = mem[1];
        mem[1] = mem[0];
        mem[0] = r;
    }

    Row decode(const LspIndices &indices, bool lost)
    {
        if (lost) {
            Row r(LP_ORDER);
            for (int i = 0; i < LP_ORDER; i++) {
                double v = last_good[i];
                for (int k = 0; k < LSF_MA_ORDER; k++)
                    v = v - lsf_ma_predictor[mode][k][i] * mem[k][i];
                r[i] = lsf_ma_residual_weight_inverse[mode][i] * v;
            }
            push(r);
            return cosines(last_good);
        }
        const int m = indices.predictor, l1 = indices.stage1;
        const int l2 = indices.stage2_low, l3 = indices.stage2_high;
        Row q(LP_ORDER);
        for (int i = 0; i < LP_ORDER; i++)
            q[i] = lsf_stage1_codebook[l1][i] + lsf_stage2_codebook[i < 5 ? l2 : l3][i];
        for (double gap : {0.0012, 0.0006}) {
            for (int j = 1; j < LP_ORDER; j++) {
                double t = ((q[j - 1] - q[j]) + gap) * 0.5;
                if (t > 0) {
                    q[j - 1] = q[j - 1] - t;
                    q[j] = q[j] + t;
                }
            }
        }
        Row lsf(LP_ORDER);
        for (int i = 0; i < LP_ORDER; i++) {
            lsf[i] = q[i] * lsf_ma_residual_weight[m][i];
            for (int k = 0; k < LSF_MA_ORDER; k++)
                lsf[i] = lsf[i] + lsf_ma_predictor[m][k][i] * mem[k][i];
        }
        push(q);
        for (int j = 0; j < 9; j++)
            if (lsf[j + 1] - lsf[j] < 0)
                std::swap(lsf[j], lsf[j + 1]);
        if (lsf[0] < 0.005)
            lsf[0] = 0.005;
        for (int j = 0; j < 9; j++)
            if (lsf[j + 1] - lsf[j] < 0.0392)
                lsf[j + 1] = lsf[j] + 0.0392;
        if (lsf[9] > 3.135)
            lsf[9] = 3.135;
        last_good = lsf;
        mode = m;
        return cosines(lsf);
    }
};

// A state as a fresh stream starts it.
LspState reset_state()
{
    LspState state;
    lsp_state_reset(state);
    return state;
}

Row decode(LspState &state, const LspIndices &indices, bool lost, unsigned *repairs = nullptr)
{
    Row lsp(LP_ORDER);
    const unsigned flags = lsp_decode(state, indices, lsp.data(), lost);
    if (repairs != nullptr)
        *repairs = flags;
    return lsp;
}

// Compares the decoder's whole quantiser state with the reference's, bit for bit.
void expect_state(const LspState &state, const ReferenceLsp &ref)
{
    for (int k = 0; k < LSF_MA_ORDER; k++)
        EXPECT_EQ(row_of(state.ma_memory[k]), ref.mem[k]) << "memory row " << k;
    EXPECT_EQ(row_of(state.last_good_lsf), ref.last_good);
    EXPECT_EQ(state.last_good_predictor, ref.mode);
}

// The stabilised vector and the repairs reported.
struct Stabilised {
    Row lsf;
    unsigned repairs;
};

Stabilised stabilised(Row lsf)
{
    const unsigned repairs = lsf_stabilise(lsf.data());
    return {lsf, repairs};
}

}  // namespace

TEST(LsfTables, RowsWrittenOutMatchTheSource)
{
    struct Case {
        const char *name;
        const double *stored;
        Row expected;
    };
    const Case cases[] = {
        {"stage 1 row 0", lsf_stage1_codebook[0],
         {0.1814, 0.2647, 0.458, 1.1077, 1.4813, 1.7022, 2.1953, 2.3405, 2.5867, 2.6636}},
        {"stage 1 row 127", lsf_stage1_codebook[127],
         {0.2101, 0.3146, 0.6779, 0.8783, 1.0561, 1.3045, 1.8395, 2.0695, 2.2831, 2.4328}},
        {"stage 2 row 0", lsf_stage2_codebook[0],
         {-0.0532, -0.0995, -0.0906, 0.1261, -0.0633, 0.0711, -0.1467, 0.1012, 0.0106, 0.047}},
        {"stage 2 row 31", lsf_stage2_codebook[31],
         {-0.0199, 0.0823, -0.0014, -0.1082, 0.0649, -0.1374, -0.0324, -0.0296, 0.0885, 0.1141}},
        {"predictor mode 0 lag 0", lsf_ma_predictor[0][0],
         {0.257, 0.278, 0.28, 0.2736, 0.2757, 0.2764, 0.2675, 0.2678, 0.2779, 0.2647}},
        {"predictor mode 0 lag 3", lsf_ma_predictor[0][3],
         {0.1238, 0.0925, 0.0798, 0.0923, 0.089, 0.0828, 0.101, 0.0988, 0.0872, 0.106}},
        {"predictor mode 1 lag 0", lsf_ma_predictor[1][0],
         {0.236, 0.2405, 0.2499, 0.2495, 0.2517, 0.2591, 0.2636, 0.2625, 0.2551, 0.231}},
        {"predictor mode 1 lag 3", lsf_ma_predictor[1][3],
         {0.0923, 0.0486, 0.0287, 0.0498, 0.0526, 0.0482, 0.0621, 0.0636, 0.0584, 0.0794}},
        {"weight mode 0", lsf_ma_residual_weight[0],
         {0.2380000054836, 0.2578000128269, 0.2504000067711, 0.2531000375748, 0.248000010848,
          0.258700042963, 0.2577999532223, 0.2656000256538, 0.2760000228882, 0.2625999450684}},
        {"weight mode 1", lsf_ma_residual_weight[1],
         {0.4451000094414, 0.5595000386238, 0.6034000515938, 0.5292999744415, 0.5012999176979,
          0.5023000240326, 0.4625000357628, 0.4645000100136, 0.4895999729633, 0.4793999791145}},
        {"inverse weight mode 0", lsf_ma_residual_weight_inverse[0],
         {4.2016806602478, 3.8789758682251, 3.9936101436615, 3.9510068893433, 4.0322580337524,
          3.8654806613922, 3.8789765834808, 3.7650599479675, 3.6231880187988, 3.8080739974976}},
        {"inverse weight mode 1", lsf_ma_residual_weight_inverse[1],
         {2.2466859817505, 1.7873100042343, 1.6572753190994, 1.8892878293991, 1.9948137998581,
          1.9908419847488, 2.162162065506, 2.1528525352478, 2.0424838066101, 2.0859408378601}},
        {"reset vector", lsf_reset_vector,
         {0.285599, 0.571199, 0.856798, 1.142397, 1.427997, 1.713596, 1.999195, 2.284795,
          2.570394, 2.855993}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(row_of(c.stored), c.expected) << c.name;
}

TEST(LsfTables, WeightsAgreeWithThePredictorAndEachOther)
{
    for (int m = 0; m < 2; m++) {
        for (int i = 0; i < LP_ORDER; i++) {
            double sum = 0.0;
            for (int k = 0; k < LSF_MA_ORDER; k++)
                sum += lsf_ma_predictor[m][k][i];
            EXPECT_NEAR(lsf_ma_residual_weight[m][i], 1.0 - sum, 1e-7) << m << "," << i;
            EXPECT_NEAR(lsf_ma_residual_weight[m][i] * lsf_ma_residual_weight_inverse[m][i],
                        1.0, 1e-6)
                << m << "," << i;
        }
    }
}

TEST(LsfTables, EveryFirstStageRowAscends)
{
    for (int r = 0; r < 128; r++)
        for (int i = 1; i < LP_ORDER; i++)
            EXPECT_LT(lsf_stage1_codebook[r][i - 1], lsf_stage1_codebook[r][i])
                << "row " << r << " column " << i;
}

TEST(LspDecode, AllZeroFieldsAfterResetUseRowZeroAndThePlainPrediction)
{
    LspState state = reset_state();
    unsigned repairs = 99;
    Row lsp = decode(state, {0, 0, 0, 0}, false, &repairs);
    EXPECT_EQ(repairs, 0u);

    // Neither spreading nor stabilisation touches this frame.
    Row q(LP_ORDER), lsf(LP_ORDER);
    for (int i = 0; i < LP_ORDER; i++)
        q[i] = lsf_stage1_codebook[0][i] + lsf_stage2_codebook[0][i];
    for (int i = 1; i < LP_ORDER; i++)
        ASSERT_GT(q[i] - q[i - 1], 0.0012);
    for (int i = 0; i < LP_ORDER; i++) {
        lsf[i] = q[i] * lsf_ma_residual_weight[0][i];
        for (int k = 0; k < LSF_MA_ORDER; k++)
            lsf[i] = lsf[i] + lsf_ma_predictor[0][k][i] * lsf_reset_vector[i];
    }
    EXPECT_EQ(lsp, cosines(lsf));
    EXPECT_EQ(row_of(state.ma_memory[0]), q);
    for (int k = 1; k < LSF_MA_ORDER; k++)
        EXPECT_EQ(row_of(state.ma_memory[k]), reset_row());
    EXPECT_EQ(row_of(state.last_good_lsf), lsf);
    EXPECT_EQ(state.last_good_predictor, 0);
}

// Each index selects its own table: L0 the predictor, L1 the first-stage
// row, L2 the second-stage row of LSFs 0..4 and L3 that of LSFs 5..9.
TEST(LspDecode, EachIndexSelectsItsOwnTable)
{
    const LspIndices cases[] = {
        {1, 0, 0, 0}, {0, 127, 0, 0}, {0, 0, 31, 31}, {0, 0, 1, 0}, {0, 0, 0, 31}, {1, 3, 1, 2},
    };
    for (const LspIndices &c : cases) {
        SCOPED_TRACE(testing::Message() << "L0 " << c.predictor << ", L1 " << c.stage1 << ", L2 "
                                        << c.stage2_low << ", L3 " << c.stage2_high);
        LspState state = reset_state();
        ReferenceLsp ref;
        Row expected = ref.decode(c, false);
        EXPECT_EQ(decode(state, c, false), expected);
        expect_state(state, ref);
    }
}

TEST(LsfStabilise, ValuesAtTheLimitsStayWithoutRepairFlags)
{
    Row v = reset_with({0.005});
    v[9] = 3.135;
    const Stabilised out = stabilised(v);
    EXPECT_EQ(out.lsf, v);
    EXPECT_EQ(out.repairs, 0u);
}

TEST(LsfStabilise, RepairsInTheStatedOrder)
{
    struct Case {
        const char *name;
        Row in, out;
        unsigned repairs;
    };
    Row crowded_top = reset_row();
    crowded_top[7] = 3.12;
    crowded_top[8] = 3.13;
    crowded_top[9] = 3.131;
    Row crowded_top_out = crowded_top;
    crowded_top_out[8] = 3.12 + 0.0392;
    crowded_top_out[9] = 3.135;  // even below lsf[8]
    Row near_top = reset_row();
    near_top[8] = 3.12;
    near_top[9] = 3.13;
    Row near_top_out = near_top;
    near_top_out[9] = 3.135;  // less than the minimum distance above lsf[8]

    const Case cases[] = {
        // A single ordering pass: 0.1 moves down only one place.
        {"one ordering pass", reset_with({0.3, 0.2, 0.1}), reset_with({0.2, 0.2 + 0.0392, 0.3}),
         0},
        {"high limit after the distance pass lifts lsf[9]", near_top, near_top_out,
         LSF_REPAIRED_HIGH},
        {"high limit below lsf[8]", crowded_top, crowded_top_out, LSF_REPAIRED_HIGH},
        {"low limit, then the distance pass from it", reset_with({0.001, 0.02}),
         reset_with({0.005, 0.005 + 0.0392}), LSF_REPAIRED_LOW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The repairs are reported, never printed.
        testing::internal::CaptureStdout();
        const Stabilised out = stabilised(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(out.repairs, c.repairs);
        EXPECT_EQ(out.lsf, c.out);
    }
}

// One flag per limit, however many values were past it.
TEST(LsfStabilise, EachLimitFlaggedOncePerCall)
{
    struct Case {
        Row in;
        unsigned repairs;
    };
    Row all_high = reset_row();
    all_high[7] = 3.2;
    all_high[8] = 3.3;
    all_high[9] = 3.4;
    Row both = reset_with({-0.3, -0.2, 0.0});
    both[8] = 3.3;
    both[9] = 3.4;
    const Case cases[] = {
        {reset_with({-0.3, -0.2, 0.001, 0.004}), LSF_REPAIRED_LOW},
        {all_high, LSF_REPAIRED_HIGH},
        {both, LSF_REPAIRED_LOW | LSF_REPAIRED_HIGH},
    };
    static_assert((LSF_REPAIRED_LOW & LSF_REPAIRED_HIGH) == 0, "the flags are distinct bits");
    for (const Case &c : cases)
        EXPECT_EQ(stabilised(c.in).repairs, c.repairs) << "lsf[0] " << c.in[0];
}

// The repair flags come up from the stabilisation through every stage that
// decodes a good frame; a lost frame repairs nothing.
TEST(LspDecode, RepairFlagsOnGoodFramesOnly)
{
    // Memory far outside the range drives the predicted LSFs past both ends.
    auto out_of_range = [] {
        LspState state = reset_state();
        for (int k = 0; k < LSF_MA_ORDER; k++) {
            for (int i = 0; i < LP_ORDER; i++)
                state.ma_memory[k][i] = -1.0 + 0.8 * i;
        }
        return state;
    };
    const unsigned both = LSF_REPAIRED_LOW | LSF_REPAIRED_HIGH;
    testing::internal::CaptureStdout();
    {
        LspState state = out_of_range();
        double lsf[LP_ORDER];
        EXPECT_EQ(lsf_dequantise(state, {0, 0, 0, 0}, lsf, false), both);
    }
    {
        LspState state = out_of_range();
        double lpc[SUBFRAMES * LPC_SET_LEN];
        EXPECT_EQ(lsp_frame_coefficients(state, {0, 0, 0, 0}, false, lpc), both);
    }
    LspState state = out_of_range();
    unsigned repairs = 0;
    decode(state, {0, 0, 0, 0}, false, &repairs);
    EXPECT_EQ(repairs, both);

    // A lost frame repeats last_good_lsf as it is, even out of range.
    for (int i = 0; i < LP_ORDER; i++)
        state.last_good_lsf[i] = -0.5 + 0.4 * i;
    Row expected = cosines(row_of(state.last_good_lsf));
    Row lsp = decode(state, {0, 0, 0, 0}, true, &repairs);
    EXPECT_EQ(repairs, 0u);
    EXPECT_EQ(lsp, expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library printed";
}

TEST(LspDecode, LostFrameAfterResetRepeatsTheResetVector)
{
    LspState state = reset_state();
    ReferenceLsp ref;
    // The indices of a lost frame are not read.
    Row lsp = decode(state, {1, 123, 17, 21}, true);
    EXPECT_EQ(lsp, cosines(reset_row()));
    EXPECT_EQ(lsp, ref.decode({0, 0, 0, 0}, true));
    expect_state(state, ref);
    // The rebuilt row differs from the reset vector only by w * v != 1.
    for (int i = 0; i < LP_ORDER; i++)
        EXPECT_NEAR(state.ma_memory[0][i], lsf_reset_vector[i], 1e-6) << i;
}

TEST(LspDecode, TwoLostFramesRepeatTheLastGoodFrameAndPushTwice)
{
    LspState state = reset_state();
    ReferenceLsp ref;
    // A predictor-1 good frame, so the rebuilt rows use predictor 1.
    const LspIndices indices = {1, 77, 19, 4};
    Row good = decode(state, indices, false);
    EXPECT_EQ(good, ref.decode(indices, false));
    Row pushed_by_good = ref.mem[0];

    Row first = decode(state, {0, 0, 0, 0}, true);
    Row second = decode(state, {0, 0, 0, 0}, true);
    EXPECT_EQ(first, good);
    EXPECT_EQ(second, good);
    EXPECT_EQ(first, ref.decode({0, 0, 0, 0}, true));
    EXPECT_EQ(second, ref.decode({0, 0, 0, 0}, true));
    expect_state(state, ref);
    // The good frame's row is now two places back.
    EXPECT_EQ(row_of(state.ma_memory[2]), pushed_by_good);
    EXPECT_EQ(state.last_good_predictor, 1);
}

TEST(LspDecode, GoodFrameAfterALostOnePredictsFromRebuiltRowsInItsOwnMode)
{
    LspState state = reset_state();
    ReferenceLsp ref;
    EXPECT_EQ(decode(state, {1, 5, 9, 12}, false), ref.decode({1, 5, 9, 12}, false));
    EXPECT_EQ(decode(state, {0, 0, 0, 0}, true), ref.decode({0, 0, 0, 0}, true));
    EXPECT_EQ(decode(state, {0, 42, 18, 24}, false), ref.decode({0, 42, 18, 24}, false));
    expect_state(state, ref);
    EXPECT_EQ(state.last_good_predictor, 0);
}

// Random indices in their full ranges, some frames lost.
LspIndices random_indices(std::mt19937 &rng)
{
    return {static_cast<int>(rng() & 1), static_cast<int>(rng() & 127),
            static_cast<int>(rng() & 31), static_cast<int>(rng() & 31)};
}

TEST(LspDecode, RandomFrameSequenceMatchesStepByStepEvaluation)
{
    std::mt19937 rng(31);
    LspState state = reset_state();
    ReferenceLsp ref;
    int mismatch = -1;
    for (int frame = 0; frame < 300 && mismatch < 0; frame++) {
        const LspIndices indices = random_indices(rng);
        const bool lost = rng() % 5 == 0;
        if (decode(state, indices, lost) != ref.decode(indices, lost))
            mismatch = frame;
    }
    EXPECT_EQ(mismatch, -1) << "first frame whose LSPs differ";
    expect_state(state, ref);
}

// ---------------------------------------------------------------------------
// The frame's LpcSets and the previous LSPs.

// Cosines of the reset vector to four decimals, as a fresh stream's previous LSPs.
const Row kResetLsp = {0.9595, 0.8413, 0.6549, 0.4154, 0.1423,
                       -0.1423, -0.4154, -0.6549, -0.8413, -0.9595};

// Subframe 1 from the midpoint of the previous and the new LSPs, subframe 2
// from the new ones, which become the previous LSPs; the first frame of a
// stream takes the reset LSPs as its previous ones.
TEST(LspFrameCoefficients, InterpolatesFromThePreviousLspsAndKeepsTheNewOnes)
{
    LspState state = reset_state();
    EXPECT_EQ(row_of(state.prev_lsp), kResetLsp);
    LspState copy = state;
    std::mt19937 rng(14);
    Row previous = kResetLsp;
    for (int frame = 0; frame < 20; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const LspIndices indices = random_indices(rng);
        const bool lost = frame % 7 == 6;
        const Row lsp_new = decode(copy, indices, lost);

        double lpc[SUBFRAMES * LPC_SET_LEN];
        lsp_frame_coefficients(state, indices, lost, lpc);
        double mid[LP_ORDER], expected[SUBFRAMES * LPC_SET_LEN];
        for (int i = 0; i < LP_ORDER; i++)
            mid[i] = (previous[static_cast<size_t>(i)] + lsp_new[static_cast<size_t>(i)]) * 0.5;
        lsp_to_lpc(mid, expected);
        lsp_to_lpc(lsp_new.data(), expected + LPC_SET_LEN);
        ASSERT_EQ(std::memcmp(lpc, expected, sizeof lpc), 0);
        ASSERT_EQ(row_of(state.prev_lsp), lsp_new);
        previous = lsp_new;
    }
}

// ---------------------------------------------------------------------------
// Reset: every stream starts from the same LSP state.

void expect_reset(const LspState &state)
{
    for (int k = 0; k < LSF_MA_ORDER; k++)
        EXPECT_EQ(row_of(state.ma_memory[k]), reset_row()) << "memory row " << k;
    EXPECT_EQ(row_of(state.last_good_lsf), reset_row());
    EXPECT_EQ(state.last_good_predictor, 0);
    EXPECT_EQ(row_of(state.prev_lsp), kResetLsp);
}

// The quantiser memory, the last good frame and the previous LSPs all go
// back to their starting values, by the LSP state's own reset and by the
// whole decoder's.
TEST(LspStateReset, SetsEveryPartToItsStartingValue)
{
    LspState lsp = reset_state();
    DecoderState decoder;
    decoder_state_reset(decoder);
    std::mt19937 rng(5);
    for (LspState *state : {&lsp, &decoder.lsp}) {
        double lpc[SUBFRAMES * LPC_SET_LEN];
        for (int frame = 0; frame < 10; frame++)
            lsp_frame_coefficients(*state, random_indices(rng), false, lpc);
        lsp_frame_coefficients(*state, {1, 60, 3, 30}, false, lpc);
        lsp_frame_coefficients(*state, {0, 0, 0, 0}, true, lpc);
        ASSERT_EQ(state->last_good_predictor, 1);
    }
    lsp_state_reset(lsp);
    decoder_state_reset(decoder);
    {
        SCOPED_TRACE("lsp_state_reset");
        expect_reset(lsp);
    }
    {
        SCOPED_TRACE("decoder_state_reset");
        expect_reset(decoder.lsp);
    }
}

// After a stream that has left NaN in every part of the state (a good frame
// predicted from a NaN row, then lost frames that repeat it and rebuild the
// memory from it), a reset gives the same LpcSets and flags, bit for bit, as
// a fresh state.
TEST(LspStateReset, AfterAHostileStreamDecodesAsFresh)
{
    LspState used = reset_state();
    for (int i = 0; i < LP_ORDER; i++)
        used.ma_memory[2][i] = std::nan("");
    double lpc[SUBFRAMES * LPC_SET_LEN];
    lsp_frame_coefficients(used, {1, 127, 31, 0}, false, lpc);
    for (int frame = 0; frame < LSF_MA_ORDER; frame++)
        lsp_frame_coefficients(used, {0, 0, 0, 0}, true, lpc);
    for (int k = 0; k < LSF_MA_ORDER; k++)
        ASSERT_TRUE(std::isnan(used.ma_memory[k][0])) << "memory row " << k;
    ASSERT_TRUE(std::isnan(used.last_good_lsf[0]));
    ASSERT_TRUE(std::isnan(used.prev_lsp[0]));

    lsp_state_reset(used);
    LspState fresh = reset_state();
    std::mt19937 rng(66);
    for (int frame = 0; frame < 100; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const LspIndices indices = random_indices(rng);
        const bool lost = frame % 9 == 4;
        double a[SUBFRAMES * LPC_SET_LEN], b[SUBFRAMES * LPC_SET_LEN];
        ASSERT_EQ(lsp_frame_coefficients(used, indices, lost, a),
                  lsp_frame_coefficients(fresh, indices, lost, b));
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}
