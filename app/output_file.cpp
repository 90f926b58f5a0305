// A stand-in for the atomic output file until the g729a2pcm safety work
// lands: temporary file, fsync, rename, and removal on interruption.
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The temporary files open now, for the signal handler: each slot holds a
// path that the handler may unlink. Paths are kept in fixed buffers so that
// the handler reads no memory that may be freed under it.
constexpr int CLEANUP_SLOTS = 1024;
std::atomic<bool> slot_used[CLEANUP_SLOTS];
char slot_path[CLEANUP_SLOTS][PATH_MAX];
std::atomic<bool> slot_ready[CLEANUP_SLOTS];
// Set once a signal is ending the process: no temporary file may be made
// after the handler has removed the others.
std::atomic<bool> ending{false};
// Threads between deciding to make a temporary file and registering it.
std::atomic<int> creating{0};

int claim_slot(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < CLEANUP_SLOTS; i++) {
        bool expected = false;
        if (slot_used[i].compare_exchange_strong(expected, true)) {
            std::memcpy(slot_path[i], path.c_str(), path.size() + 1);
            slot_ready[i].store(true);
            return i;
        }
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot < 0)
        return;
    slot_ready[slot].store(false);
    slot_used[slot].store(false);
}

void remove_temporaries_and_reraise(int signal_number)
{
    ending.store(true);
    // A thread that saw `ending` unset finishes making and registering its
    // file (with signals blocked, quickly) before the files are removed.
    while (creating.load() != 0) {
    }
    for (int i = 0; i < CLEANUP_SLOTS; i++)
        if (slot_ready[i].exchange(false))
            unlink(slot_path[i]);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat &a, const struct stat *b)
{
    return b != nullptr && a.st_dev == b->st_dev && a.st_ino == b->st_ino;
}

// fsyncs the folder that holds path, so that a rename into it lasts.
bool sync_directory(const std::string &path)
{
    int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

FILE *OutputFile::stream() const { return stream_; }
bool OutputFile::seekable() const { return seekable_; }
bool OutputFile::direct() const { return direct_; }

OutputFile::Status OutputFile::open(const std::string &path, const struct stat *source, const char *temp_tag)
{
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && same_file(existing, source))
        return SAME_AS_SOURCE;
    if (exists && !S_ISREG(existing.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return CANNOT_OPEN;
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            close(fd);
            return CANNOT_OPEN;
        }
        direct_ = true;
        seekable_ = false;
        return OK;
    }

    final_path_ = path;
    if (exists) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr)
            final_path_ = resolved;
    }
    std::string pattern = directory_of(final_path_) + "/." + name_of(final_path_) + "." + temp_tag + "-" +
                          std::to_string(getpid()) + "-XXXXXX";
    // Signals wait while the slot and the file come into being together.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    creating.fetch_add(1);
    int fd = -1;
    if (!ending.load()) {
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            slot_ = claim_slot(pattern);
    }
    creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0)
        return CANNOT_OPEN;
    temp_path_ = pattern;

    mode_t mode = 0666;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
        close(fd);
        forget_temporary();
        return CANNOT_OPEN;
    }
    seekable_ = true;
    return OK;
}

OutputFile::Status OutputFile::commit()
{
    if (stream_ == nullptr)
        return WRITE_FAILED;
    bool ok = fflush(stream_) == 0;
    if (!direct_)
        ok = ok && fsync(fileno(stream_)) == 0;
    ok = (fclose(stream_) == 0) && ok;
    stream_ = nullptr;
    if (direct_)
        return ok ? OK : WRITE_FAILED;
    ok = ok && rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    if (!ok) {
        forget_temporary();
        return WRITE_FAILED;
    }
    release_slot(slot_);
    slot_ = -1;
    temp_path_.clear();
    return sync_directory(final_path_) ? OK : WRITE_FAILED;
}

void OutputFile::discard()
{
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_path_.empty())
        forget_temporary();
}

void OutputFile::forget_temporary()
{
    unlink(temp_path_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temp_path_.clear();
}

void install_interrupt_cleanup()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_reraise;
    sigfillset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup)
        sigaction(s, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}
