// --info: what a recording holds, as soxi tells of audio files: its kind,
// frames, duration, what its data chunk declares and whether it is cut
// short, the bytes after its last whole frame, the parity failures of its
// frames, and a capture's RTP streams. Nothing is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "g729a-decode/capture_decode.h"
#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"

struct RecordingInfo {
    std::string input;
    enum class Kind { UNKNOWN, WAV, RAW_FRAMES, CAPTURE } kind = Kind::UNKNOWN;
    std::optional<uint16_t> format_tag;  // of a WAV file with a format chunk
    bool frames_read = false;  // the frames were read: the counts below tell them
    uint64_t frames = 0;
    std::optional<uint64_t> declared_frames;  // what the data chunk declares
    uint64_t trailing_bytes = 0;              // after the last whole frame
    uint64_t parity_failures = 0;             // over every frame, all-zero frames aside
    // What stands out: a cut-short file, bytes after the last frame, frames
    // that do not look like G.729, and for a file that is not G.729 why.
    std::vector<std::string> findings;
    // A capture's streams as --list prints them, and as report objects.
    std::vector<std::string> stream_lines, stream_objects;
    int status = EXIT_DONE;  // as decoding the file would end
    std::string message = "done";
};

// Looks inside the recording at path ("-" for standard input); force_raw
// and force as for decoding. Errors are in the returned status and message.
RecordingInfo inspect_recording(const std::string &path, const DecodeSettings &settings,
                                const CaptureSettings &options, Console &console);

// The block --info prints for one file, ending in an empty line.
std::string info_text(const RecordingInfo &info);
// The same as one JSON object, without a newline.
std::string info_json(const RecordingInfo &info);
