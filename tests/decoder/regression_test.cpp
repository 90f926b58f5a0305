// Regression guard: every fixed input decodes to the output and the doubles
// recorded when the decoder was known to be right. A change to any stage's
// arithmetic, however small, changes the hash of the doubles.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <iterator>
#include <ostream>
#include <string>

#include "regression_inputs.h"

namespace {

using regression::Api;
using regression::Input;
using regression::Summary;

Summary decode_named(const std::string &name, Api api = Api::shared)
{
    Input input;
    EXPECT_TRUE(regression::make_input(name, input)) << name;
    return regression::decode_input(input, api);
}

std::string hex(uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

using regression::Recorded;
const auto &kRecorded = regression::RECORDED;

class Regression : public testing::TestWithParam<std::tuple<Recorded, Api>> {};

// Through each interface, and with the shared decoder after any other input
// decoded before in the same process: decoder_init starts every stream afresh.
TEST_P(Regression, DecodesToTheRecordedOutputAndDoubles)
{
    const Recorded &r = std::get<0>(GetParam());
    const Api api = std::get<1>(GetParam());
    const Summary s = decode_named(r.name, api);
    EXPECT_EQ(s.frames, r.frames);
    EXPECT_EQ(hex(s.pcm_hash), hex(r.pcm_hash)) << "16-bit output of " << r.name;
    EXPECT_EQ(hex(s.samples_hash), hex(r.samples_hash)) << "decoded doubles of " << r.name;
}

// A decode after the overflow stream, whose NaN reaches every filter memory,
// is still the recorded one, on the shared decoder and after reset().
TEST(RegressionRestart, AfterTheOverflowStreamDecodesAsFresh)
{
    Input overflow, hello;
    ASSERT_TRUE(regression::make_input("overflow", overflow));
    ASSERT_TRUE(regression::make_input("en-female-hello", hello));
    const Recorded &r = kRecorded[0];
    ASSERT_STREQ(r.name, "en-female-hello");

    regression::decode_input(overflow, Api::shared);
    EXPECT_EQ(hex(regression::decode_input(hello, Api::shared).samples_hash), hex(r.samples_hash));

    g729a::Decoder decoder;
    int16_t out[80];
    for (size_t f = 0; f < overflow.frames.size(); f++)
        decoder.decode(overflow.frames[f].data(), out, overflow.bad_frame[f] != 0);
    ASSERT_TRUE(std::isnan(decoder.samples()[0]));
    decoder.reset();
    regression::Fnv1a64 samples_hash;
    for (const auto &frame : hello.frames) {
        decoder.decode(frame.data(), out);
        for (int i = 0; i < 80; i++) {
            uint64_t bits;
            std::memcpy(&bits, &decoder.samples()[i], sizeof bits);
            samples_hash.u64(bits);
        }
    }
    EXPECT_EQ(hex(samples_hash.value()), hex(r.samples_hash));
}

// Every input of the tool is pinned down here, and nothing else.
TEST(RegressionInputs, TheRecordedTableCoversEveryInput)
{
    ASSERT_EQ(std::size(kRecorded), regression::input_names().size());
    for (size_t i = 0; i < std::size(kRecorded); i++)
        EXPECT_EQ(kRecorded[i].name, regression::input_names()[i]);
}

std::string case_name(const testing::TestParamInfo<std::tuple<Recorded, Api>> &info)
{
    return regression::test_name(std::get<0>(info.param).name) + "_" + regression::api_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Regression,
                         testing::Combine(testing::ValuesIn(kRecorded),
                                          testing::Values(Api::shared, Api::cpp, Api::c)),
                         case_name);

// A stream that overflows the doubles must still give defined 16-bit output:
// infinities saturate, NaN gives 0, and the NaN, once in the filter memories,
// stays there, so every later sample is 0.
TEST(RegressionOverflow, InfinityAndNaNGiveSaturatedAndZeroSamples)
{
    const Summary s = decode_named("overflow");
    ASSERT_EQ(s.samples.size(), s.pcm.size());

    // The stream really reaches both, the infinity first.
    ASSERT_GT(s.infinite_samples, 0u);
    ASSERT_GT(s.nan_samples, 0u);
    ASSERT_LT(s.first_nan_frame, s.frames / 2);
    EXPECT_LE(s.first_infinite_frame, s.first_nan_frame);

    size_t huge = 0;
    for (size_t i = 0; i < s.samples.size(); i++) {
        const double x = s.samples[i];
        if (std::isnan(x)) {
            EXPECT_EQ(s.pcm[i], 0) << "sample " << i;
        } else if (x >= 32767.0) {
            EXPECT_EQ(s.pcm[i], 32767) << "sample " << i << " = " << x;
            huge += x > 1e100;
        } else if (x <= -32768.0) {
            EXPECT_EQ(s.pcm[i], -32768) << "sample " << i << " = " << x;
            huge += x < -1e100;
        }
    }
    EXPECT_GT(huge, 0u) << "the finite samples grow far beyond the 16-bit range first";

    for (size_t i = (s.first_nan_frame + 1) * 80; i < s.samples.size(); i++) {
        ASSERT_TRUE(std::isnan(s.samples[i])) << "sample " << i;
        ASSERT_EQ(s.pcm[i], 0) << "sample " << i;
    }
}

}  // namespace
