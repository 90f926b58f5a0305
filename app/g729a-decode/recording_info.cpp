#include "g729a-decode/recording_info.h"

#include <unistd.h>

#include <cstdio>

#include "g729a-decode/capture_decode.h"
#include "g729a-decode/report.h"
#include "io/coded_source.h"
#include "io/frame_judgement.h"
#include "io/wav_format.h"

namespace {

constexpr size_t INFO_BLOCK_FRAMES = 1024;

const char *kind_name(RecordingInfo::Kind kind)
{
    switch (kind) {
    case RecordingInfo::Kind::WAV: return "wav";
    case RecordingInfo::Kind::RAW_FRAMES: return "raw frames";
    case RecordingInfo::Kind::CAPTURE: return "capture";
    case RecordingInfo::Kind::UNKNOWN: break;
    }
    return "unknown";
}

std::string seconds_text(uint64_t frames)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", static_cast<double>(frames) / FRAMES_PER_SECOND);
    return text;
}

// The format tag of the WAV file at path, read from its head.
std::optional<uint16_t> format_tag_of(const std::string &path)
{
    FILE *file = path == "-" ? nullptr : fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::vector<unsigned char> head(WAV_SCAN_LIMIT);
    head.resize(fread(head.data(), 1, head.size(), file));
    fclose(file);
    return format_tag_in_head(head.data(), head.size());
}

RecordingInfo failed(RecordingInfo info, const Failure &failure, Console &console)
{
    const FailureWording wording = word_failure(failure, FileRole::INPUT);
    info.status = wording.exit_status;
    info.message = wording.message;
    if (info.findings.empty())
        info.findings.push_back(info.message);
    console.error(input_name(info.input), info.message);
    return info;
}

RecordingInfo inspect_capture(RecordingInfo info, const CaptureSettings &options, Console &console)
{
    info.kind = RecordingInfo::Kind::CAPTURE;
    std::string problem;
    info.status = describe_capture(info.input, options, console, &info.stream_lines,
                                   &info.stream_objects, &problem);
    if (info.status != EXIT_DONE) {
        info.message = problem;
        info.findings.push_back(problem);
    }
    return info;
}

}  // namespace

RecordingInfo inspect_recording(const std::string &path, const DecodeSettings &settings,
                                const CaptureSettings &options, Console &console)
{
    RecordingInfo info;
    info.input = path;
    if (path != "-" && !settings.force_raw && input_kind_of_file(path) == InputKind::CAPTURE)
        return inspect_capture(info, options, console);
    CodedSource source;
    const CodedSource::Status opened =
        path == "-" ? source.open_standard_input(settings.force_raw) : source.open(path, settings.force_raw);
    if (opened == CodedSource::NOT_G729) {
        // A WAV of other audio: its kind is told with the refusal.
        info.kind = RecordingInfo::Kind::WAV;
        info.format_tag = format_tag_of(path);
        info.findings.push_back(source.failure().reason);
    }
    if (opened != CodedSource::OK)
        return failed(info, source.failure(), console);
    if (source.kind() == InputKind::CAPTURE) {
        info.status = EXIT_NOT_G729;
        info.message = "a capture on standard input: --list shows its streams";
        console.error(input_name(path), info.message);
        return info;
    }
    info.kind = source.kind() == InputKind::RIFF_WAV ? RecordingInfo::Kind::WAV
                                                     : RecordingInfo::Kind::RAW_FRAMES;
    if (info.kind == RecordingInfo::Kind::WAV)
        info.format_tag = format_tag_of(path);
    if (!settings.force_raw && info.kind == RecordingInfo::Kind::RAW_FRAMES &&
        source.bytes_read() > 0 && named_as_wav(path)) {
        info.status = EXIT_NOT_G729;
        info.message = NOT_A_WAV_FILE;
        info.findings.push_back(info.message);
        console.error(input_name(path), info.message);
        return info;
    }
    info.frames_read = true;
    FrameJudge judge;
    std::vector<unsigned char> block(INFO_BLOCK_FRAMES * 10);
    for (size_t n; (n = source.read(block.data(), INFO_BLOCK_FRAMES)) > 0;) {
        judge.add_frames(block.data(), n);
        info.frames += n;
        if (n < INFO_BLOCK_FRAMES)
            break;
    }
    if (source.read_failed())
        return failed(info, source.failure(), console);
    info.declared_frames = source.declared_frames();
    info.trailing_bytes = source.trailing_bytes();
    info.parity_failures = judge.parity_failures_all();
    if (info.declared_frames && info.frames < *info.declared_frames)
        info.findings.push_back(cut_short_warning(*info.declared_frames, info.frames));
    if (info.trailing_bytes != 0)
        info.findings.push_back(trailing_bytes_warning(info.trailing_bytes));
    const FrameJudgement judgement = judge.judgement();
    if (info.frames == 0) {
        info.status = EXIT_NOT_G729;
        info.message = NO_G729_FRAMES;
    } else if (!judgement.looks_like_g729()) {
        info.findings.push_back(implausible_frames_reason(judgement));
        if (!settings.force) {
            info.status = EXIT_NOT_G729;
            info.message = implausible_frames_reason(judgement) + " (use --force to decode anyway)";
        }
    }
    if (info.status != EXIT_DONE) {
        if (info.frames == 0)
            info.findings.push_back(info.message);
        console.error(input_name(path), info.message);
    }
    return info;
}

std::string info_text(const RecordingInfo &info)
{
    std::string text = printable(input_name(info.input)) + "\n";
    const auto field = [&](const std::string &name, const std::string &value) {
        text += "  " + name + ": " + value + "\n";
    };
    std::string kind = kind_name(info.kind);
    if (info.format_tag) {
        char tag[48];
        snprintf(tag, sizeof tag, " with format tag %u (0x%04x)", *info.format_tag, *info.format_tag);
        kind += tag;
    }
    field("kind", kind);
    if (info.kind == RecordingInfo::Kind::CAPTURE) {
        for (const std::string &line : info.stream_lines)
            field("stream", line);
    } else if (info.frames_read) {
        field("frames", std::to_string(info.frames));
        field("duration", seconds_text(info.frames) + " s");
        field("declared frames", info.declared_frames ? std::to_string(*info.declared_frames) : "none");
        field("cut short", info.declared_frames && info.frames < *info.declared_frames ? "yes" : "no");
        field("bytes after the last frame", std::to_string(info.trailing_bytes));
        field("parity failures", std::to_string(info.parity_failures));
    }
    for (const std::string &finding : info.findings)
        field("finding", printable(finding));
    field("status", std::to_string(info.status));
    return text + "\n";
}

std::string info_json(const RecordingInfo &info)
{
    const auto number = [](uint64_t n) { return std::to_string(n); };
    std::string json = "{\"input\": " + json_string(input_name(info.input)) +
                       ", \"kind\": " + json_string(kind_name(info.kind)) +
                       ", \"format_tag\": " + (info.format_tag ? number(*info.format_tag) : "null");
    if (info.kind == RecordingInfo::Kind::CAPTURE) {
        json += ", \"streams\": [";
        for (size_t i = 0; i < info.stream_objects.size(); i++)
            json += (i == 0 ? "" : ", ") + info.stream_objects[i];
        json += "]";
    } else if (!info.frames_read) {
        json += ", \"frames\": null, \"audio_seconds\": null, \"declared_frames\": null, \"cut_short\": null, "
                "\"trailing_bytes\": null, \"parity_failures\": null";
    } else {
        const bool cut_short = info.declared_frames && info.frames < *info.declared_frames;
        json += ", \"frames\": " + number(info.frames) + ", \"audio_seconds\": " + seconds_text(info.frames) +
                ", \"declared_frames\": " + (info.declared_frames ? number(*info.declared_frames) : "null") +
                ", \"cut_short\": " + (cut_short ? "true" : "false") +
                ", \"trailing_bytes\": " + number(info.trailing_bytes) +
                ", \"parity_failures\": " + number(info.parity_failures);
    }
    json += ", \"findings\": [";
    for (size_t i = 0; i < info.findings.size(); i++)
        json += (i == 0 ? "" : ", ") + json_string(info.findings[i]);
    return json + "], \"status\": " + std::to_string(info.status) + ", \"message\": " + json_string(info.message) +
           "}";
}
