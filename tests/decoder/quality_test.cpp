// End-to-end quality: the decoded samples must follow the speech they were
// coded from.
// The original interface, as the existing programs that still use it do.
#define G729A_NO_DEPRECATION_WARNINGS
#include "g729a/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

using test_support::CodedFrame;

constexpr size_t SEGMENT = 160;  // 20 ms

std::vector<int16_t> decode_all(const std::vector<CodedFrame> &frames)
{
    decoder_init();
    std::vector<int16_t> out;
    int16_t pcm[80];
    for (const CodedFrame &f : frames) {
        decode_frame(f.data(), pcm, 0);
        out.insert(out.end(), pcm, pcm + 80);
    }
    return out;
}

// Mean SNR of 20 ms segments, each limited to -10..35 dB. Segments with no
// source energy, or more than 50 dB below the loudest one, are left out:
// they are silence, where any SNR is meaningless.
double segmental_snr(const std::vector<int16_t> &source, const std::vector<int16_t> &decoded)
{
    const size_t segments = std::min(source.size(), decoded.size()) / SEGMENT;
    std::vector<double> signal(segments), noise(segments);
    for (size_t s = 0; s < segments; s++)
        for (size_t i = s * SEGMENT; i < (s + 1) * SEGMENT; i++) {
            const double x = source[i], e = x - decoded[i];
            signal[s] += x * x;
            noise[s] += e * e;
        }
    const double loudest = *std::max_element(signal.begin(), signal.end());
    double sum = 0.0;
    int counted = 0;
    for (size_t s = 0; s < segments; s++) {
        if (signal[s] == 0.0 || signal[s] < loudest * 1e-5)
            continue;
        const double snr = noise[s] == 0.0 ? 35.0 : 10.0 * std::log10(signal[s] / noise[s]);
        sum += std::clamp(snr, -10.0, 35.0);
        counted++;
    }
    return counted == 0 ? 0.0 : sum / counted;
}

class SampleQuality : public ::testing::TestWithParam<std::string> {
protected:
    std::vector<CodedFrame> frames() const
    {
        return test_support::coded_frames(test_support::repo_path("samples/" + GetParam() + ".g729a.wav"));
    }
    std::vector<int16_t> source() const
    {
        return test_support::pcm_samples(test_support::repo_path("samples/" + GetParam() + ".source.wav"));
    }
};

TEST_P(SampleQuality, DecodedSpeechReachesFourDecibelsSegmentalSnr)
{
    const std::vector<CodedFrame> coded = frames();
    const std::vector<int16_t> speech = source();
    ASSERT_GT(coded.size(), 100u);
    ASSERT_GE(speech.size(), coded.size() * 80 - SEGMENT);

    const double snr = segmental_snr(speech, decode_all(coded));
    RecordProperty("segmental_snr_db", std::to_string(snr));
    EXPECT_GE(snr, 4.0);
}

// The floor is not met by anything that merely has the right length: a stream
// of all-zero frames decodes to a signal unrelated to the speech.
TEST_P(SampleQuality, ZeroFramesOfTheSameLengthStayBelowZeroDecibels)
{
    const std::vector<CodedFrame> zero_frames(frames().size(), CodedFrame{});
    const double snr = segmental_snr(source(), decode_all(zero_frames));
    RecordProperty("segmental_snr_db", std::to_string(snr));
    EXPECT_LT(snr, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleQuality, ::testing::ValuesIn(test_support::sample_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
