// The conversion g729a2pcm runs, as a function that prints nothing: its
// outcome is a value, which g729a2pcm words in one table, and the decoder's
// warnings go through a sink the caller gives.
#pragma once

#include <cstdint>

#include "io/failure.h"

// The exit codes of g729a2pcm.
enum ConvertStatus {
    CONVERT_DONE = 0,
    CONVERT_ARGUMENTS = 1,  // not exactly two paths (the command's own check)
    CONVERT_OPEN = 2,       // the source or the destination cannot be opened, or they are one file
    CONVERT_NOT_G729A = 3,  // the source is not a WAV file of G.729 frames
    CONVERT_IO = 4,         // reading the source or writing the destination failed
};

// Receives the conversion's lines one at a time, without their newline. A
// sink whose write is null discards them.
struct MessageSink {
    void (*write)(void *context, const char *line) = nullptr;
    void *context = nullptr;

    void line(const char *text) const
    {
        if (write != nullptr)
            write(context, text);
    }
};

// The command's messages, as it prints them.
extern const char MSG_BANNER_LINE_1[];
extern const char MSG_BANNER_LINE_2[];
extern const char MSG_ARGUMENTS[];
extern const char MSG_OPEN_SOURCE[];
extern const char MSG_OPEN_DESTINATION[];
extern const char MSG_NOT_WAV[];
extern const char MSG_NOT_G729A[];
extern const char MSG_SAME_FILE[];
extern const char MSG_READ[];
extern const char MSG_WRITE[];
extern const char MSG_DONE[];
extern const char MSG_LSP_LOW[];
extern const char MSG_LSP_HIGH[];

// The name in the destination's temporary file, ".<name>.g729a2pcm-<pid>-XXXXXX".
extern const char CONVERT_TEMP_TAG[];

// Why a conversion did not finish: each is one line of g729a2pcm's.
enum class ConvertFailure {
    NONE,
    OPEN_SOURCE,        // the source cannot be opened (or is a folder)
    READ_SOURCE,        // reading the source failed
    NOT_WAV,            // the source does not begin with RIFF
    NOT_G729A,          // a WAV file, but not of G.729 frames
    OPEN_DESTINATION,   // the destination cannot be created or opened
    SAME_FILE,          // the destination is the source
    WRITE_DESTINATION,  // writing, syncing or renaming the destination failed
};

struct ConvertResult {
    ConvertFailure failure = ConvertFailure::NONE;
    Failure cause;        // what failed, on which file, with errno and the English reason
    uint64_t frames = 0;  // frames decoded into the destination (0 unless it was made)
};

// g729a2pcm's wording of an outcome: its exit code and its line.
struct ConvertWording {
    int exit_status;
    const char *message;
};
const ConvertWording &convert_wording(ConvertFailure failure);

// Converts the G.729A WAV file at source into a 16-bit PCM WAV file at
// destination, as g729a2pcm does, and returns the outcome; only the
// decoder's LSP warnings go to sink. A regular destination appears complete
// or not at all.
ConvertResult convert_g729a(const char *source, const char *destination, MessageSink sink);

// convert_g729a with its outcome told as g729a2pcm tells it: the closing
// line (or the failure's) to sink after the warnings, and the exit code
// returned. frames_written, when given, receives the number of frames
// decoded into the destination.
int convert_g729a_wav(const char *source, const char *destination, MessageSink sink,
                      uint64_t *frames_written = nullptr);
