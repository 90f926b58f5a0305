// The lanes' cosine: its anchors and its error bound against MPFR, and its
// bits against decoder_cos's on every kind of argument, in both widths.
#include "lane_cos.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "regression_inputs.h"

namespace {

constexpr mpfr_prec_t kBits = 300;

uint64_t bits_of(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

std::string hex(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

struct Mpfr {
    mpfr_t v;
    Mpfr() { mpfr_init2(v, kBits); }
    ~Mpfr() { mpfr_clear(v); }
};

TEST(CosAnchors, HoldCosAndSinOfEachAnchorAsTwoNearestDoubles)
{
    Mpfr a, exact, rest;
    for (int k = 0; k <= COS_ANCHOR_LAST; k++) {
        mpfr_set_si(a.v, k, MPFR_RNDN);
        mpfr_div_ui(a.v, a.v, COS_ANCHORS_PER_UNIT, MPFR_RNDN);
        const CosAnchor &anchor = cos_anchors[k];
        const struct {
            int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
            double high, low;
        } parts[] = {{mpfr_cos, anchor.cos_high, anchor.cos_low},
                     {mpfr_sin, anchor.sin_high, anchor.sin_low}};
        for (const auto &part : parts) {
            part.f(exact.v, a.v, MPFR_RNDN);
            EXPECT_EQ(bits_of(part.high), bits_of(mpfr_get_d(exact.v, MPFR_RNDN))) << "anchor " << k;
            mpfr_sub_d(rest.v, exact.v, part.high, MPFR_RNDN);
            EXPECT_EQ(bits_of(part.low), bits_of(mpfr_get_d(rest.v, MPFR_RNDN))) << "anchor " << k;
        }
    }
}

// Arguments of every kind in the anchors' range: evenly drawn values, and
// the places where the working changes (each anchor, each midpoint between
// two, a double either side of them), where the result is small (pi/2) and
// the ends of the LSF range.
std::vector<double> arguments_in_range(size_t draws)
{
    std::vector<double> x;
    for (int k = 0; k <= COS_ANCHOR_LAST; k++)
        for (double at : {k / 64.0, (k + 0.5) / 64.0})
            if (at <= COS_LANES_LAST)
                for (double v : {std::nextafter(at, 0.0), at, std::nextafter(at, 4.0)})
                    if (v <= COS_LANES_LAST)
                        x.push_back(v);
    const double half_pi = 1.5707963267948966;
    for (double v : {0.0, 0x1p-1074, 0x1p-30, 0.005, 0.0392, half_pi, std::nextafter(half_pi, 0.0),
                     std::nextafter(half_pi, 4.0), 1.5707963, 1.5707964, 3.135,
                     3.141592653589793, COS_LANES_LAST})
        x.push_back(v);
    regression::SplitMix64 rng(0x1a9e5c05ull);
    for (size_t i = 0; i < draws; i++)
        x.push_back(COS_LANES_LAST * (static_cast<double>(rng.next() >> 11) * 0x1p-53));
    return x;
}

// h + lo of lanes_cos_sum for each argument, lanes_of<V> at a time.
template <typename V>
void cos_sums(const std::vector<double> &x, std::vector<double> &h, std::vector<double> &lo)
{
    constexpr int L = lanes_of<V>;
    h.assign(x.size(), 0.0);
    lo.assign(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); i += L) {
        V v{};
        for (int l = 0; l < L && i + l < x.size(); l++)
            v[l] = x[i + l];
        V vh, vlo;
        lanes_cos_sum(v, vh, vlo);
        for (int l = 0; l < L && i + l < x.size(); l++)
            h[i + l] = vh[l], lo[i + l] = vlo[l];
    }
}

// The bound the lanes' cosine rounds by holds with room to spare: h + lo is
// within half of it of the true cosine (the error analysis in lane_cos.h
// gives 2^-64.3).
TEST(LaneCos, SumIsWithinHalfItsErrorBoundOfTheTrueCosine)
{
    const std::vector<double> x = arguments_in_range(300000);
    std::vector<double> h2, lo2, h4, lo4;
    cos_sums<double_pair>(x, h2, lo2);
    cos_sums<double_quad>(x, h4, lo4);
    Mpfr arg, exact, sum;
    mpfr_set_prec(arg.v, 53);
    double worst = 0.0, worst_at = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        ASSERT_EQ(bits_of(h2[i]), bits_of(h4[i])) << hex(x[i]);
        ASSERT_EQ(bits_of(lo2[i]), bits_of(lo4[i])) << hex(x[i]);
        mpfr_set_d(arg.v, x[i], MPFR_RNDN);
        mpfr_cos(exact.v, arg.v, MPFR_RNDN);
        mpfr_set_d(sum.v, h2[i], MPFR_RNDN);
        mpfr_add_d(sum.v, sum.v, lo2[i], MPFR_RNDN);  // exact at 300 bits
        mpfr_sub(sum.v, sum.v, exact.v, MPFR_RNDN);
        const double error = std::fabs(mpfr_get_d(sum.v, MPFR_RNDN));
        if (error > worst)
            worst = error, worst_at = x[i];
    }
    mpfr_free_cache();
    EXPECT_LE(worst, COS_ERROR_BOUND / 2) << "at " << hex(worst_at) << ": " << hex(worst);
}

// decoder_cos's bits in every lane, in both widths: in the range, outside it
// (where decoder_cos itself serves) and for arguments that are not numbers.
TEST(LaneCos, GivesDecoderCosBitsForEveryArgument)
{
    std::vector<double> x = arguments_in_range(4000000);
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {-0.0, -0x1p-1074, -0.005, -1.0, std::nextafter(COS_LANES_LAST, 4.0), 3.25, 4.0,
                     100.0, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        x.push_back(v);
    auto check = [&](auto lanes) {
        using V = decltype(lanes);
        constexpr int L = lanes_of<V>;
        for (size_t i = 0; i + L <= x.size(); i += L) {
            V v;
            for (int l = 0; l < L; l++)
                v[l] = x[i + l];
            const V c = lanes_cos(v);
            for (int l = 0; l < L; l++) {
                const double expected = decoder_cos(x[i + l]);
                if (std::isnan(expected))
                    ASSERT_TRUE(std::isnan(c[l])) << hex(x[i + l]);
                else
                    ASSERT_EQ(bits_of(c[l]), bits_of(expected))
                        << L << " lanes, cos(" << hex(x[i + l]) << "): " << hex(c[l]) << " against "
                        << hex(expected);
            }
        }
    };
    check(double_pair{});
    // Four lanes, then again with every argument two lanes on.
    check(double_quad{});
    x.erase(x.begin(), x.begin() + 2);
    check(double_quad{});
}

}  // namespace
