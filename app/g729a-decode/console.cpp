#include "g729a-decode/console.h"

#include <unistd.h>

#include <cstdio>

namespace {

const char PROGRAM[] = "g729a-decode";
// Back to the start of the line and clear it.
const char CLEAR_LINE[] = "\r\033[K";

// How a message names its subject: a file name as it is, an empty one said
// so.
std::string subject_text(const std::string &subject)
{
    return subject.empty() ? "an empty file name" : subject;
}

}  // namespace

std::string printable(const std::string &text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

namespace {

bool progress_allowed(Verbosity verbosity, ProgressMode mode, bool terminal)
{
    switch (mode) {
    case ProgressMode::ALWAYS: return true;
    case ProgressMode::NEVER: return false;
    case ProgressMode::AUTO: break;
    }
    return verbosity != Verbosity::QUIET && terminal;
}

}  // namespace

Console::Console(Verbosity verbosity, ProgressMode progress)
    : verbosity_(verbosity),
      progress_allowed_(progress_allowed(verbosity, progress, isatty(STDERR_FILENO))),
      progress_as_lines_(!isatty(STDERR_FILENO)),
      last_progress_line_(std::chrono::steady_clock::now())
{
}

void Console::write_line(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_shown_) {
        fputs(CLEAR_LINE, stderr);
        progress_shown_ = false;
    }
    fputs(printable(line).c_str(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

void Console::error(const std::string &subject, const std::string &text)
{
    write_line(std::string(PROGRAM) + ": " + subject_text(subject) + ": " + text);
}

void Console::warning(const std::string &subject, const std::string &text)
{
    if (verbosity_ != Verbosity::QUIET)
        write_line(std::string(PROGRAM) + ": " + subject_text(subject) + ": warning: " + text);
}

void Console::detail(const std::string &subject, const std::string &text)
{
    if (verbosity_ == Verbosity::VERBOSE)
        write_line(std::string(PROGRAM) + ": " + subject_text(subject) + ": " + text);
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
    if (progress_as_lines_) {
        const auto now = std::chrono::steady_clock::now();
        if (line.empty() || now - last_progress_line_ < PROGRESS_LOG_INTERVAL)
            return;
        last_progress_line_ = now;
        fputs(line.c_str(), stderr);
        fputc('\n', stderr);
        fflush(stderr);
        return;
    }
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
