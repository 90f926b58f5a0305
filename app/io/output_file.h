// An output file that appears whole or not at all, and the clean-up of
// unfinished ones when the process is interrupted.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "io/failure.h"

// True when the two stats are of one file (the same device and inode).
bool same_file(const struct stat &a, const struct stat &b);

// Temporary files one process may have open at once, over all threads; an
// OutputFile opened beyond them fails with EMFILE.
constexpr int MAX_OPEN_TEMPORARIES = 1024;

// An output that appears whole or not at all: a regular file, or a path that does not exist yet, is
// written to a temporary file beside the file it resolves to and renamed over it on commit; pipes,
// terminals and devices are written directly.
//
// The temporary file is created with O_EXCL, with the mode of the destination it replaces (else
// 0666 less the umask) and, where permitted, its owner and group. A symbolic link as destination
// stays; the file it points to is replaced. Other hard links of a replaced destination keep the old
// content. Until commit() renames the temporary file, the destination is untouched.
class OutputFile {
public:
    enum Status { OK, CANNOT_OPEN, SAME_AS_SOURCE, WRITE_FAILED };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // discards if not committed

    // source: the input's stat, so that an output that is the input is refused before anything is
    // written (may be null). temp_tag: the program name in the temporary name
    // ".<dest name>.<temp_tag>-<pid>-XXXXXX".
    Status open(const std::string &path, const struct stat *source, const char *temp_tag);

    FILE *stream() const { return stream_; }
    bool seekable() const { return seekable_; }  // can be rewound to correct a header
    bool direct() const { return direct_; }      // written in place (not through a temporary file)
    // The temporary file's path while one is open (empty for direct outputs).
    std::string temporary_path() const;

    // Flushes, syncs, renames over the destination and syncs the folder; on failure the temporary
    // file is removed.
    Status commit();
    void discard();  // removes the temporary file; the destination stays as it was

    // What the last failed open() or commit() failed at, with the errno of the failing call.
    const Failure &failure() const { return failure_; }

private:
    Status open_direct(const std::string &path, const struct stat *source, bool truncate);
    Status open_temporary(const std::string &target, const struct stat *existing,
                          const char *temp_tag);
    void release_temporary();
    // Records the failure of a call that left error_number and returns status.
    Status fail(Status status, Step step, int error_number);

    FILE *stream_ = nullptr;
    bool direct_ = false;
    bool seekable_ = false;
    bool sync_direct_ = false;  // a regular file written in place is synced on commit too
    // The folder of the temporary file and of the destination it replaces.
    int dir_fd_ = -1;
    int slot_ = -1;  // this temporary file's entry in the interrupt clean-up table
    std::string dir_path_;
    std::string temp_name_;   // within dir_fd_
    std::string final_name_;  // within dir_fd_
    std::string path_;        // as open() was given it
    Failure failure_;
};

// The folder an OutputFile for path writes its temporary file in: that of
// the file path leads to, its symbolic links followed.
std::string temporary_folder_of(const std::string &path);

// Removes from folder the temporary files ".NAME.<temp_tag>-PID-XXXXXX"
// that a process of this program left when it was killed (SIGKILL, a
// crash): those whose PID no longer runs. Returns how many were removed.
size_t remove_leftover_temporaries(const std::string &folder, const char *temp_tag);

// Installs, once, handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every uncommitted
// temporary file of this process and then end as that signal would; and ignores SIGXFSZ. Safe with
// OutputFiles open on several threads. A signal that was ignored when the program started (nohup, a
// background job) stays ignored.
void install_interrupt_cleanup();

// A file the interrupt handlers rename into place instead of removing: one
// a process (a report whose lines so far should replace the old one when a
// run is interrupted). Both paths are copied; clear_rename_on_interrupt()
// withdraws them before the caller renames the file itself. False when a
// path is too long to be kept.
bool rename_on_interrupt(const std::string &temporary, const std::string &final_path);
void clear_rename_on_interrupt();
