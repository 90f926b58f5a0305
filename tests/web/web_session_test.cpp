// The page's session over files: what it decodes is g729a2pcm's file byte
// for byte, what it counts (frames, declared frames, trailing bytes, parity
// failures) is what the file holds, and what it refuses leaves no output.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "decode_session.h"
#include "process.h"
#include "temp_folder.h"

namespace {

using Bytes = std::vector<unsigned char>;
using test_support::read_file;
using test_support::repo_path;

Bytes sample(const std::string &name) { return read_file(repo_path("samples/" + name)); }

// The sample's frames after its 44-byte header.
Bytes frames_of(const Bytes &wav) { return Bytes(wav.begin() + 44, wav.end()); }

// Bytes that are no codec's: a fixed pseudo-random pattern.
Bytes noise(size_t length)
{
    Bytes bytes(length);
    uint32_t x = 0x6729a5u;
    for (unsigned char &b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

struct Case {
    const char *what;
    const char *file_name;
    std::function<Bytes()> bytes;
    int status;
    int refusal;
    double frames;
    double declared_frames;
    double trailing_bytes;
    const char *same_output_as;  // the sample whose g729a2pcm output it must equal, if decoded
};

const Case kCases[] = {
    {"a sample", "hello.wav", [] { return sample("en-female-hello.g729a.wav"); }, WEB_DONE,
     REFUSED_NONE, 325, 325, 0, "en-female-hello.g729a.wav"},
    {"its frames raw", "hello.g729", [] { return frames_of(sample("en-female-hello.g729a.wav")); },
     WEB_DONE, REFUSED_NONE, 325, -1, 0, "en-female-hello.g729a.wav"},
    {"a WAV cut short in a frame", "cut.wav",
     [] {
         Bytes b = sample("en-male-weather.g729a.wav");
         b.resize(44 + 1000 + 4);
         return b;
     },
     WEB_DONE, REFUSED_NONE, 100, 477, 4, nullptr},
    {"19 frames of noise, too few to judge", "short.g729", [] { return noise(190); }, WEB_DONE,
     REFUSED_NONE, 19, -1, 0, nullptr},
    {"a PCM WAV file", "speech.wav", [] { return sample("en-female-hello.source.wav"); },
     WEB_REFUSED, REFUSED_FORMAT, 0, -1, 0, nullptr},
    {"noise", "noise.g729", [] { return noise(4000); }, WEB_REFUSED, REFUSED_PARITY, 400, -1, 0,
     nullptr},
    {"an empty file", "empty.g729", [] { return Bytes{}; }, WEB_REFUSED, REFUSED_NO_FRAMES, 0, -1,
     0, nullptr},
    {"a RIFF tag alone", "tag.wav",
     [] {
         return Bytes{'R', 'I', 'F', 'F'};
     },
     WEB_REFUSED, REFUSED_NO_FRAMES, 0, -1, 0, nullptr},
    {"a capture", "call.pcap",
     [] {
         Bytes b = noise(200);
         b[0] = 0xd4, b[1] = 0xc3, b[2] = 0xb2, b[3] = 0xa1;
         return b;
     },
     WEB_REFUSED, REFUSED_CAPTURE, 0, -1, 0, nullptr},
    {"a .WAV name without RIFF", "call.WAV",
     [] { return frames_of(sample("en-female-hello.g729a.wav")); }, WEB_REFUSED, REFUSED_NOT_WAV, 0,
     -1, 0, nullptr},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class WebSessionTest : public test_support::TempFolderTest,
                       public testing::WithParamInterface<Case> {};

// Decodes in small steps, so that a last step with fewer frames than asked
// for ends the output.
TEST_P(WebSessionTest, CountsAndDecodesWhatTheFileHolds)
{
    const Case &c = GetParam();
    const std::string input = put_file(c.file_name, c.bytes());
    const std::string output = path("out.wav");
    WebSession *s = web_session_open(input.c_str(), c.file_name, output.c_str());
    while (web_session_step(s, 7) > 0) {
    }
    EXPECT_EQ(web_session_status(s), c.status) << web_session_reason(s);
    EXPECT_EQ(web_session_refusal(s), c.refusal);
    EXPECT_EQ(web_session_frames(s), c.frames);
    EXPECT_EQ(web_session_declared_frames(s), c.declared_frames);
    EXPECT_EQ(web_session_trailing_bytes(s), c.trailing_bytes);
    if (c.refusal == REFUSED_FORMAT) {
        EXPECT_STREQ(web_session_reason(s), "the format chunk declares 16-bit PCM");
    }
    if (c.refusal == REFUSED_PARITY) {
        EXPECT_GE(4 * web_session_judged_failures(s), web_session_frames_judged(s));
    }
    const bool decoded = c.status == WEB_DONE;
    if (decoded) {
        EXPECT_EQ(web_session_frames_decoded(s), c.frames);
    }
    web_session_free(s);

    EXPECT_EQ(std::filesystem::exists(output), decoded) << "an output only for a decoded file";
    if (decoded && c.same_output_as != nullptr) {
        const std::string expected = path("expected.wav");
        const test_process::Result made = test_process::run(
            {test_support::command_path(), repo_path("samples/") + c.same_output_as, expected});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        EXPECT_EQ(read_file(output), read_file(expected)) << "differs from g729a2pcm's file";
    }
    if (decoded) {
        EXPECT_EQ(read_file(output).size(), 44 + 160 * static_cast<size_t>(c.frames));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, WebSessionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(WebSession, AMissingInputCannotBeOpened)
{
    WebSession *s = web_session_open("/nonexistent/in.wav", "in.wav", "/nonexistent/out.wav");
    EXPECT_EQ(web_session_status(s), WEB_CANNOT_OPEN);
    EXPECT_STREQ(web_session_reason(s), "No such file or directory");
    EXPECT_EQ(web_session_step(s, 10), 0u);
    web_session_free(s);
}

}  // namespace
