#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libm.h"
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

    Row decode(int32_t field1, int32_t field2, int bad)
    {
        if (bad) {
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
        int l1 = field1 & 127, m = (field1 >> 7) & 1;
        int l2 = (field2 >> 5) & 31, l3 = field2 & 31;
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

Row decode(int32_t field1, int32_t field2, int bad)
{
    int32_t fields[2] = {field1, field2};
    Row lsp(LP_ORDER);
    lsp_decode(fields, lsp.data(), bad);
    return lsp;
}

// Compares the decoder's whole state with the reference's, bit for bit.
void expect_state(const ReferenceLsp &ref)
{
    for (int k = 0; k < LSF_MA_ORDER; k++)
        EXPECT_EQ(row_of(lsf_ma_memory[k]), ref.mem[k]) << "memory row " << k;
    EXPECT_EQ(row_of(last_good_lsf), ref.last_good);
    EXPECT_EQ(last_good_mode, ref.mode);
}

Row stabilised(Row lsf)
{
    lsf_stabilise(lsf.data());
    return lsf;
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
    lsp_decoder_reset();
    testing::internal::CaptureStdout();
    Row lsp = decode(0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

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
    EXPECT_EQ(row_of(lsf_ma_memory[0]), q);
    for (int k = 1; k < LSF_MA_ORDER; k++)
        EXPECT_EQ(row_of(lsf_ma_memory[k]), reset_row());
    EXPECT_EQ(row_of(last_good_lsf), lsf);
    EXPECT_EQ(last_good_mode, 0);
}

TEST(LspDecode, FieldsSplitIntoModeAndIndices)
{
    struct Case {
        int32_t field1, field2;
        int mode, l1, l2, l3;
    };
    const Case cases[] = {
        {128, 0, 1, 0, 0, 0},
        {127, 0, 0, 127, 0, 0},
        {0, 1023, 0, 0, 31, 31},
        {0, 32, 0, 0, 1, 0},
        {0, 31, 0, 0, 0, 31},
        // Bits above the fields are ignored.
        {256 + 128 + 3, 1024 + 32 + 2, 1, 3, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fields " << c.field1 << ", " << c.field2);
        lsp_decoder_reset();
        ReferenceLsp ref;
        Row expected = ref.decode(c.mode << 7 | c.l1, c.l2 << 5 | c.l3, 0);
        EXPECT_EQ(decode(c.field1, c.field2, 0), expected);
        expect_state(ref);
    }
}

TEST(LsfStabilise, ValuesAtTheLimitsStayWithoutWarning)
{
    Row v = reset_with({0.005});
    v[9] = 3.135;
    testing::internal::CaptureStdout();
    EXPECT_EQ(stabilised(v), v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LsfStabilise, RepairsInTheStatedOrder)
{
    struct Case {
        const char *name;
        Row in, out;
        const char *warnings;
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
         ""},
        {"high limit after the distance pass lifts lsf[9]", near_top, near_top_out,
         "warning LSP High \n"},
        {"high limit below lsf[8]", crowded_top, crowded_top_out, "warning LSP High \n"},
        {"low limit, then the distance pass from it", reset_with({0.001, 0.02}),
         reset_with({0.005, 0.005 + 0.0392}), "warning LSP Low \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        Row out = stabilised(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warnings);
        EXPECT_EQ(out, c.out);
    }
}

TEST(LsfStabilise, EachWarningAtMostOncePerCall)
{
    struct Case {
        Row in;
        const char *warnings;
    };
    Row all_high = reset_row();
    all_high[7] = 3.2;
    all_high[8] = 3.3;
    all_high[9] = 3.4;
    Row both = reset_with({-0.3, -0.2, 0.0});
    both[8] = 3.3;
    both[9] = 3.4;
    const Case cases[] = {
        {reset_with({-0.3, -0.2, 0.001, 0.004}), "warning LSP Low \n"},
        {all_high, "warning LSP High \n"},
        {both, "warning LSP Low \nwarning LSP High \n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        stabilised(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warnings);
    }
}

TEST(LspDecode, WarningsOnGoodFramesOnly)
{
    // Memory far outside the range drives the predicted LSFs past both ends.
    lsp_decoder_reset();
    for (int k = 0; k < LSF_MA_ORDER; k++) {
        for (int i = 0; i < LP_ORDER; i++)
            lsf_ma_memory[k][i] = -1.0 + 0.8 * i;
    }
    testing::internal::CaptureStdout();
    decode(0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning LSP Low \nwarning LSP High \n");

    // A lost frame repeats last_good_lsf as it is, even out of range.
    for (int i = 0; i < LP_ORDER; i++)
        last_good_lsf[i] = -0.5 + 0.4 * i;
    Row expected = cosines(row_of(last_good_lsf));
    testing::internal::CaptureStdout();
    Row lsp = decode(0, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lsp, expected);
}

TEST(LspDecode, BadFrameAfterResetRepeatsTheResetVector)
{
    lsp_decoder_reset();
    ReferenceLsp ref;
    Row lsp = decode(12345, 678, 1);
    EXPECT_EQ(lsp, cosines(reset_row()));
    EXPECT_EQ(lsp, ref.decode(0, 0, 1));
    expect_state(ref);
    // The rebuilt row differs from the reset vector only by w * v != 1.
    for (int i = 0; i < LP_ORDER; i++)
        EXPECT_NEAR(lsf_ma_memory[0][i], lsf_reset_vector[i], 1e-6) << i;
}

TEST(LspDecode, TwoBadFramesRepeatTheLastGoodFrameAndPushTwice)
{
    lsp_decoder_reset();
    ReferenceLsp ref;
    // A mode-1 good frame, so the rebuilt rows use mode 1.
    Row good = decode(128 | 77, 19 << 5 | 4, 0);
    EXPECT_EQ(good, ref.decode(128 | 77, 19 << 5 | 4, 0));
    Row pushed_by_good = ref.mem[0];

    Row first = decode(0, 0, 1);
    Row second = decode(0, 0, 1);
    EXPECT_EQ(first, good);
    EXPECT_EQ(second, good);
    EXPECT_EQ(first, ref.decode(0, 0, 1));
    EXPECT_EQ(second, ref.decode(0, 0, 1));
    expect_state(ref);
    // The good frame's row is now two places back.
    EXPECT_EQ(row_of(lsf_ma_memory[2]), pushed_by_good);
    EXPECT_EQ(last_good_mode, 1);
}

TEST(LspDecode, GoodFrameAfterABadOnePredictsFromRebuiltRowsInItsOwnMode)
{
    lsp_decoder_reset();
    ReferenceLsp ref;
    EXPECT_EQ(decode(128 | 5, 300, 0), ref.decode(128 | 5, 300, 0));
    EXPECT_EQ(decode(0, 0, 1), ref.decode(0, 0, 1));
    EXPECT_EQ(decode(42, 600, 0), ref.decode(42, 600, 0));
    expect_state(ref);
    EXPECT_EQ(last_good_mode, 0);
}

TEST(LspDecode, RandomFrameSequenceMatchesStepByStepEvaluation)
{
    std::mt19937 rng(31);
    lsp_decoder_reset();
    ReferenceLsp ref;
    // Warnings are not the point here; keep them out of the test log.
    testing::internal::CaptureStdout();
    int mismatch = -1;
    for (int frame = 0; frame < 300 && mismatch < 0; frame++) {
        int32_t f1 = static_cast<int32_t>(rng() & 255), f2 = static_cast<int32_t>(rng() & 1023);
        int bad = rng() % 5 == 0 ? static_cast<int>(rng() % 3) + 1 : 0;
        if (decode(f1, f2, bad) != ref.decode(f1, f2, bad))
            mismatch = frame;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mismatch, -1) << "first frame whose LSPs differ";
    expect_state(ref);
}
