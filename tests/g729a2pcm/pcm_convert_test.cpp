// convert_g729a_wav as a library function: its lines reach the sink in the
// command's order, a null sink discards them, and it prints nothing itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "temp_folder.h"
#include "decoder/regression_inputs.h"
#include "g729a2pcm/pcm_convert.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_support::canonical_source;
using test_support::read_file;
using test_support::repo_path;
using test_support::write_file;

void collect_line(void *context, const char *line) { static_cast<std::vector<std::string> *>(context)->push_back(line); }

class PcmConvert : public test_support::TempFolderTest {};

TEST_F(PcmConvert, LinesGoToTheSinkInTheCommandsOrder)
{
    // Two frames whose first LSP falls below its limit, between speech.
    const int low_lsp_fields[11] = {32, 800, 80, 1, 0, 0, 0, 0, 0, 0, 0};
    const auto low_lsp = regression::pack_frame(low_lsp_fields);
    Bytes speech = read_file(repo_path("samples/en-female-hello.g729a.wav"));
    Bytes frames(speech.begin() + 44, speech.begin() + 44 + 100);
    for (int i = 0; i < 6; i++)
        frames.insert(frames.end(), low_lsp.begin(), low_lsp.end());
    write_file(path("warn.wav"), canonical_source(frames));

    struct Case {
        const char *name;
        std::string source;
        std::string destination;
        int status;
        uint64_t frames;
        std::vector<std::string> lines;  // the warnings only counted, the rest in order
    };
    const Case cases[] = {
        {"sample", repo_path("samples/en-female-hello.g729a.wav"), path("out.wav"), CONVERT_DONE, 325,
         {MSG_DONE}},
        {"missing source", path("missing.wav"), path("out2.wav"), CONVERT_OPEN, 0, {MSG_OPEN_SOURCE}},
        {"destination is the source", path("warn.wav"), path("warn.wav"), CONVERT_OPEN, 0, {MSG_SAME_FILE}},
        {"warnings before the closing line", path("warn.wav"), path("out3.wav"), CONVERT_DONE, 16, {MSG_DONE}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines;
        MessageSink sink;
        sink.write = collect_line;
        sink.context = &lines;
        uint64_t frames_written = 99;
        EXPECT_EQ(convert_g729a_wav(c.source.c_str(), c.destination.c_str(), sink, &frames_written), c.status)
            << c.name;
        EXPECT_EQ(frames_written, c.frames) << c.name;
        std::vector<std::string> others;
        size_t warnings = 0, first_other = lines.size();
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i] == MSG_LSP_LOW || lines[i] == MSG_LSP_HIGH) {
                warnings++;
                EXPECT_LT(i, first_other) << c.name << ": a warning after the closing line";
            } else {
                others.push_back(lines[i]);
                first_other = std::min(first_other, i);
            }
        }
        EXPECT_EQ(others, c.lines) << c.name;
        if (std::string(c.name).rfind("warnings", 0) == 0) {
            EXPECT_GT(warnings, 0u) << c.name;
        }
    }
}

TEST_F(PcmConvert, NullSinkDiscardsAndNothingIsPrinted)
{
    // Standard output and standard error go to a file during the call.
    std::string captured = path("printed.txt");
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    int done = convert_g729a_wav(repo_path("samples/en-female-hello.g729a.wav").c_str(), path("out.wav").c_str(),
                                 MessageSink{});
    int refused = convert_g729a_wav(path("out.wav").c_str(), path("again.wav").c_str(), MessageSink{});
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);

    EXPECT_EQ(done, CONVERT_DONE);
    EXPECT_EQ(refused, CONVERT_NOT_G729A) << "the command's own output is PCM";
    EXPECT_EQ(read_file(captured), Bytes{});
    EXPECT_EQ(fs::file_size(path("out.wav")), 44u + 160u * 325u);
    EXPECT_FALSE(fs::exists(path("again.wav")));
}

}  // namespace
