// The command never loses a file or claims one it did not write: the
// destination appears whole or not at all, across interruptions, full disks,
// file size limits, links and races; sources of other formats are refused;
// messages stay out of the audio; --help and --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "decoder/regression_inputs.h"

namespace {

using namespace command_test;

const std::string NOT_G729A = "El fichero de entrada no contiene audio G729A";

// Frames that make the decoder repair the LSPs of some frames, so that its
// warnings are among the messages: speech, a run of frames whose first LSP
// falls below its lower limit (first-stage index 32, second-stage 800), speech.
Bytes warning_frames()
{
    const int low_lsp_fields[11] = {32, 800, 80, 1, 0, 0, 0, 0, 0, 0, 0};
    const auto low_lsp = regression::pack_frame(low_lsp_fields);
    Bytes frames = sample_frames();
    for (int i = 0; i < 12; i++)
        frames.insert(frames.end(), low_lsp.begin(), low_lsp.end());
    append(frames, sample_frames());
    return frames;
}

size_t count_lines(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1))
        n += at == 0 || text[at - 1] == '\n';
    return n;
}

// Waits until done() holds, up to 30 seconds; false on time-out.
template <typename Done>
bool wait_for(Done done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uintmax_t size_of_temporary(const std::string &dir)
{
    std::set<std::string> names = temporaries_in(dir);
    std::error_code ignored;
    return names.empty() ? 0 : fs::file_size(dir + "/" + *names.begin(), ignored);
}

class Interruption : public Command {
protected:
    // Runs the command on a stream whose first part it has written into its
    // temporary file while it waits for more; then sends signal_number.
    Result interrupt(const std::string &destination, int signal_number, const std::vector<int> &ignored = {})
    {
        const Bytes source = canonical_source(repeated(sample_frames(), 40), 0, 0);
        const size_t first_part = 100000;  // past the 64 KiB head and one block of frames
        int in[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        test_process::Options options;
        options.stdin_fd = in[0];
        options.ignored_signals = ignored;
        bool waited = false;
        options.while_running = [&](pid_t pid) {
            close(in[0]);
            write_all(in[1], source.data(), first_part);
            waited = wait_for([&] { return size_of_temporary(dir_) > 44 && process_state(pid) == 'S'; });
            kill(pid, signal_number);
            write_all(in[1], source.data() + first_part, source.size() - first_part);
            close(in[1]);
        };
        signal(SIGPIPE, SIG_IGN);
        Result r = test_process::run({command_path(), "/dev/stdin", destination}, options);
        EXPECT_TRUE(waited) << "the command never waited with a partial temporary file";
        return r;
    }

    static void write_all(int fd, const unsigned char *data, size_t len)
    {
        while (len > 0) {
            ssize_t n = write(fd, data, len);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data += n;
            len -= static_cast<size_t>(n);
        }
    }
};

TEST_F(Interruption, SignalMidConversionLeavesTheDestinationAsItWas)
{
    struct Case {
        const char *name;
        int signal_number;
        bool temporary_may_remain;  // nothing can clean up after SIGKILL
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
        {"SIGPIPE", SIGPIPE, false}, {"SIGKILL", SIGKILL, true},
    };
    const Bytes kept = converted(sample_frames());
    for (const Case &c : cases) {
        for (bool existed : {false, true}) {
            std::string what = std::string(c.name) + (existed ? ", existing destination" : "");
            std::string destination = path("out.wav");
            if (existed)
                write_file(destination, kept);
            Result r = interrupt(destination, c.signal_number);
            EXPECT_EQ(r.exit_code, 128 + c.signal_number) << what << ": ended by the signal itself";
            if (existed) {
                EXPECT_EQ(read_file(destination), kept) << what;
            } else {
                EXPECT_FALSE(fs::exists(destination)) << what;
            }
            if (!c.temporary_may_remain) {
                EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{}) << what;
            }
            for (const std::string &name : temporaries_in(dir_))
                fs::remove(path(name));
            fs::remove(destination);
        }
    }
}

// Under nohup, or in a background job, a signal ignored from the start stays
// ignored: the conversion goes on to the end.
TEST_F(Interruption, SignalIgnoredFromTheStartStaysIgnored)
{
    std::string destination = path("out.wav");
    Result r = interrupt(destination, SIGHUP, {SIGHUP});
    expect_outcome(r, 0, DONE);
    Bytes frames = repeated(sample_frames(), 40);
    EXPECT_EQ(read_file(destination), converted(frames));
    EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{});
}

// A small file system of its own that fills up: mounted for the test when it
// runs as root.
class FullDisk : public Command {
protected:
    void TearDown() override
    {
        if (!mount_point_.empty())
            umount2(mount_point_.c_str(), MNT_DETACH);
        Command::TearDown();
    }

    // Mounts a tmpfs of the given size at a new folder and returns the folder.
    std::string mount_small_disk(size_t bytes)
    {
        if (!mount_point_.empty())
            umount2(mount_point_.c_str(), MNT_DETACH);
        mount_point_ = path("disk");
        fs::create_directories(mount_point_);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            mount_point_.clear();
            return "";
        }
        return path("disk");
    }

    std::string mount_point_;
};

constexpr size_t PAGE = 4096;

TEST_F(FullDisk, NoRoomLeavesTheDestinationAsItWas)
{
    if (geteuid() != 0 || mount_small_disk(PAGE).empty())
        GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk cases did not run";

    const Bytes old_output = converted(sample_frames());  // 52,044 bytes: 13 pages
    const size_t old_pages = (old_output.size() + PAGE - 1) / PAGE;
    const Bytes long_frames = repeated(sample_frames(), 21);
    const Bytes long_output = converted(long_frames);  // 1,092,044 bytes: 2,508 past 266 pages
    const size_t long_whole_pages = long_output.size() / PAGE;
    struct Case {
        const char *name;
        Bytes source;
        bool through_a_pipe;  // its length is then unknown and its header corrected at the end
        size_t room_pages;    // beside the old destination, when there is one
    };
    const Case cases[] = {
        {"file, far too large", canonical_source(long_frames), false, 16},
        {"file, only the last page does not fit", canonical_source(long_frames), false, long_whole_pages},
        {"stream of unknown length, far too large", canonical_source(long_frames, 0, 0), true, 16},
        // The last bytes wait in the output buffer until the header is
        // corrected: their failure must not hide in the seek.
        {"stream of unknown length, only the last page does not fit", canonical_source(long_frames, 0, 0), true,
         long_whole_pages},
    };
    for (const Case &c : cases) {
        for (bool existed : {false, true}) {
            std::string what = std::string(c.name) + (existed ? ", existing destination" : "");
            std::string disk = mount_small_disk(PAGE * (c.room_pages + (existed ? old_pages : 0)));
            ASSERT_FALSE(disk.empty()) << what;
            std::string destination = disk + "/out.wav";
            if (existed)
                write_file(destination, old_output);
            std::string source = put_file("in.wav", c.source);
            Result r = c.through_a_pipe
                           ? test_process::run_with_input({command_path(), "/dev/stdin", destination}, c.source)
                           : convert(source, destination);
            expect_outcome(r, 4, WRITE, what);
            if (existed) {
                EXPECT_EQ(read_file(destination), old_output) << what;
            } else {
                EXPECT_FALSE(fs::exists(destination)) << what;
            }
            EXPECT_EQ(temporaries_in(disk), std::set<std::string>{}) << what;
        }
    }
    // The same conversion fits once there is room for it.
    std::string disk = mount_small_disk(PAGE * (long_whole_pages + 1));
    Result r = test_process::run_with_input({command_path(), "/dev/stdin", disk + "/out.wav"},
                                            canonical_source(long_frames, 0, 0));
    expect_outcome(r, 0, DONE);
    EXPECT_EQ(read_file(disk + "/out.wav"), long_output);
}

TEST_F(Command, SymbolicLinkDestinationReplacesTheFileItPointsTo)
{
    const Bytes old_content = {'o', 'l', 'd'};
    const Bytes expected = converted(sample_frames());
    fs::create_directory(path("elsewhere"));
    struct Case {
        const char *name;
        std::string link;
        std::string link_target;  // as stored in the link
        std::string file;         // the file the link finally names
        bool file_existed;
    };
    const Case cases[] = {
        {"link beside its file", path("link.wav"), "file.wav", path("file.wav"), true},
        {"relative link into another folder", path("link.wav"), "elsewhere/file.wav", path("elsewhere/file.wav"),
         true},
        {"absolute link", path("link.wav"), path("elsewhere/file.wav"), path("elsewhere/file.wav"), true},
        {"dangling link", path("link.wav"), "elsewhere/new.wav", path("elsewhere/new.wav"), false},
    };
    for (const Case &c : cases) {
        if (c.file_existed)
            write_file(c.file, old_content);
        fs::create_symlink(c.link_target, c.link);
        expect_outcome(convert(repo_path(SAMPLE), c.link), 0, DONE, c.name);
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
        EXPECT_EQ(fs::read_symlink(c.link).string(), c.link_target) << c.name;
        EXPECT_EQ(read_file(c.file), expected) << c.name;

        // A failed write leaves the link and the file it names as they were.
        Bytes before = read_file(c.file);
        test_process::Options options;
        options.file_size_limit = 4096;
        expect_outcome(run({repo_path(SAMPLE), c.link}, options), 4, WRITE, c.name);
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
        EXPECT_EQ(read_file(c.file), before) << c.name;
        EXPECT_EQ(temporaries_in(dir_), std::set<std::string>{}) << c.name;
        EXPECT_EQ(temporaries_in(path("elsewhere")), std::set<std::string>{}) << c.name;
        fs::remove(c.link);
        fs::remove(c.file);
    }
    // A chain of links is followed to its end.
    write_file(path("end.wav"), old_content);
    fs::create_symlink("end.wav", path("middle.wav"));
    fs::create_symlink("middle.wav", path("start.wav"));
    expect_outcome(convert(repo_path(SAMPLE), path("start.wav")), 0, DONE, "chain");
    EXPECT_TRUE(fs::is_symlink(path("start.wav")) && fs::is_symlink(path("middle.wav")));
    EXPECT_EQ(read_file(path("end.wav")), expected);
}

TEST_F(Command, ReplacedDestinationKeepsModeAndOwnerButNotItsOtherHardLinks)
{
    const Bytes old_content = {'o', 'l', 'd'};
    const Bytes expected = converted(sample_frames());
    std::string destination = path("out.wav");
    write_file(destination, old_content);
    fs::create_hard_link(destination, path("other-name.wav"));
    ASSERT_EQ(chmod(destination.c_str(), 0640), 0);
    const bool as_root = geteuid() == 0;
    const uid_t owner = as_root ? 65534 : geteuid();  // nobody, where root may give it away
    const gid_t group = as_root ? 65534 : getegid();
    if (as_root) {
        ASSERT_EQ(chown(destination.c_str(), owner, group), 0);
    }

    expect_outcome(convert(repo_path(SAMPLE), destination), 0, DONE);
    EXPECT_EQ(read_file(destination), expected);
    EXPECT_EQ(read_file(path("other-name.wav")), old_content) << "another hard link keeps the old content";
    struct stat st;
    ASSERT_EQ(stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_nlink, 1u);

    // A new destination gets 0666 less the umask.
    mode_t umask_now = umask(027);
    expect_outcome(convert(repo_path(SAMPLE), path("new.wav")), 0, DONE);
    umask(umask_now);
    ASSERT_EQ(stat(path("new.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Command, ConversionsRacingToOneDestinationLeaveOneWholeResult)
{
    const Bytes hello = converted(sample_frames());
    const Bytes numbers = read_file(repo_path("samples/es-male-numbers.g729a.wav"));
    const Bytes numbers_output = converted(Bytes(numbers.begin() + 44, numbers.end()));
    std::string destination = path("out.wav");
    for (int round = 0; round < 8; round++) {
        Result a, b;
        std::thread first([&] { a = test_process::run({command_path(), repo_path(SAMPLE), destination}); });
        std::thread second([&] {
            b = test_process::run({command_path(), repo_path("samples/es-male-numbers.g729a.wav"), destination});
        });
        first.join();
        second.join();
        expect_outcome(a, 0, DONE, "first, round " + std::to_string(round));
        expect_outcome(b, 0, DONE, "second, round " + std::to_string(round));
        Bytes out = read_file(destination);
        EXPECT_TRUE(out == hello || out == numbers_output) << "round " << round << ": " << out.size() << " bytes";
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.wav"}) << "round " << round;
    }
}

// A WAVE source with the given format chunk payload and the sample's frames.
Bytes with_format(const Bytes &fmt_payload)
{
    return concat({riff_head(0), chunk("fmt ", fmt_payload), chunk("data", sample_frames())});
}

Bytes fmt_fields(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t align, uint16_t bits)
{
    Bytes out;
    put_le16(out, tag);
    put_le16(out, channels);
    put_le32(out, rate);
    put_le32(out, byte_rate);
    put_le16(out, align);
    put_le16(out, bits);
    return out;
}

TEST_F(Command, SourcesOfOtherFormatsAreRefusedBeforeTheDestinationIsTouched)
{
    Bytes extensible = fmt_fields(0xFFFE, 2, 48000, 288000, 6, 24);
    put_le16(extensible, 22);
    put_le16(extensible, 24);
    put_le32(extensible, 3);
    append(extensible, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                        0x71});
    std::string own_output = path("hello.wav");
    expect_outcome(convert(repo_path(SAMPLE), own_output), 0, DONE);
    struct Case {
        const char *name;
        std::string source;
    };
    const Case cases[] = {
        {"the command's own output", own_output},
        {"\u00b5-law", put_file("mulaw.wav", with_format(fmt_fields(7, 1, 8000, 8000, 1, 8)))},
        {"32-bit float", put_file("float.wav", with_format(fmt_fields(3, 1, 8000, 32000, 4, 32)))},
        {"extensible 24-bit PCM", put_file("extensible.wav", with_format(extensible))},
        {"MPEG layer 3", put_file("mp3.wav", with_format(fmt_fields(0x55, 1, 8000, 1000, 1, 0)))},
    };
    const Bytes kept = {'k', 'e', 'p', 't'};
    for (const Case &c : cases) {
        std::string destination = path("out.wav");
        expect_outcome(convert(c.source, destination), 3, NOT_G729A, c.name);
        EXPECT_FALSE(fs::exists(destination)) << c.name;
        write_file(destination, kept);
        expect_outcome(convert(c.source, destination), 3, NOT_G729A, c.name);
        EXPECT_EQ(read_file(destination), kept) << c.name;
        fs::remove(destination);
    }
    // Swapped arguments: the coded original is left alone.
    std::string original = put_file("speech.g729a.wav", sample_bytes());
    expect_outcome(convert(own_output, original), 3, NOT_G729A, "swapped arguments");
    EXPECT_EQ(read_file(original), sample_bytes());
}

TEST_F(Command, G729SourcesWithOddOrNoFormatChunksStillDecode)
{
    const Bytes frames = sample_frames();
    const Bytes expected = converted(frames);
    struct Case {
        const char *name;
        Bytes source;
    };
    const Case cases[] = {
        {"vendor tag", with_format(fmt_fields(0xA100, 1, 8000, 1000, 10, 0))},
        {"another G.729 tag", with_format(fmt_fields(0x0133, 1, 8000, 1000, 10, 1))},
        {"PCM tag with fields that do not fit it", with_format(fmt_fields(1, 1, 8000, 1000, 10, 16))},
        {"no format chunk", concat({riff_head(0), chunk("data", frames)})},
    };
    for (const Case &c : cases) {
        std::string destination = path("out.wav");
        expect_outcome(convert(put_file("in.wav", c.source), destination), 0, DONE, c.name);
        EXPECT_EQ(read_file(destination), expected) << c.name;
    }
}

TEST_F(Command, StandardOutputAsDestinationGetsOnlyTheAudio)
{
    const Bytes frames = warning_frames();
    const std::string source = put_file("in.wav", canonical_source(frames));
    Result reference = convert(source, path("reference.wav"));
    ASSERT_EQ(reference.exit_code, 0);
    const Bytes expected = read_file(path("reference.wav"));
    const size_t warnings = count_lines(reference.output, "warning LSP Low ") +
                            count_lines(reference.output, "warning LSP High ");
    ASSERT_GT(warnings, 0u) << "the stream should make the decoder repair some LSPs";

    // /dev/stdout redirected to a file, and through a pipe.
    std::string redirected = path("redirected.wav");
    int fd = open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    test_process::Options to_file;
    to_file.stdout_fd = fd;
    Result into_file = run({source, "/dev/stdout"}, to_file);
    close(fd);
    Result into_pipe = run({source, "/dev/stdout"});

    for (const Result *r : {&into_file, &into_pipe}) {
        const char *what = r == &into_file ? "redirected to a file" : "through a pipe";
        EXPECT_EQ(r->exit_code, 0) << what;
        EXPECT_EQ(r->errors, reference.output) << what << ": every message, on standard error";
    }
    EXPECT_EQ(read_file(redirected), expected);
    EXPECT_TRUE(into_pipe.output == std::string(expected.begin(), expected.end())) << "pipe bytes differ";
}

TEST_F(Command, ClosedStandardDescriptorsNeverReceiveTheOutput)
{
    const Bytes frames = warning_frames();
    const std::string source = put_file("in.wav", canonical_source(frames));
    const Bytes expected = converted(frames);
    const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int> &fds : closed) {
        std::string what = "closed:";
        for (int fd : fds)
            what += " " + std::to_string(fd);
        std::string destination = path("out.wav");
        test_process::Options options;
        options.closed_fds = fds;
        Result r = run({source, destination}, options);
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(read_file(destination), expected) << what;
        fs::remove(destination);
    }
}

TEST_F(Command, HelpAndVersion)
{
    const std::string help = "Uso: g729a2pcm ORIGEN DESTINO\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string starts;  // the output after the banner begins so
    };
    const Case cases[] = {
        {{"--help"}, 0, help},
        {{"--version"}, 0, "g729a2pcm " G729A_VERSION "\n"},
        {{"-h"}, 1, ARGUMENTS + "\n"},
        {{"--help", "--version", "x"}, 1, ARGUMENTS + "\n"},
        {{"--version", path("out.wav")}, 2, OPEN_SOURCE + "\n"},  // two paths: a conversion
    };
    for (const Case &c : cases) {
        std::string what = c.args[0] + " (" + std::to_string(c.args.size()) + " arguments)";
        Result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << what;
        EXPECT_EQ(r.output.substr(0, BANNER.size() + c.starts.size()), BANNER + c.starts) << what;
        EXPECT_EQ(r.errors, "") << what;
    }
    // One line per exit code after the usage line.
    Result r = run({"--help"});
    std::string codes = r.output.substr(BANNER.size() + help.size());
    std::istringstream lines(codes);
    std::string line;
    for (int code = 0; code <= 4; code++) {
        ASSERT_TRUE(std::getline(lines, line)) << "no line for exit code " << code;
        EXPECT_EQ(line.substr(0, 4), "  " + std::to_string(code) + " ") << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "more lines: " << line;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace
