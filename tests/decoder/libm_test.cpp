// The decoder's cos, log10 and 10^y against MPFR: on the arguments the
// decoder passes, and at the edges of their ranges, every result must be the
// correctly rounded one, the double nearest the exact value.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "libm.h"
#include "regression_inputs.h"
#include "tables/excitation_tables.h"

namespace {

// Working precision of the exact values. Rounding a 200-bit value to the
// nearest double could go wrong only for an exact value within about 2^-198
// of the midpoint between two doubles; no argument of these functions comes
// nearer than about 2^-120 (the hardest cases known for double precision),
// and 10^y is a midpoint only for integers y >= 23, outside its range here.
constexpr mpfr_prec_t kBits = 200;

// Sets result (kBits wide) to f(x) for one function, within a few units of
// its last bit.
using ExactFunction = void (*)(mpfr_t result, const mpfr_t x);

void exact_cos(mpfr_t result, const mpfr_t x) { mpfr_cos(result, x, MPFR_RNDN); }

// log10 x = ln x / ln 10 and 10^y = e^(y ln 10), with ln 10 to kBits + 64
// bits: a few times faster than mpfr_log10 and mpfr_exp10, which work out
// ln 10 again on every call, and as exact at this precision.
const mpfr_t &ln10()
{
    struct Constant {
        mpfr_t value;
        Constant()
        {
            mpfr_init2(value, kBits + 64);
            mpfr_set_ui(value, 10, MPFR_RNDN);
            mpfr_log(value, value, MPFR_RNDN);
        }
        ~Constant() { mpfr_clear(value); }
    };
    thread_local Constant constant;
    return constant.value;
}

void exact_log10(mpfr_t result, const mpfr_t x)
{
    mpfr_log(result, x, MPFR_RNDN);
    mpfr_div(result, result, ln10(), MPFR_RNDN);
}

void exact_exp10(mpfr_t result, const mpfr_t y)
{
    mpfr_t exponent;
    mpfr_init2(exponent, kBits + 64);
    mpfr_mul(exponent, y, ln10(), MPFR_RNDN);
    mpfr_exp(result, exponent, MPFR_RNDN);
    mpfr_clear(exponent);
}

// How draws are spread over a range: evenly in value, or evenly over the
// doubles in it (as many in each binade, for ranges over several powers of 2).
enum class Spread { Value, Doubles };

// A range of arguments the decoder passes, and how many draws to take in it.
struct Range {
    const char *what;
    double lo, hi;
    Spread spread;
    size_t draws;
};

struct Function {
    const char *name;
    double (*decoder)(double);
    ExactFunction exact;
    std::vector<Range> ranges;
    std::vector<double> edges;  // special arguments in or at those ranges
};

// Test names and failure messages show the function's name.
void PrintTo(const Function &f, std::ostream *os) { *os << f.name; }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// The 128 gains whose log10 the energy history keeps: the sums of the second
// columns of the two gain codebooks.
std::vector<double> gain_sums()
{
    std::vector<double> sums;
    for (const double(&a)[2] : gain_codebook_a)
        for (const double(&b)[2] : gain_codebook_b)
            sums.push_back(a[1] + b[1]);
    return sums;
}

std::vector<double> with(std::vector<double> values, const std::vector<double> &more)
{
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

const Function kFunctions[] = {
    // The LSFs, which the stabiliser keeps in [0.005, 3.135].
    {"cos",
     decoder_cos,
     exact_cos,
     {{"LSFs in [0, pi]", 0.0, kPi, Spread::Value, 1000000}},
     {0.0, 0x1p-1074, 0x1p-30, 0.005, 0.0392, kPi / 2, std::nextafter(kPi / 2, 0.0),
      std::nextafter(kPi / 2, 4.0), 3.135, kPi, kNaN, kInf}},
    // The code energy per sample, (0.01 + sum of 40 squares) / 40, which is
    // 2.5e-4 for an all-zero vector and about 0.05 to 0.21 for the sharpened
    // vectors of four pulses; and the gains above, 2e-5 to 5.06.
    {"log10",
     decoder_log10,
     exact_log10,
     {{"energies in [2.5e-4, 1]", 0.01 / 40, 1.0, Spread::Doubles, 600000},
      {"gains in [1e-5, 8]", 1e-5, 8.0, Spread::Doubles, 400000}},
     with({0.01 / 40, 0.001, 0.01, 0.1, (0.01 + 2.08) / 40, (0.01 + 8.48) / 40,
           std::nextafter(1.0, 0.0), 1.0, std::nextafter(1.0, 2.0), 5.058457, 8.0, 0.0, -0.0,
           -1.0, kNaN, kInf},
          gain_sums())},
    // 0.05 x, with x = 36 - 10 log10(energy) plus the history's four
    // predicted terms (weights 0.68, 0.58, 0.34, 0.19 on energies of -94 to
    // 14 dB): from about -6.6 to 4.9.
    {"exp10",
     decoder_exp10,
     exact_exp10,
     {{"exponents in [-8, 6]", -8.0, 6.0, Spread::Value, 1000000}},
     {-8.0, -1.0, -0.05, -0x1p-60, -0x1p-1074, -0.0, 0.0, 0x1p-1074, 0x1p-60, 0.05, 0.5, 1.0,
      2.0, 3.0, 4.0, 5.0, 6.0, kNaN, kInf, -kInf}},
};

uint64_t bits_of(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

double double_of(uint64_t bits)
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Draw number i of a range.
double draw(const Range &range, uint64_t i)
{
    // Draw i of a fixed sequence: the same on every machine and whichever
    // thread takes it, so a failure can be found again.
    const uint64_t r = regression::SplitMix64::at(bits_of(range.lo) ^ bits_of(range.hi), i);
    if (range.spread == Spread::Value)
        return range.lo + (range.hi - range.lo) * (static_cast<double>(r >> 11) * 0x1p-53);
    // Positive doubles are ordered as their bit patterns.
    const uint64_t lo = bits_of(range.lo), hi = bits_of(range.hi);
    return double_of(lo + r % (hi - lo + 1));
}

// The correctly rounded f(x), from MPFR.
double correctly_rounded(ExactFunction exact, double x, mpfr_t arg, mpfr_t result)
{
    mpfr_set_d(arg, x, MPFR_RNDN);
    exact(result, arg);
    return mpfr_get_d(result, MPFR_RNDN);
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

struct Mismatch {
    double x, got, expected;
};

std::string describe(const Function &f, const Mismatch &m)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s(%a = %.17g) gave %a, correctly rounded is %a", f.name,
                  m.x, m.x, m.got, m.expected);
    return text;
}

// Checks the arguments args(0) .. args(count - 1) on several threads; returns
// the mismatches, at most a few per thread.
template <typename Arguments>
std::vector<Mismatch> mismatches(const Function &f, size_t count, Arguments args)
{
    // MPFR keeps its caches per thread only when built thread safe.
    const unsigned threads =
        mpfr_buildopt_tls_p() ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
    std::vector<std::vector<Mismatch>> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            mpfr_t arg, result;
            mpfr_init2(arg, 53);
            mpfr_init2(result, kBits);
            for (size_t i = t; i < count && found[t].size() < 5; i += threads) {
                const double x = args(i);
                const double got = f.decoder(x);
                const double expected = correctly_rounded(f.exact, x, arg, result);
                if (!same(got, expected))
                    found[t].push_back({x, got, expected});
            }
            mpfr_clear(arg);
            mpfr_clear(result);
            mpfr_free_cache();
        });
    for (std::thread &w : workers)
        w.join();
    std::vector<Mismatch> all;
    for (const std::vector<Mismatch> &some : found)
        all.insert(all.end(), some.begin(), some.end());
    return all;
}

class CorrectlyRounded : public testing::TestWithParam<Function> {
protected:
    void SetUp() override
    {
        if (!decoder_libm_correctly_rounded())
            GTEST_SKIP() << "this CPU lacks AVX or FMA: the decoder uses the C library's "
                            "functions, which are not promised correctly rounded";
    }
};

TEST_P(CorrectlyRounded, OnTheArgumentsTheDecoderPasses)
{
    const Function &f = GetParam();
    for (const Range &range : f.ranges) {
        const std::vector<Mismatch> wrong =
            mismatches(f, range.draws, [&](size_t i) { return draw(range, i); });
        for (const Mismatch &m : wrong)
            ADD_FAILURE() << range.what << ": " << describe(f, m);
    }
}

TEST_P(CorrectlyRounded, AtTheEdgesOfThoseRanges)
{
    const Function &f = GetParam();
    for (const Mismatch &m : mismatches(f, f.edges.size(), [&](size_t i) { return f.edges[i]; }))
        ADD_FAILURE() << describe(f, m);
}

INSTANTIATE_TEST_SUITE_P(Functions, CorrectlyRounded, testing::ValuesIn(kFunctions),
                         [](const testing::TestParamInfo<Function> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
