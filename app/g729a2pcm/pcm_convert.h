// The conversion g729a2pcm runs, as a function that prints nothing: every
// message and warning goes through a sink the caller gives.
#pragma once

#include <cstdint>

// The exit codes of g729a2pcm.
enum ConvertStatus {
    CONVERT_DONE = 0,
    CONVERT_ARGUMENTS = 1,  // not exactly two paths (the command's own check)
    CONVERT_OPEN = 2,       // the source or the destination cannot be opened, or they are one file
    CONVERT_NOT_G729A = 3,  // the source is not a WAV file of G.729 frames
    CONVERT_IO = 4,         // reading the source or writing the destination failed
    // Told to stop by the caller's StopCheck (never the command's exit code).
    CONVERT_STOPPED = -1,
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

// Asked, between blocks of frames, whether the caller wants the conversion
// to stop (an interrupt in the Python module). A check whose stop is null
// never stops.
struct StopCheck {
    bool (*stop)(void *context) = nullptr;
    void *context = nullptr;

    bool requested() const { return stop != nullptr && stop(context); }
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

// Converts the G.729A WAV file at source into a 16-bit PCM WAV file at
// destination, as g729a2pcm does: the closing message (or the failure) and
// the decoder's LSP warnings go to sink, and the exit code is returned. A
// regular destination appears complete or not at all. frames_written, when
// given, receives the number of frames decoded into the destination. When
// stop asks for it, the conversion ends with CONVERT_STOPPED, saying nothing
// and leaving the destination as it was.
int convert_g729a_wav(const char *source, const char *destination, MessageSink sink,
                      uint64_t *frames_written = nullptr, StopCheck stop = {});
