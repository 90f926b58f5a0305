// The --report lines: JSON strings for any file name, and the object's keys.
#include <gtest/gtest.h>

#include <string>

#include "g729a-decode/report.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"calls/1234.wav", "\"calls/1234.wav\""},
        {"a \"quoted\" back\\slash", "\"a \\\"quoted\\\" back\\\\slash\""},
        {"tab\tnew\nline\x01", "\"tab\\tnew\\nline\\u0001\""},
        {"llamadas/año/señal.wav", "\"llamadas/año/señal.wav\""},
        {"\xf0\x9f\x93\x9e.wav", "\"\xf0\x9f\x93\x9e.wav\""},
        // Bytes that are not UTF-8: Python's surrogateescape code points.
        {"latin1-\xf1.wav", "\"latin1-\\udcf1.wav\""},
        {"\xc3", "\"\\udcc3\""},               // a sequence cut short
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // an encoded surrogate
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},    // an overlong form
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonObject, HasEveryKeyInOrder)
{
    struct Case {
        const char *name;
        ReportEntry entry;
        const char *counts;  // from "frames" on
    };
    const char *message = "not G.729: the format chunk declares 16-bit PCM";
    const Case cases[] = {
        {"capture", {"in.g729", "out/in.wav", 3, message, 325, 0.0125, 4, 1, false, 0, std::nullopt},
         "\"frames\": 325, \"audio_seconds\": 3.25, \"wall_seconds\": 0.013, \"lsp_repairs\": 4, "
         "\"nonfinite_frames\": 1}"},
        {"raw input", {"in.g729", "out/in.wav", 3, message, 325, 0.0125, 4, 1, true, 7, std::nullopt},
         "\"frames\": 325, \"declared_frames\": null, \"audio_seconds\": 3.25, \"wall_seconds\": 0.013, "
         "\"lsp_repairs\": 4, \"nonfinite_frames\": 1, \"parity_failures\": 7}"},
        {"cut-short WAV", {"in.g729", "out/in.wav", 3, message, 325, 0.0125, 4, 1, true, 0, 400},
         "\"frames\": 325, \"declared_frames\": 400, \"audio_seconds\": 3.25, \"wall_seconds\": 0.013, "
         "\"lsp_repairs\": 4, \"nonfinite_frames\": 1, \"parity_failures\": 0}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_object(c.entry), std::string("{\"input\": \"in.g729\", \"output\": \"out/in.wav\", \"status\": 3, "
                                                    "\"message\": \"") +
                                            message + "\", " + c.counts)
            << c.name;
}

}  // namespace
