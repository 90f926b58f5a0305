#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lsp/lp_filters.h"
#include "tables/lsf_tables.h"
#include "support.h"
#include "vectors.h"

namespace {

// Same bits, so +0.0 and -0.0 differ and NaN equals itself.
using test_support::same_bits;

std::vector<double> random_values(std::mt19937 &rng, int n, double lo, double hi)
{
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> v(n);
    for (double &x : v)
        x = dist(rng);
    return v;
}

// A descending LSP vector: the cosines of a first-stage codebook row.
std::vector<double> lsp_of_row(int row)
{
    std::vector<double> lsp(LP_ORDER);
    for (int i = 0; i < LP_ORDER; i++)
        lsp[i] = std::cos(lsf_stage1_codebook[row][i]);
    return lsp;
}

// Coefficients 0..5 of prod (1 - 2 q_k z^-1 + z^-2), built one factor at a time.
void direct_polynomial(const double q[5], double f[6])
{
    f[0] = 1.0;
    f[1] = -2.0 * q[0];
    for (int i = 2; i <= 5; i++) {
        double b = -2.0 * q[i - 1];
        f[i] = b * f[i - 1] + (f[i - 2] + f[i - 2]);
        for (int j = i - 1; j >= 2; j--)
            f[j] = (b * f[j - 1] + f[j - 2]) + f[j];
        f[1] = b + f[1];
    }
}

void direct_lpc(const double *lsp, double a[11])
{
    double even[5], odd[5], f1[6], f2[6];
    for (int k = 0; k < 5; k++) {
        even[k] = lsp[2 * k];
        odd[k] = lsp[2 * k + 1];
    }
    direct_polynomial(even, f1);
    direct_polynomial(odd, f2);
    for (int i = 5; i >= 1; i--) {
        f1[i] = f1[i - 1] + f1[i];
        f2[i] = f2[i] - f2[i - 1];
    }
    a[0] = 1.0;
    for (int i = 1; i <= 5; i++) {
        a[i] = (f1[i] + f2[i]) * 0.5;
        a[11 - i] = (f1[i] - f2[i]) * 0.5;
    }
}

}  // namespace

TEST(LspToLpc, PolynomialAndCoefficientsMatchDirectEvaluationBitForBit)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 200; trial++) {
        std::vector<double> lsp = random_values(rng, LP_ORDER, -1.0, 1.0);

        // Only every second value is read: NaN in between must not leak in.
        double strided[LP_ORDER - 1];
        double q[5];
        for (int i = 0; i < LP_ORDER - 1; i++)
            strided[i] = std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < 5; k++)
            strided[2 * k] = q[k] = lsp[2 * k];
        double f[6], expected_f[6];
        lsp_polynomial(strided, f);
        direct_polynomial(q, expected_f);
        ASSERT_TRUE(same_bits(f, expected_f, 6)) << "trial " << trial;

        double a[LPC_SET_LEN], expected_a[LPC_SET_LEN];
        lsp_to_lpc(lsp.data(), a);
        direct_lpc(lsp.data(), expected_a);
        ASSERT_TRUE(same_bits(a, expected_a, LPC_SET_LEN)) << "trial " << trial;
    }
}

TEST(LspToLpc, EquallySpacedLsfsGiveAFlatFilter)
{
    double lsp[LP_ORDER], a[LPC_SET_LEN];
    for (int i = 0; i < LP_ORDER; i++)
        lsp[i] = std::cos(lsf_reset_vector[i]);
    lsp_to_lpc(lsp, a);
    EXPECT_EQ(a[0], 1.0);
    for (int k = 1; k <= LP_ORDER; k++)
        EXPECT_LT(std::fabs(a[k]), 2e-6) << "a[" << k << "]";
}

TEST(LspInterpolate, FirstSetFromMidpointSecondFromNew)
{
    std::vector<double> prev = lsp_of_row(3), next = lsp_of_row(90);
    double lpc[2 * LPC_SET_LEN];
    lsp_interpolate(prev.data(), next.data(), lpc);

    double mid[LP_ORDER], expected[LPC_SET_LEN];
    for (int i = 0; i < LP_ORDER; i++)
        mid[i] = (prev[i] + next[i]) * 0.5;
    direct_lpc(mid, expected);
    EXPECT_TRUE(same_bits(lpc, expected, LPC_SET_LEN));
    direct_lpc(next.data(), expected);
    EXPECT_TRUE(same_bits(lpc + LPC_SET_LEN, expected, LPC_SET_LEN));

    // Neither input is touched.
    EXPECT_EQ(prev, lsp_of_row(3));
    EXPECT_EQ(next, lsp_of_row(90));
}

TEST(LspInterpolate, EqualVectorsGiveIdenticalSets)
{
    std::vector<double> lsp = lsp_of_row(57);
    double lpc[2 * LPC_SET_LEN];
    lsp_interpolate(lsp.data(), lsp.data(), lpc);
    EXPECT_TRUE(same_bits(lpc, lpc + LPC_SET_LEN, LPC_SET_LEN));
}

TEST(SynthesisFilter, MatchesDirectRecursionAndKeepsTheTenNewestValues)
{
    std::mt19937 rng(7);
    for (int n : {1, 5, 9, 10, 22, 40}) {
        for (int update : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " update " << update);
            std::vector<double> a = random_values(rng, LPC_SET_LEN, -0.3, 0.3);
            a[0] = 7.0;  // never read: the filter takes a[0] as 1
            std::vector<double> x = random_values(rng, n, -3000.0, 3000.0);
            std::vector<double> mem = random_values(rng, LP_ORDER, -3000.0, 3000.0);
            std::vector<double> y(n);
            std::vector<double> mem_after = mem;
            synthesis_filter(a.data(), x.data(), y.data(), n, mem_after.data(), update);

            // history = old memory (oldest first) followed by the outputs.
            std::vector<double> history = mem;
            for (int i = 0; i < n; i++) {
                double s = x[i];
                for (int k = 1; k <= LP_ORDER; k++)
                    s = s - a[k] * history[LP_ORDER + i - k];
                history.push_back(s);
            }
            EXPECT_TRUE(same_bits(y.data(), history.data() + LP_ORDER, n));
            const double *expected_mem = update ? history.data() + n : mem.data();
            EXPECT_TRUE(same_bits(mem_after.data(), expected_mem, LP_ORDER));
        }
    }
}

TEST(SynthesisFilter, ZeroFilterCopiesInputIntoOutputAndMemory)
{
    double a[LPC_SET_LEN] = {1.0};
    double x[SUBFRAME_LEN], y[SUBFRAME_LEN];
    for (int i = 0; i < SUBFRAME_LEN; i++)
        x[i] = 100.0 + i;
    double mem[LP_ORDER];
    for (int j = 0; j < LP_ORDER; j++)
        mem[j] = -1.0 - j;

    synthesis_filter(a, x, y, SUBFRAME_LEN, mem, 1);
    EXPECT_TRUE(same_bits(y, x, SUBFRAME_LEN));
    EXPECT_TRUE(same_bits(mem, y + 30, LP_ORDER));

    // Five samples push out only the five oldest memory values.
    double old_mem[LP_ORDER];
    for (int j = 0; j < LP_ORDER; j++)
        old_mem[j] = mem[j] = -1.0 - j;
    synthesis_filter(a, x, y, 5, mem, 1);
    EXPECT_TRUE(same_bits(mem, old_mem + 5, 5));
    EXPECT_TRUE(same_bits(mem + 5, y, 5));
    EXPECT_TRUE(same_bits(y, x, 5));
}

TEST(SynthesisFilter, InPlaceWithMemoryInsideTheArrayMatchesSeparateArrays)
{
    // The postfilter's impulse response: 11 coefficients then zeros, filtered
    // in place with its memory taken from the zeros at elements 11..20.
    const int n = 22;
    std::vector<double> lsp = lsp_of_row(12);
    double den[LPC_SET_LEN], num[LPC_SET_LEN];
    lsp_to_lpc(lsp.data(), den);
    weight_lpc(den, 0.55, LP_ORDER, num);
    weight_lpc(den, 0.7, LP_ORDER, den);

    double h[n] = {};
    std::memcpy(h, num, sizeof num);
    double x[n], y[n], zeros[LP_ORDER] = {};
    std::memcpy(x, h, sizeof h);

    synthesis_filter(den, x, y, n, zeros, 0);
    synthesis_filter(den, h, h, n, h + LPC_SET_LEN, 0);
    EXPECT_TRUE(same_bits(h, y, n));
}

TEST(ResidualFilter, MatchesDirectSumAndSynthesisUndoesIt)
{
    std::mt19937 rng(11);
    std::vector<double> a(LPC_SET_LEN);
    std::vector<double> lsp = lsp_of_row(40);
    lsp_to_lpc(lsp.data(), a.data());
    a[0] = -5.0;  // never read

    // Ten history samples in front of the 40 filtered ones.
    std::vector<double> buf = random_values(rng, LP_ORDER + SUBFRAME_LEN, -8000.0, 8000.0);
    const double *x = buf.data() + LP_ORDER;
    double e[SUBFRAME_LEN];
    residual_filter(a.data(), x, e, SUBFRAME_LEN);
    for (int i = 0; i < SUBFRAME_LEN; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s + a[k] * x[i - k];
        ASSERT_EQ(e[i], s) << "i " << i;
    }

    double mem[LP_ORDER], y[SUBFRAME_LEN];
    std::memcpy(mem, buf.data(), sizeof mem);
    synthesis_filter(a.data(), e, y, SUBFRAME_LEN, mem, 1);
    for (int i = 0; i < SUBFRAME_LEN; i++)
        EXPECT_NEAR(y[i], x[i], 1e-8) << "i " << i;
}

TEST(WeightLpc, PowersOfGammaByRepeatedMultiplication)
{
    std::vector<double> lsp = lsp_of_row(100);
    double a[LPC_SET_LEN];
    lsp_to_lpc(lsp.data(), a);
    a[0] = 3.25;  // copied, whatever it is

    double ap[LPC_SET_LEN];
    weight_lpc(a, 1.0, LP_ORDER, ap);
    EXPECT_TRUE(same_bits(ap, a, LPC_SET_LEN));

    for (double gamma : {0.55, 0.7}) {
        weight_lpc(a, gamma, LP_ORDER, ap);
        EXPECT_EQ(ap[0], a[0]);
        double f = gamma;
        for (int k = 1; k <= LP_ORDER; k++) {
            EXPECT_EQ(ap[k], f * a[k]) << "gamma " << gamma << " k " << k;
            f = f * gamma;
        }
    }
}

TEST(VecCopy, ShiftsAHistoryDownOverItself)
{
    // The excitation history shift: 154 values from 80 places further on.
    double b[234];
    for (int i = 0; i < 234; i++)
        b[i] = i * 1.5 - 100.0;
    b[80] = -0.0;  // bit patterns move unchanged
    b[233] = std::numeric_limits<double>::quiet_NaN();
    double before[234];
    std::memcpy(before, b, sizeof b);

    vec_copy(b + 80, b, 154);
    EXPECT_TRUE(same_bits(b, before + 80, 154));
    EXPECT_TRUE(same_bits(b + 154, before + 154, 80));
}

TEST(VecZero, WritesPositiveZero)
{
    double v[5] = {-0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), -3.0, 9.0};
    vec_zero(v, 4);
    const double zeros[4] = {};  // all bits zero
    EXPECT_TRUE(same_bits(v, zeros, 4));
    EXPECT_EQ(v[4], 9.0);
}

// The plain loops take any count; the fast forms assert theirs.
TEST(LpFilters, CountsOfZeroOrLessWriteNothing)
{
    double a[LPC_SET_LEN] = {1.0, 0.5, -0.25};
    for (int n : {0, -1, -40}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        // Sentinels around every region so any stray write shows.
        double src[LP_ORDER + 4], dst[LP_ORDER + 4], mem[LP_ORDER];
        for (int i = 0; i < LP_ORDER + 4; i++) {
            src[i] = 10.0 + i;
            dst[i] = -20.0 - i;
        }
        for (int j = 0; j < LP_ORDER; j++)
            mem[j] = 30.0 + j;
        double dst_before[LP_ORDER + 4], mem_before[LP_ORDER];
        std::memcpy(dst_before, dst, sizeof dst);
        std::memcpy(mem_before, mem, sizeof mem);

        reference::synthesis_filter(a, src + LP_ORDER, dst, n, mem, 1);
        EXPECT_TRUE(same_bits(dst, dst_before, LP_ORDER + 4)) << "synthesis_filter";
        EXPECT_TRUE(same_bits(mem, mem_before, LP_ORDER)) << "synthesis_filter memory";

        reference::residual_filter(a, src + LP_ORDER, dst, n);
        EXPECT_TRUE(same_bits(dst, dst_before, LP_ORDER + 4)) << "residual_filter";

        vec_zero(dst, n);
        EXPECT_TRUE(same_bits(dst, dst_before, LP_ORDER + 4)) << "vec_zero";

        vec_copy(src, dst, n);
        EXPECT_TRUE(same_bits(dst, dst_before, LP_ORDER + 4)) << "vec_copy";
    }
}
