#include "g729a-decode/report.h"

#include <cinttypes>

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
    char numbers[256];
    snprintf(numbers, sizeof numbers,
             "\"frames\": %" PRIu64 ", \"audio_seconds\": %.2f, \"wall_seconds\": %.3f, "
             "\"lsp_repairs\": %" PRIu64 ", \"nonfinite_frames\": %" PRIu64,
             e.frames, static_cast<double>(e.frames) / FRAMES_PER_SECOND, e.wall_seconds,
             e.lsp_repairs, e.nonfinite_frames);
    return "{\"input\": " + json_string(e.input) + ", \"output\": " + json_string(e.output) +
           ", \"status\": " + std::to_string(e.status) +
           ", \"message\": " + json_string(e.message) + ", " + numbers + "}";
}

Report::~Report() { close(); }

bool Report::open(const std::string &path)
{
    file_ = fopen(path.c_str(), "we");
    return file_ != nullptr;
}

void Report::add(const ReportEntry &entry) { add_object(json_object(entry)); }

void Report::add_object(const std::string &object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr)
        return;
    const std::string line = object + "\n";
    if (fputs(line.c_str(), file_) == EOF || fflush(file_) != 0)
        failed_ = true;
}

bool Report::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr)
        return !failed_;
    if (fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}
