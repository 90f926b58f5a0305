#include "g729a-decode/console.h"

#include <unistd.h>

#include <cstdio>

namespace {

const char PROGRAM[] = "g729a-decode";
// Back to the start of the line and clear it.
const char CLEAR_LINE[] = "\r\033[K";

}  // namespace

Console::Console(Verbosity verbosity)
    : verbosity_(verbosity),
      progress_allowed_(verbosity != Verbosity::QUIET && isatty(STDERR_FILENO))
{
}

void Console::write_line(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_shown_) {
        fputs(CLEAR_LINE, stderr);
        progress_shown_ = false;
    }
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

void Console::error(const std::string &subject, const std::string &text)
{
    write_line(std::string(PROGRAM) + ": " + subject + ": " + text);
}

void Console::warning(const std::string &subject, const std::string &text)
{
    if (verbosity_ != Verbosity::QUIET)
        write_line(std::string(PROGRAM) + ": " + subject + ": warning: " + text);
}

void Console::detail(const std::string &subject, const std::string &text)
{
    if (verbosity_ == Verbosity::VERBOSE)
        write_line(std::string(PROGRAM) + ": " + subject + ": " + text);
}

void Console::note(const std::string &text)
{
    if (verbosity_ != Verbosity::QUIET)
        write_line(std::string(PROGRAM) + ": " + text);
}

void Console::progress(const std::string &line)
{
    if (!progress_allowed_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fputs(CLEAR_LINE, stderr);
    if (!line.empty())
        fputs(line.c_str(), stderr);
    progress_shown_ = !line.empty();
    fflush(stderr);
}

std::string clock_time(double seconds)
{
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }

std::string output_name(const std::string &path) { return path == "-" ? "standard output" : path; }
