// The coded source: which inputs it takes as WAV and which as raw frames,
// the frames it serves from each layout, the bytes it leaves over, and its
// failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "le_bytes.h"
#include "temp_folder.h"
#include "io/coded_source.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using test_support::coded_fmt;
using test_support::concat;
using test_support::fmt_chunk;
using test_support::riff;

Bytes chunk(const char *id, const Bytes &payload) { return test_support::padded_chunk(id, payload); }

// count distinct frames: frame i is ten bytes of value i + 1.
Bytes frames(size_t count)
{
    Bytes out;
    for (size_t i = 0; i < count; i++)
        out.insert(out.end(), 10, static_cast<unsigned char>(i + 1));
    return out;
}

// Everything the source serves, read `per_read` frames at a time.
Bytes read_all(CodedSource &source, size_t per_read)
{
    Bytes out, block(per_read * 10);
    for (;;) {
        size_t n = source.read(block.data(), per_read);
        out.insert(out.end(), block.begin(), block.begin() + n * 10);
        if (n < per_read)
            return out;
    }
}

class CodedSourceTest : public test_support::TempFolderTest {
protected:
    std::string file(const Bytes &bytes) { return put_file("in" + std::to_string(count_++), bytes); }

    int count_ = 0;
};

TEST_F(CodedSourceTest, ServesTheFramesOfEachLayout)
{
    const Bytes f = frames(7);
    const Bytes list = chunk("LIST", Bytes(9, 'x'));
    const Bytes as_wav = riff({coded_fmt(), chunk("data", f)});
    const Bytes no_data = concat({riff({coded_fmt()}), Bytes(20, 0), f});
    // The magic numbers of a big-endian pcap file and of a pcapng section
    // header block, followed by whole frames' worth of bytes.
    const Bytes pcap_bytes = concat({{0xa1, 0xb2, 0xc3, 0xd4}, Bytes(16, 0), f});
    const Bytes pcapng_bytes = concat({{0x0a, 0x0d, 0x0d, 0x0a}, Bytes(6, 0), f});
    struct Case {
        const char *name;
        Bytes bytes;
        bool force_raw;
        InputKind kind;
        Bytes served;
        uint64_t trailing;
    };
    const Case cases[] = {
        {"raw frames", f, false, InputKind::RAW_FRAMES, f, 0},
        {"raw frames and 3 bytes more", concat({f, Bytes(3, 0xee)}), false, InputKind::RAW_FRAMES, f, 3},
        {"fewer bytes than a frame", Bytes(4, 0xee), false, InputKind::RAW_FRAMES, {}, 4},
        {"empty", {}, false, InputKind::RAW_FRAMES, {}, 0},
        {"lower-case riff is raw", concat({{'r', 'i', 'f', 'f'}, Bytes(6, 0), f}), false, InputKind::RAW_FRAMES,
         concat({{'r', 'i', 'f', 'f'}, Bytes(6, 0), f}), 0},
        {"canonical WAV", riff({coded_fmt(), chunk("data", f)}), false, InputKind::RIFF_WAV, f, 0},
        {"WAV with a list after the data", riff({coded_fmt(), chunk("data", f), list}), false,
         InputKind::RIFF_WAV, f, 0},
        {"WAV whose data ends in a partial frame", riff({coded_fmt(), chunk("data", concat({f, Bytes(5, 1)}))}),
         false, InputKind::RIFF_WAV, f, 5},
        {"WAV without a format chunk", riff({chunk("data", f)}), false, InputKind::RIFF_WAV, f, 0},
        {"WAV with a list before the data", riff({coded_fmt(), list, chunk("data", f)}), false, InputKind::RIFF_WAV,
         f, 0},
        // Its frames run from offset 44: the walk reads the whole head.
        {"WAV without a data chunk", no_data, false, InputKind::RIFF_WAV,
         Bytes(no_data.begin() + 44, no_data.begin() + 44 + static_cast<long>((no_data.size() - 44) / 10 * 10)),
         (no_data.size() - 44) % 10},
        {"WAV taken as raw frames", as_wav, true, InputKind::RAW_FRAMES,
         Bytes(as_wav.begin(), as_wav.begin() + as_wav.size() / 10 * 10), as_wav.size() % 10},
        // Captures are told apart, and served as the raw frames they were
        // taken for before, for the commands that do not read them.
        {"pcap capture", pcap_bytes, false, InputKind::CAPTURE, pcap_bytes, 0},
        {"pcapng capture", pcapng_bytes, false, InputKind::CAPTURE, pcapng_bytes, 0},
        {"pcap taken as raw frames", pcap_bytes, true, InputKind::RAW_FRAMES, pcap_bytes, 0},
    };
    // Stopping the read-ahead at the data chunk finds the same frames.
    for (const Case &c : cases)
        for (bool stop_at_data : {false, true})
        for (size_t per_read : {1, 3, 1024}) {
            CodedSource source;
            if (stop_at_data)
                source.stop_reading_ahead_at_data();
            ASSERT_EQ(source.open(file(c.bytes), c.force_raw), CodedSource::OK) << c.name;
            EXPECT_EQ(source.kind(), c.kind) << c.name;
            EXPECT_TRUE(source.frames_known()) << c.name;
            EXPECT_EQ(source.known_frames(), c.served.size() / 10) << c.name;
            EXPECT_EQ(read_all(source, per_read), c.served) << c.name << ", " << per_read << " per read";
            EXPECT_EQ(source.trailing_bytes(), c.trailing) << c.name << ", " << per_read << " per read";
            EXPECT_FALSE(source.read_failed()) << c.name;
        }
}

// Standard input as a pipe: the same frames as from a file, with the
// length unknown until the end.
TEST_F(CodedSourceTest, StandardInputPipeServesTheSameFrames)
{
    const Bytes f = frames(50);
    struct Case {
        const char *name;
        Bytes bytes;
        Bytes served;
        uint64_t trailing;
    };
    const Case cases[] = {
        {"raw", concat({f, Bytes(7, 9)}), f, 7},
        {"WAV", riff({coded_fmt(), chunk("data", f)}), f, 0},
        // A data size of 0: the frames run to the end of the stream.
        {"WAV with data size 0", concat({riff({coded_fmt()}), {'d', 'a', 't', 'a', 0, 0, 0, 0}, f}), f, 0},
    };
    const int saved_stdin = dup(STDIN_FILENO);
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        close(fds[0]);
        std::thread writer([&] {
            (void)!write(fds[1], c.bytes.data(), c.bytes.size());
            close(fds[1]);
        });
        CodedSource source;
        ASSERT_EQ(source.open_standard_input(false), CodedSource::OK) << c.name;
        EXPECT_EQ(read_all(source, 16), c.served) << c.name;
        EXPECT_EQ(source.trailing_bytes(), c.trailing) << c.name;
        writer.join();
    }
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
}

// A path is taken as it is: "-" names a file, whatever standard input holds
// (g729a2pcm has always opened it so; only g729a-decode maps "-" to standard
// input).
TEST_F(CodedSourceTest, DashIsAFileName)
{
    const Bytes f = frames(2);
    char *old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    CodedSource absent;
    EXPECT_EQ(absent.open("-", false), CodedSource::CANNOT_OPEN);
    test_support::write_file(dir_ + "/-", concat({f, Bytes(3, 1)}));
    CodedSource present;
    ASSERT_EQ(present.open("-", false), CodedSource::OK);
    EXPECT_EQ(read_all(present, 16), f);
    EXPECT_EQ(chdir(old), 0);
    free(old);
}

TEST_F(CodedSourceTest, FailuresSayWhy)
{
    fs::create_directory(dir_ + "/folder");
    struct Case {
        const char *name;
        std::string path;
        CodedSource::Status status;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", dir_ + "/missing", CodedSource::CANNOT_OPEN, "No such file or directory"},
        {"folder", dir_ + "/folder", CodedSource::CANNOT_OPEN, "Is a directory"},
        {"PCM WAV", file(riff({fmt_chunk(1, 1, 8000, 16), chunk("data", frames(3))})), CodedSource::NOT_G729,
         "the format chunk declares 16-bit PCM"},
        // Reading address 0 of the process's own memory fails.
        {"unreadable", "/proc/self/mem", CodedSource::READ_FAILED, "Input/output error"},
    };
    for (const Case &c : cases) {
        CodedSource source;
        EXPECT_EQ(source.open(c.path, false), c.status) << c.name;
        EXPECT_EQ(source.reason(), c.reason) << c.name;
    }
}

// Only what plainly declares another format is refused; the rest decodes.
TEST_F(CodedSourceTest, OnlyPlainlyDeclaredOtherFormatsAreRefused)
{
    const Bytes f = frames(3);
    struct Case {
        const char *name;
        Bytes fmt;
        bool refused;
    };
    const Case cases[] = {
        {"16-bit PCM", fmt_chunk(1, 1, 8000, 16), true},
        {"8-bit µ-law", fmt_chunk(7, 1, 8000, 8), true},
        {"32-bit float stereo", fmt_chunk(3, 2, 44100, 32), true},
        {"G.729 tag", coded_fmt(), false},
        {"vendor tag", fmt_chunk(0x4243, 1, 8000, 0), false},
        {"PCM whose byte rate disagrees", [] {
             Bytes b = fmt_chunk(1, 1, 8000, 16);
             b[16] = 0x11;  // byte rate
             return b;
         }(), false},
    };
    for (const Case &c : cases) {
        CodedSource source;
        const CodedSource::Status status = source.open(file(riff({c.fmt, chunk("data", f)})), false);
        EXPECT_EQ(status, c.refused ? CodedSource::NOT_G729 : CodedSource::OK) << c.name;
        if (!c.refused) {
            EXPECT_EQ(read_all(source, 8), f) << c.name;
        }
    }
}

}  // namespace
