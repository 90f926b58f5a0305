// OutputFile in-process: where it writes, what the destination holds before
// and after commit or discard, the temporary names, many outputs on many
// threads, and the clean-up when a signal ends a process that has some open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "io/output_file.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

const char TAG[] = "outtest";

class OutputFileTest : public test_support::TempFolderTest {};

void write_text(OutputFile &out, const std::string &text)
{
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), out.stream()), text.size());
}

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

TEST_F(OutputFileTest, RegularDestinationAppearsOnlyOnCommit)
{
    for (bool existed : {false, true}) {
        const std::string what = existed ? "existing destination" : "new destination";
        const std::string destination = path("out.wav");
        if (existed)
            write_file(destination, bytes_of("old"));
        OutputFile out;
        ASSERT_EQ(out.open(destination, nullptr, TAG), OutputFile::OK) << what;
        EXPECT_FALSE(out.direct()) << what;
        EXPECT_TRUE(out.seekable()) << what;
        write_text(out, "new content");
        ASSERT_EQ(fflush(out.stream()), 0);
        EXPECT_EQ(fs::exists(destination), existed) << what << ": untouched before the commit";
        if (existed) {
            EXPECT_EQ(read_file(destination), bytes_of("old")) << what;
        }
        EXPECT_EQ(read_file(out.temporary_path()), bytes_of("new content")) << what;
        EXPECT_EQ(out.commit(), OutputFile::OK) << what;
        EXPECT_EQ(read_file(destination), bytes_of("new content")) << what;
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.wav"}) << what;
        fs::remove(destination);
    }
}

TEST_F(OutputFileTest, DiscardAndDestructionLeaveTheDestinationAsItWas)
{
    const std::string destination = path("out.wav");
    for (bool by_destructor : {false, true}) {
        for (bool existed : {false, true}) {
            if (existed)
                write_file(destination, bytes_of("old"));
            {
                OutputFile out;
                ASSERT_EQ(out.open(destination, nullptr, TAG), OutputFile::OK);
                write_text(out, "partial");
                if (!by_destructor)
                    out.discard();
            }
            EXPECT_EQ(names_in(dir_), existed ? std::set<std::string>{"out.wav"} : std::set<std::string>{});
            if (existed) {
                EXPECT_EQ(read_file(destination), bytes_of("old"));
            }
            fs::remove(destination);
        }
    }
}

TEST_F(OutputFileTest, TemporaryNameBesideTheFileTheDestinationResolvesTo)
{
    fs::create_directory(path("real"));
    fs::create_symlink("real/file.wav", path("link.wav"));
    const std::string long_name = std::string(250, 'n') + ".wav";
    struct Case {
        const char *name;
        std::string destination;
        std::string folder;  // where the temporary file lies
        std::string shown;   // the destination's name as the temporary name holds it
    };
    const std::string tail = "." + std::string(TAG) + "-" + std::to_string(getpid()) + "-";
    const size_t room = NAME_MAX - 1 - tail.size() - 6;  // for the destination's name
    const Case cases[] = {
        {"plain name", path("out.wav"), dir_, "out.wav"},
        {"link to another folder", path("link.wav"), path("real"), "file.wav"},
        {"name too long to keep whole", path(long_name), dir_, long_name.substr(0, room)},
    };
    for (const Case &c : cases) {
        OutputFile out;
        ASSERT_EQ(out.open(c.destination, nullptr, TAG), OutputFile::OK) << c.name;
        const std::string temporary = out.temporary_path();
        const std::string folder = fs::path(temporary).parent_path().string();
        const std::string name = fs::path(temporary).filename().string();
        EXPECT_EQ(fs::canonical(folder), fs::canonical(c.folder)) << c.name;
        // ".<name>.outtest-<pid>-" and six letters or digits.
        const std::string prefix = "." + c.shown + tail;
        ASSERT_EQ(name.size(), prefix.size() + 6) << c.name << ": " << name;
        EXPECT_EQ(name.substr(0, prefix.size()), prefix) << c.name;
        EXPECT_LE(name.size(), size_t{NAME_MAX}) << c.name;
        for (char letter : name.substr(prefix.size()))
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(letter))) << c.name << ": " << name;
        struct stat st;
        ASSERT_EQ(stat(temporary.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        out.discard();
        EXPECT_FALSE(fs::exists(temporary)) << c.name;
    }
}

TEST_F(OutputFileTest, PipesAndDevicesAreWrittenDirectly)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    struct Case {
        const char *name;
        std::string destination;
        bool seekable;
    };
    const Case cases[] = {
        {"/dev/null", "/dev/null", true},
        {"a pipe", "/proc/self/fd/" + std::to_string(pipe_fds[1]), false},
    };
    for (const Case &c : cases) {
        OutputFile out;
        ASSERT_EQ(out.open(c.destination, nullptr, TAG), OutputFile::OK) << c.name;
        EXPECT_TRUE(out.direct()) << c.name;
        EXPECT_EQ(out.seekable(), c.seekable) << c.name;
        EXPECT_EQ(out.temporary_path(), "") << c.name;
        write_text(out, "direct");
        EXPECT_EQ(out.commit(), OutputFile::OK) << c.name;
    }
    char got[7] = {};
    EXPECT_EQ(read(pipe_fds[0], got, 6), 6);
    EXPECT_STREQ(got, "direct");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{});
}

TEST_F(OutputFileTest, RefusalsCreateNothing)
{
    const std::string source = path("in.wav");
    write_file(source, bytes_of("source"));
    fs::create_symlink("in.wav", path("to-source.wav"));
    fs::create_directory(path("folder"));
    struct stat source_stat;
    ASSERT_EQ(stat(source.c_str(), &source_stat), 0);
    struct Case {
        const char *name;
        std::string destination;
        OutputFile::Status expected;
        int error_number;  // held in failure(), with the step and the path
    };
    const Case cases[] = {
        {"the source", source, OutputFile::SAME_AS_SOURCE, 0},
        {"a link to the source", path("to-source.wav"), OutputFile::SAME_AS_SOURCE, 0},
        {"a folder", path("folder"), OutputFile::CANNOT_OPEN, EISDIR},
        {"in a missing folder", path("missing/out.wav"), OutputFile::CANNOT_OPEN, ENOENT},
        {"a path ending in a slash", path("new/"), OutputFile::CANNOT_OPEN, ENOENT},
    };
    for (const Case &c : cases) {
        OutputFile out;
        errno = 0;
        EXPECT_EQ(out.open(c.destination, &source_stat, TAG), c.expected) << c.name;
        EXPECT_EQ(out.stream(), nullptr) << c.name;
        EXPECT_EQ(out.failure().step, Step::OPEN) << c.name;
        EXPECT_EQ(out.failure().error_number, c.error_number) << c.name;
        EXPECT_EQ(out.failure().path, c.destination) << c.name;
        EXPECT_FALSE(out.failure().reason.empty()) << c.name;
    }
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.wav", "to-source.wav", "folder"}));
    EXPECT_TRUE(fs::is_empty(path("folder")));
    EXPECT_EQ(read_file(source), bytes_of("source"));
}

// Sixteen threads each open, write and commit or discard outputs, far more
// of them over the run than the clean-up table holds at once.
TEST_F(OutputFileTest, ManyThreadsManyOutputs)
{
    constexpr int THREADS = 16;
    constexpr int OUTPUTS_PER_THREAD = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < OUTPUTS_PER_THREAD; i++) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i % 10) + ".out";
                OutputFile out;
                if (out.open(path(name), nullptr, TAG) != OutputFile::OK) {
                    failures++;
                    continue;
                }
                std::string content = name + " round " + std::to_string(i);
                fwrite(content.data(), 1, content.size(), out.stream());
                if (i % 3 == 2)
                    out.discard();
                else if (out.commit() != OutputFile::OK)
                    failures++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Each name holds the last round of its own that was committed.
    for (int t = 0; t < THREADS; t++) {
        for (int slot = 0; slot < 10; slot++) {
            int last = -1;
            for (int i = slot; i < OUTPUTS_PER_THREAD; i += 10)
                if (i % 3 != 2)
                    last = i;
            std::string name = "t" + std::to_string(t) + "-" + std::to_string(slot) + ".out";
            EXPECT_EQ(read_file(path(name)), bytes_of(name + " round " + std::to_string(last))) << name;
        }
    }
    EXPECT_EQ(names_in(dir_).size(), size_t{THREADS * 10}) << "no temporary file is left";
}

// A child process with outputs open on many threads is ended by a signal:
// every temporary file goes, every committed output stays whole.
TEST_F(OutputFileTest, SignalRemovesTheTemporaryFilesOfEveryThread)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            install_interrupt_cleanup();
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; t++) {
                threads.emplace_back([this, t] {
                    for (int i = 0;; i++) {
                        std::string name = "child-" + std::to_string(t) + "-" + std::to_string(i % 4) + ".out";
                        OutputFile out;
                        if (out.open(path(name), nullptr, TAG) != OutputFile::OK)
                            _exit(3);
                        std::string content(1000 + t, static_cast<char>('a' + t));
                        fwrite(content.data(), 1, content.size(), out.stream());
                        if (i % 2 == 0) {
                            out.commit();
                        } else {
                            fflush(out.stream());
                            usleep(200);
                        }
                    }
                });
            }
            for (std::thread &t : threads)
                t.join();
            _exit(0);
        }
        // Let the threads run until temporary and committed files both exist.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool busy = false;
        while (!busy && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::set<std::string> now = names_in(dir_);
            bool temporary = false, committed = false;
            for (const std::string &n : now)
                (n[0] == '.' ? temporary : committed) = true;
            busy = temporary && committed;
        }
        EXPECT_TRUE(busy);
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        for (const std::string &n : names_in(dir_)) {
            EXPECT_NE(n[0], '.') << signal_number << ": temporary file left: " << n;
            Bytes content = read_file(path(n));
            int t = n[6] - '0';
            EXPECT_EQ(content, Bytes(1000 + t, static_cast<unsigned char>('a' + t))) << n;
        }
        for (const std::string &n : names_in(dir_))
            fs::remove(path(n));
    }
}

}  // namespace
