// What g729a-decode says on standard error: errors, warnings and details,
// each line naming its file, and the progress line on a terminal.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

enum class Verbosity { QUIET, NORMAL, VERBOSE };

// When the progress line is shown: AUTO on a terminal unless quiet, ALWAYS
// (--progress) also elsewhere, NEVER (--no-progress).
enum class ProgressMode { AUTO, ALWAYS, NEVER };

// Safe to use from several threads at once; a message clears the progress
// line first, which is drawn again at its next update. Where standard error
// is not a terminal, a progress line shown (under ProgressMode::ALWAYS) is a
// line of its own, at most one every PROGRESS_LOG_INTERVAL, so that a log
// stays readable.
class Console {
public:
    explicit Console(Verbosity verbosity, ProgressMode progress = ProgressMode::AUTO);

    // Each line has its control characters escaped (printable), and an
    // empty SUBJECT is "an empty file name".
    // "g729a-decode: SUBJECT: TEXT", whatever the verbosity.
    void error(const std::string &subject, const std::string &text);
    // "g729a-decode: SUBJECT: warning: TEXT", unless quiet.
    void warning(const std::string &subject, const std::string &text);
    // "g729a-decode: SUBJECT: TEXT", only when verbose.
    void detail(const std::string &subject, const std::string &text);
    // "g729a-decode: TEXT", unless quiet.
    void note(const std::string &text);

    bool verbose() const { return verbosity_ == Verbosity::VERBOSE; }
    // Whether a progress line may be shown: standard error is a terminal
    // and the run is not quiet, or --progress asked for it.
    bool shows_progress() const { return progress_allowed_; }
    // Draws the progress line over the previous one, or clears it when line
    // is empty; off a terminal, writes it as a line when the last one is
    // PROGRESS_LOG_INTERVAL old.
    void progress(const std::string &line);

    static constexpr std::chrono::seconds PROGRESS_LOG_INTERVAL{10};

private:
    void write_line(const std::string &line);

    std::mutex mutex_;
    Verbosity verbosity_;
    bool progress_allowed_;
    bool progress_as_lines_;  // standard error is not a terminal
    bool progress_shown_ = false;
    std::chrono::steady_clock::time_point last_progress_line_;
};

// text with its control characters escaped (\n, \r, \t, \xHH), so that a
// file name holding a newline or an escape sequence cannot forge a line of
// its own or drive the terminal.
std::string printable(const std::string &text);

// A duration for the progress line: "1:02:03" or "2:03".
std::string clock_time(double seconds);

// Names a path in messages: "-" is standard input or output.
std::string input_name(const std::string &path);
std::string output_name(const std::string &path);
