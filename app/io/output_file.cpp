#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The table of temporary files the signal handler removes. A thread claims
// a free slot with a compare-and-swap and fills it; it marks it CREATING
// while it creates the file and ARMED once the file exists. The handler first
// sets process_ending, so that no thread starts creating a file after it, then
// waits for the creations under way on other threads and takes every armed
// slot with a compare-and-swap before reading it: a slot's contents never
// change under it. A thread that a signal interrupts in the middle of its own
// creation has its file's name removed too: the name is unique to this
// process, so nothing else can be removed by mistake.
enum SlotState : int {
    SLOT_FREE,
    SLOT_FILLING,   // claimed; its fields are being written
    SLOT_CREATING,  // its file is being created, by the thread `owner`
    SLOT_ARMED,     // names a temporary file the handler must remove
    SLOT_TAKEN,     // the handler is removing it; the process is ending
};

struct TemporarySlot {
    std::atomic<int> state{SLOT_FREE};
    std::atomic<pid_t> owner{0};
    int dir_fd = -1;
    char name[NAME_MAX + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Outputs open at once, over all threads.
constexpr int TEMPORARY_SLOTS = MAX_OPEN_TEMPORARIES;
TemporarySlot temporary_slots[TEMPORARY_SLOTS];
std::atomic<bool> process_ending{false};

// The signals after which the temporary files are removed.
const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// How long the handler waits for another thread to finish creating a file:
// up to 10,000 pauses of 100 microseconds.
constexpr int CREATION_WAIT_PAUSES = 10000;
constexpr long CREATION_PAUSE_NS = 100000;

int claim_slot()
{
    for (int i = 0; i < TEMPORARY_SLOTS; i++) {
        int expected = SLOT_FREE;
        if (temporary_slots[i].state.compare_exchange_strong(expected, SLOT_FILLING))
            return i;
    }
    return -1;
}

// Moves a slot from one state to another; false when the signal handler has
// taken it meanwhile.
bool move_slot(int slot, int from, int to)
{
    return temporary_slots[slot].state.compare_exchange_strong(from, to);
}

// Gives a slot back; false when the signal handler has taken it, in which case
// its folder descriptor must stay open for the handler.
bool disarm_slot(int slot)
{
    return move_slot(slot, SLOT_ARMED, SLOT_FREE) || move_slot(slot, SLOT_FILLING, SLOT_FREE);
}

// Waits, within bounds, while another thread creates the file of a slot.
void wait_for_creation(TemporarySlot &slot, pid_t self)
{
    struct timespec pause = {0, CREATION_PAUSE_NS};
    for (int i = 0; i < CREATION_WAIT_PAUSES && slot.state.load() == SLOT_CREATING &&
                    slot.owner.load() != self;
         i++)
        nanosleep(&pause, nullptr);
}

// A signal handler on another thread is ending the process: this thread
// creates nothing more and does nothing else that could end it another way.
[[noreturn]] void wait_for_the_end()
{
    for (;;)
        pause();
}

// The file renamed into place by the interrupt handlers, if any.
constexpr size_t RENAME_PATH_MAX = 4096;
std::atomic<bool> rename_armed{false};
char rename_from[RENAME_PATH_MAX];
char rename_to[RENAME_PATH_MAX];

extern "C" void remove_temporaries_and_end(int signal_number)
{
    int saved_errno = errno;
    process_ending.store(true);
    if (rename_armed.exchange(false))
        rename(rename_from, rename_to);
    const pid_t self = gettid();
    for (TemporarySlot &slot : temporary_slots) {
        wait_for_creation(slot, self);
        int expected = slot.state.load();
        if ((expected == SLOT_ARMED || expected == SLOT_CREATING) &&
            slot.state.compare_exchange_strong(expected, SLOT_TAKEN))
            unlinkat(slot.dir_fd, slot.name, 0);
    }
    // The signal is blocked while its handler runs: raised again with its
    // default action, it ends the process as soon as the handler returns.
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// The folder part and the name part of a path ("." for a bare name).
void split_path(const std::string &path, std::string *dir, std::string *name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// The target of a symbolic link, read whole whatever its length.
bool read_link(const std::string &path, std::string *target)
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows symbolic links in the last component of path to the name of the
// file it finally refers to, which may not exist yet (a dangling link).
// Folders on the way may be links: the file lies in the same folder either way.
bool resolve_last_link(const std::string &path, std::string *resolved)
{
    std::string current = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *resolved = current;
            return true;
        }
        std::string target;
        if (!read_link(current, &target) || target.empty())
            return false;
        if (target[0] == '/') {
            current = target;
        } else {
            std::string dir, name;
            split_path(current, &dir, &name);
            current = dir + "/" + target;
        }
    }
    errno = ELOOP;
    return false;
}

// Random letters and digits for a temporary name.
void random_suffix(char *out, size_t len)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned long> fallback_counter{0};
    unsigned char random[16];
    if (getrandom(random, len, GRND_NONBLOCK) != static_cast<ssize_t>(len)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix =
            static_cast<unsigned long>(now.tv_nsec) ^ (fallback_counter++ * 2654435761UL);
        for (size_t i = 0; i < len; i++, mix = mix * 6364136223846793005UL + 1442695040888963407UL)
            random[i] = static_cast<unsigned char>(mix >> 56);
    }
    for (size_t i = 0; i < len; i++)
        out[i] = ALPHABET[random[i] % (sizeof ALPHABET - 1)];
}

constexpr size_t SUFFIX_LETTERS = 6;

// ".<name>.<tag>-<pid>-" with the name cut short (at a character boundary)
// where the whole temporary name would pass the longest name a folder holds.
std::string temporary_prefix(const std::string &name, const char *tag)
{
    std::string tail = "." + std::string(tag) + "-" + std::to_string(getpid()) + "-";
    size_t room = NAME_MAX - 1 - tail.size() - SUFFIX_LETTERS;
    std::string kept = name;
    if (kept.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
            cut--;  // not inside a UTF-8 sequence
        kept.resize(cut);
    }
    return "." + kept + tail;
}

// The process id in a temporary name ".NAME.<tag>-PID-XXXXXX", or 0 when
// name is not one.
pid_t temporary_owner(const std::string &name, const std::string &tag)
{
    const std::string marker = "." + tag + "-";
    const size_t at = name.rfind(marker);
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at == 0)
        return 0;
    const size_t digits = at + marker.size();
    const size_t dash = name.find('-', digits);
    if (dash == std::string::npos || dash == digits || dash - digits > 9 ||
        name.size() - dash - 1 != SUFFIX_LETTERS)
        return 0;
    for (size_t i = digits; i < dash; i++)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    for (size_t i = dash + 1; i < name.size(); i++)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return 0;
    return static_cast<pid_t>(std::stol(name.substr(digits, dash - digits)));
}

}  // namespace

std::string temporary_folder_of(const std::string &path)
{
    std::string target = path, dir, name;
    resolve_last_link(path, &target);
    split_path(target, &dir, &name);
    return dir;
}

size_t remove_leftover_temporaries(const std::string &folder, const char *temp_tag)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    size_t removed = 0;
    while (const struct dirent *entry = readdir(dir)) {
        const pid_t owner = temporary_owner(entry->d_name, temp_tag);
        struct stat st;
        // A process that runs (or that this one may not signal) keeps its
        // file; so does anything that is not a regular file.
        if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH ||
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        removed += unlinkat(dirfd(dir), entry->d_name, 0) == 0;
    }
    closedir(dir);
    return removed;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::temporary_path() const
{
    return slot_ < 0 ? std::string() : dir_path_ + "/" + temp_name_;
}

OutputFile::Status OutputFile::fail(Status status, Step step, int error_number)
{
    failure_ = system_failure(step, path_, error_number);
    return status;
}

OutputFile::Status OutputFile::open(const std::string &path, const struct stat *source,
                                    const char *temp_tag)
{
    discard();
    path_ = path;
    failure_ = Failure{};
    // The destination as it is now, through any links: refused when it is the
    // source, before anything is created or written.
    struct stat existing;
    bool exists = stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return fail(CANNOT_OPEN, Step::OPEN, errno);
    if (exists && source != nullptr && same_file(existing, *source)) {
        failure_ = Failure{Step::OPEN, path, 0, "is the input"};
        return SAME_AS_SOURCE;
    }
    if (exists && !S_ISREG(existing.st_mode))
        return open_direct(path, source, false);

    std::string target;
    if (!resolve_last_link(path, &target))
        return fail(CANNOT_OPEN, Step::OPEN, errno);
    if (exists) {
        // A link that names no path of this file (/proc/self/fd/N of a deleted
        // file, say) leaves nothing to rename over: the file is written in place.
        struct stat resolved;
        if (stat(target.c_str(), &resolved) != 0 || !same_file(resolved, existing))
            return open_direct(path, source, true);
        // A destination the user may not write is refused, although its
        // folder would let it be replaced.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(CANNOT_OPEN, Step::OPEN, errno);
    }
    return open_temporary(target, exists ? &existing : nullptr, temp_tag);
}

OutputFile::Status OutputFile::open_direct(const std::string &path, const struct stat *source,
                                           bool truncate)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(CANNOT_OPEN, Step::OPEN, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const Status status = fail(CANNOT_OPEN, Step::OPEN, errno);
        close(fd);
        return status;
    }
    if (source != nullptr && same_file(st, *source)) {
        close(fd);
        failure_ = Failure{Step::OPEN, path, 0, "is the input"};
        return SAME_AS_SOURCE;
    }
    if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        const Status status = fail(WRITE_FAILED, Step::WRITE, errno);
        close(fd);
        return status;
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const Status status = fail(CANNOT_OPEN, Step::OPEN, errno);
        close(fd);
        return status;
    }
    direct_ = true;
    sync_direct_ = S_ISREG(st.st_mode);
    seekable_ = lseek(fd, 0, SEEK_CUR) >= 0;
    return OK;
}

OutputFile::Status OutputFile::open_temporary(const std::string &target,
                                              const struct stat *existing, const char *temp_tag)
{
    std::string dir, name;
    split_path(target, &dir, &name);
    if (name.empty() || name == "." || name == "..")
        return fail(CANNOT_OPEN, Step::OPEN, existing != nullptr ? EISDIR : ENOENT);
    // A folder that may be written and entered but not listed still takes
    // the file; it then cannot be synced.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 && errno == EACCES)
        dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return fail(CANNOT_OPEN, Step::OPEN, errno);
    int slot = claim_slot();
    if (slot < 0) {
        close(dir_fd);
        errno = EMFILE;
        return fail(CANNOT_OPEN, Step::OPEN, EMFILE);
    }

    // The file is created under a name that bears this process's id, in a
    // slot marked CREATING, so that an interruption at any moment removes it.
    TemporarySlot &entry = temporary_slots[slot];
    entry.owner.store(gettid());
    entry.dir_fd = dir_fd;
    const std::string prefix = temporary_prefix(name, temp_tag);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        if (attempt > 0 && !move_slot(slot, SLOT_CREATING, SLOT_FILLING))
            wait_for_the_end();
        std::memcpy(entry.name, prefix.data(), prefix.size());
        random_suffix(entry.name + prefix.size(), SUFFIX_LETTERS);
        entry.name[prefix.size() + SUFFIX_LETTERS] = '\0';
        if (!move_slot(slot, SLOT_FILLING, SLOT_CREATING))
            wait_for_the_end();
        if (process_ending.load()) {
            move_slot(slot, SLOT_CREATING, SLOT_FILLING);  // nothing to wait for
            wait_for_the_end();
        }
        // The mode of a destination being replaced is set once the file is
        // ours; a new one gets 0666 less the umask.
        fd = openat(dir_fd, entry.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    existing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd >= 0 && !move_slot(slot, SLOT_CREATING, SLOT_ARMED))
        wait_for_the_end();  // the handler is removing it
    if (fd < 0) {
        int saved = errno;
        if (move_slot(slot, SLOT_CREATING, SLOT_FREE) || move_slot(slot, SLOT_FILLING, SLOT_FREE))
            close(dir_fd);
        errno = saved;
        return fail(CANNOT_OPEN, Step::OPEN, saved);
    }
    slot_ = slot;
    dir_fd_ = dir_fd;
    dir_path_ = dir;
    temp_name_ = entry.name;
    final_name_ = name;

    if (existing != nullptr) {
        // Owner and group where permitted; set-id bits only with the owner kept.
        mode_t mode = existing->st_mode & 07777;
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
            if (fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
                // The group of the new file is then the one the folder gives.
            }
        }
        if (fchmod(fd, mode) != 0) {
            // The new file keeps 0600; its content is the user's own.
        }
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const Status status = fail(CANNOT_OPEN, Step::OPEN, errno);
        close(fd);
        release_temporary();
        return status;
    }
    direct_ = false;
    seekable_ = true;
    return OK;
}

// Removes the temporary file and gives its slot and folder back.
void OutputFile::release_temporary()
{
    if (slot_ < 0)
        return;
    unlinkat(dir_fd_, temp_name_.c_str(), 0);
    if (disarm_slot(slot_))
        close(dir_fd_);
    slot_ = -1;
    dir_fd_ = -1;
}

OutputFile::Status OutputFile::commit()
{
    if (stream_ == nullptr)
        return fail(WRITE_FAILED, Step::WRITE, EBADF);
    failure_ = Failure{};
    if (fflush(stream_) != 0)
        fail(WRITE_FAILED, Step::WRITE, errno);
    else if ((!direct_ || sync_direct_) && fsync(fileno(stream_)) != 0)
        fail(WRITE_FAILED, Step::SYNC, errno);
    if (fclose(stream_) != 0 && !failure_.failed())
        fail(WRITE_FAILED, Step::WRITE, errno);
    stream_ = nullptr;
    if (failure_.failed()) {
        release_temporary();
        return WRITE_FAILED;
    }
    if (direct_)
        return OK;

    if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
        const int rename_errno = errno;
        // An interrupt's handler, running on another thread, removed the
        // temporary file and is ending the process: that is no failure to
        // report.
        if (process_ending.load())
            wait_for_the_end();
        fail(WRITE_FAILED, Step::RENAME, rename_errno);
        release_temporary();
        return WRITE_FAILED;
    }
    // The rename reaches the disk with the folder. A file system that cannot
    // sync a folder (EINVAL), or a folder opened only as a path (EBADF), is
    // not a failure; an input/output error is, although the file is in place.
    if (fsync(dir_fd_) != 0 && errno != EINVAL && errno != EBADF)
        fail(WRITE_FAILED, Step::SYNC, errno);
    if (disarm_slot(slot_))
        close(dir_fd_);
    slot_ = -1;
    dir_fd_ = -1;
    return failure_.failed() ? WRITE_FAILED : OK;
}

void OutputFile::discard()
{
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    release_temporary();
    direct_ = false;
    seekable_ = false;
    sync_direct_ = false;
}

bool rename_on_interrupt(const std::string &temporary, const std::string &final_path)
{
    assert(!rename_armed.load());
    if (temporary.size() >= RENAME_PATH_MAX || final_path.size() >= RENAME_PATH_MAX)
        return false;
    std::memcpy(rename_from, temporary.c_str(), temporary.size() + 1);
    std::memcpy(rename_to, final_path.c_str(), final_path.size() + 1);
    rename_armed.store(true);
    return true;
}

void clear_rename_on_interrupt() { rename_armed.store(false); }

void install_interrupt_cleanup()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : INTERRUPT_SIGNALS)
        sigaddset(&action.sa_mask, s);  // one clean-up at a time
    for (int s : INTERRUPT_SIGNALS) {
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(s, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);  // a write past the file size limit then fails as any other
}
