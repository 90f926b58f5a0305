// On a CPU without AVX and FMA the decoder falls back to the C library's cos,
// log10 and pow; its doubles may then differ in the last bits, but its 16-bit
// output must not. Each regression input is decoded by regression_dump under
// qemu-x86_64 emulating a Westmere CPU (SSE4.2, no AVX) and natively, whose
// hashes are the recorded ones (regression_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "emulated_cpu.h"
#include "regression_inputs.h"

namespace {

const std::string kDump = G729A_REGRESSION_DUMP;

// Runs regression_dump with one argument, natively or on the emulated CPU.
test_process::Result dump(const std::string &argument, bool emulated)
{
    if (emulated)
        return test_process::run(emulated_cpu::command({kDump, argument}));
    return test_process::run({kDump, argument});
}

// The "pcm=<hash>" field of a summary line.
std::string pcm_field(const std::string &summary)
{
    const size_t start = summary.find(" pcm=");
    if (start == std::string::npos)
        return "(no pcm field in: " + summary + ")";
    return summary.substr(start + 1, summary.find(' ', start + 1) - start - 1);
}

class WithoutFma : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const std::string why =
            emulated_cpu::unavailable("decode the regression inputs on an emulated CPU without AVX and FMA");
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_P(WithoutFma, DecodesToTheSame16BitOutput)
{
    const test_process::Result libm = dump("--libm", true);
    ASSERT_EQ(libm.exit_code, 0) << libm.output;
    ASSERT_EQ(libm.output, "C library\n") << "the emulated CPU must take the fallback";

    const test_process::Result emulated = dump(GetParam(), true);
    const test_process::Result native = dump(GetParam(), false);
    ASSERT_EQ(emulated.exit_code, 0) << "under qemu: " << emulated.output;
    ASSERT_EQ(native.exit_code, 0) << native.output;
    EXPECT_EQ(pcm_field(emulated.output), pcm_field(native.output))
        << "emulated: " << emulated.output << "native:   " << native.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, WithoutFma,
                         testing::ValuesIn(regression::input_names()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return regression::test_name(info.param);
                         });

}  // namespace
