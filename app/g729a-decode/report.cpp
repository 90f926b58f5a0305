#include "g729a-decode/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "io/output_file.h"

#include "io/wav_source.h"

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence_length(const std::string &s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t length;
    uint32_t min;
    if (b < 0x80)
        return 1;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
        min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    uint32_t code = b & (0x7f >> length);
    for (size_t k = 1; k < length; k++) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// A JSON \uXXXX escape.
std::string unicode_escape(unsigned code)
{
    char buffer[8];
    snprintf(buffer, sizeof buffer, "\\u%04x", code);
    return buffer;
}

}  // namespace

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = utf8_sequence_length(s, i);
        if (length == 0) {
            out += unicode_escape(0xdc00 + c);
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += unicode_escape(c);
        } else {
            out.append(s, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string json_object(const ReportEntry &e)
{
    const auto number = [](uint64_t n) { return std::to_string(n); };
    std::string counts = "\"frames\": " + (e.frames_known ? number(e.frames) : "null");
    if (e.coded_input)
        counts += ", \"declared_frames\": " +
                  (e.declared_frames ? number(*e.declared_frames) : "null");
    char times[96];
    if (e.frames_known)
        snprintf(times, sizeof times, ", \"audio_seconds\": %.2f, \"wall_seconds\": %.3f",
                 static_cast<double>(e.frames) / FRAMES_PER_SECOND, e.wall_seconds);
    else
        snprintf(times, sizeof times, ", \"audio_seconds\": null, \"wall_seconds\": %.3f",
                 e.wall_seconds);
    counts += times;
    counts += ", \"lsp_repairs\": " + number(e.lsp_repairs) +
              ", \"nonfinite_frames\": " + number(e.nonfinite_frames);
    if (e.coded_input)
        counts += ", \"parity_failures\": " + number(e.parity_failures);
    return "{\"input\": " + json_string(e.input) + ", \"output\": " + json_string(e.output) +
           ", \"status\": " + std::to_string(e.status) +
           ", \"message\": " + json_string(e.message) + ", " + counts + "}";
}

Report::~Report() { close(); }

bool Report::open(const std::string &path, bool append)
{
    path_ = path;
    if (append) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    // A terminal, a pipe or /dev/stdout is written as it is: only a regular
    // file (or a new one) is replaced.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = dir + "." + name + ".g729a-decode-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(temporary.begin(), temporary.end());
    buffer.push_back('\0');
    fd_ = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0)
        return false;
    temporary_ = buffer.data();
    // The permissions of a new file (mkostemp gives 0600).
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    if (!rename_on_interrupt(temporary_, path_)) {
        unlink(temporary_.c_str());
        ::close(fd_);
        fd_ = -1;
        temporary_.clear();
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

void Report::add(const ReportEntry &entry) { add_object(json_object(entry)); }

void Report::add_object(const std::string &object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;
    // One write per line, so that a line is whole when a signal ends the
    // run, and with O_APPEND the lines of runs at the same time do not mix.
    const std::string line = object + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool Report::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return !failed_;
    if (!temporary_.empty() && fsync(fd_) != 0)
        failed_ = true;
    if (::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
    if (!temporary_.empty()) {
        clear_rename_on_interrupt();
        if (rename(temporary_.c_str(), path_.c_str()) != 0) {
            failed_ = true;
            unlink(temporary_.c_str());
        }
        temporary_.clear();
    }
    return !failed_;
}
