// Runs a program as a child process with its arguments passed as they are
// (no shell), and collects its standard output, standard error and exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_emulator.h"

namespace test_process {

// The ELF machine field of a program file, or -1 when it is not an ELF file
// (a script, say) or cannot be read.
inline int elf_machine(const char *path)
{
    unsigned char header[20];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, header, sizeof header);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "\177ELF", 4) != 0)
        return -1;
    return header[5] == 2 ? header[18] << 8 | header[19] : header[18] | header[19] << 8;
}

// args, started through the emulator when this is a cross build and args[0]
// is a program for the target (as this test program is): the machine runs
// those only through it. Programs of the machine itself (sh, sox, qemu) run
// as they are.
inline std::vector<std::string> through_emulator(const std::vector<std::string> &args)
{
    if (TEST_EMULATOR[0] == nullptr || args.empty())
        return args;
    static const int own_machine = elf_machine("/proc/self/exe");
    if (own_machine < 0 || elf_machine(args[0].c_str()) != own_machine)
        return args;
    std::vector<std::string> emulated;
    for (const char *const *a = TEST_EMULATOR; *a; a++)
        emulated.push_back(*a);
    emulated.insert(emulated.end(), args.begin(), args.end());
    return emulated;
}

struct Result {
    int exit_code;       // 128 + the signal number when a signal ended it
    std::string output;  // everything written to standard output
    std::string errors;  // everything written to standard error
    long max_rss_kib = 0;  // the child's peak resident memory
};

struct Options {
    int stdin_fd = -1;                       // the child's standard input; /dev/null when -1
    int stdout_fd = -1;                      // the child's standard output; collected when -1
    std::vector<int> closed_fds;             // standard descriptors the child starts without
    std::vector<int> ignored_signals;        // ignored from the child's start, as nohup does
    rlim_t file_size_limit = RLIM_INFINITY;  // writes beyond it raise SIGXFSZ (default action)
    rlim_t open_files_limit = RLIM_INFINITY; // RLIMIT_NOFILE of the child, soft and hard
    // Runs on a thread of its own while the child runs and its output is
    // collected; it is given the child's process id.
    std::function<void(pid_t)> while_running;
};

// Reads both pipes to their ends, whichever the child writes first.
inline void collect(int out_fd, int err_fd, Result *result)
{
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *into[2] = {&result->output, &result->errors};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

inline Result run(const std::vector<std::string> &program_args, const Options &options = {})
{
    const std::vector<std::string> args = through_emulator(program_args);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {-1, "pipe failed", ""};
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return {-1, "pipe failed", ""};
    }
    int input = options.stdin_fd;
    int null_fd = -1;
    if (input < 0)
        input = null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = options.stdout_fd >= 0 ? options.stdout_fd : out[1];

    pid_t pid = fork();
    if (pid == 0) {
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : options.closed_fds)
            close(fd);
        if (options.file_size_limit != RLIM_INFINITY) {
            struct rlimit limit = {options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.open_files_limit != RLIM_INFINITY) {
            struct rlimit limit = {options.open_files_limit, options.open_files_limit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        for (int s : options.ignored_signals)
            signal(s, SIG_IGN);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (null_fd >= 0)
        close(null_fd);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return {-1, "fork failed", ""};
    }

    std::thread helper;
    if (options.while_running)
        helper = std::thread(options.while_running, pid);
    Result result{-1, {}, {}};
    collect(out[0], err[0], &result);
    close(out[0]);
    close(err[0]);
    if (helper.joinable())
        helper.join();

    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

// Writes all of bytes to fd and closes it; a reader that went away early
// only ends the writing.
inline void write_all_and_close(int fd, const std::vector<unsigned char> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Runs the program with bytes fed to its standard input through a pipe.
inline Result run_with_input(const std::vector<std::string> &args, const std::vector<unsigned char> &bytes,
                             Options options = {})
{
    signal(SIGPIPE, SIG_IGN);  // in this process only; the child restores it
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return {-1, "pipe failed", ""};
    options.stdin_fd = in[0];
    options.while_running = [&in, &bytes](pid_t) {
        close(in[0]);  // the child holds its own copy; a reader that exits ends the pipe
        write_all_and_close(in[1], bytes);
    };
    return run(args, options);
}

// The lines of a text such as a child's output, without their ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace test_process
