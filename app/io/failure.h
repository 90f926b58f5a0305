// A failure as a value, as each module reports it: what failed, on which
// file, the errno the failing call left (captured there, before any clean-up
// could change it) and the reason in English. Each command words it at its
// edge: g729a2pcm's Spanish lines and exit codes, g729a-decode's messages,
// the Python module's exceptions.
#pragma once

#include <cstring>
#include <string>

enum class Step {
    NONE,      // nothing failed
    OPEN,      // opening or creating the file; refusing it (the output is the input)
    READ,
    WRITE,
    SYNC,      // flushing the file or its folder to the disk
    RENAME,    // putting the finished file in the place of the destination
    FORMAT,    // the content is not what is asked for (not G.729, too large for a WAV header)
    RESAMPLE,  // libsoxr refused or failed
};

struct Failure {
    Step step = Step::NONE;
    std::string path;      // the file concerned; empty where the module does not know it
    int error_number = 0;  // errno of the failing call; 0 when no system call failed
    std::string reason;    // in English, as "No such file or directory" or "not G.729: ..."

    bool failed() const { return step != Step::NONE; }
};

// The failure of a system call, its reason the text of its errno.
inline Failure system_failure(Step step, const std::string &path, int error_number)
{
    return Failure{step, path, error_number, std::strerror(error_number)};
}
