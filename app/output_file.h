// An output file that appears whole or not at all, and the clean-up of
// unfinished ones when the process is interrupted.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// A regular file, or a path that does not exist yet, is written to a
// temporary file beside the file it resolves to and renamed over it on
// commit; pipes, terminals and devices are written directly.
class OutputFile {
public:
    enum Status { OK, CANNOT_OPEN, SAME_AS_SOURCE, WRITE_FAILED };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // discards if not committed

    // source: the input's stat, so that an output that is the input is
    // refused before anything is written (may be null). temp_tag: the
    // program name in the temporary name ".<dest name>.<temp_tag>-<pid>-XXXXXX".
    Status open(const std::string &path, const struct stat *source, const char *temp_tag);

    FILE *stream() const;
    bool seekable() const;  // can be rewound to correct a header
    bool direct() const;    // written in place (not through a temporary file)

    Status commit();  // flush, fsync, rename, fsync the directory; on failure the temporary is removed
    void discard();   // removes the temporary file; the destination stays as it was

private:
    void forget_temporary();

    FILE *stream_ = nullptr;
    bool direct_ = false;
    bool seekable_ = false;
    int slot_ = -1;           // this temporary file's entry in the interrupt clean-up table
    std::string temp_path_;   // the temporary file, while one is open
    std::string final_path_;  // the file the destination resolves to
};

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every uncommitted temporary file
// of this process, on any thread, and then end the process as the signal
// would; SIGXFSZ is ignored, so that an oversized write fails instead.
void install_interrupt_cleanup();
