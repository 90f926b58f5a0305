// The page's decoder: one recording at a time, from a file in the module's
// in-memory file system to a 16-bit PCM WAV file at 8000 Hz beside it, with
// the commands' own input handling (io/coded_source.h) and WAV
// writer (io/wav_writer.h), in steps so that the page's worker can report progress
// between them. The page words every finding; this layer only counts.
//
// Before anything is written the whole input is read once and judged: a
// capture, a file named .wav that is not one, a format chunk that declares
// other audio, no whole frame, and frames that fail the parity check as
// bytes that are not G.729 do (io/frame_judgement.h) are refused.
//
// Ownership: web_session_open returns a session the caller frees with
// web_session_free (also after a refusal); the strings it returns live as
// long as the session. Paths and names are UTF-8, null-terminated.
#pragma once

#include <cstdint>

// The session's state, with the exit codes of g729a-decode where it fails.
enum WebStatus : int {
    WEB_DECODING = 0,  // frames left to decode: web_session_step goes on
    WEB_CANNOT_OPEN = 2,
    WEB_REFUSED = 3,  // not G.729: web_session_refusal says why
    WEB_FAILED = 4,   // reading the input or writing the output failed
    WEB_DONE = 5,     // every frame decoded and the output complete
};

enum WebRefusal : int {
    REFUSED_NONE = 0,
    REFUSED_FORMAT = 1,     // the format chunk declares other audio (the reason names it)
    REFUSED_NO_FRAMES = 2,  // not one whole frame
    REFUSED_PARITY = 3,     // too many parity failures among the frames judged
    REFUSED_CAPTURE = 4,    // a network capture, which the page does not read
    REFUSED_NOT_WAV = 5,    // named .wav, but does not begin with RIFF
};

enum WebInputKind : int { WEB_INPUT_WAV = 0, WEB_INPUT_CAPTURE = 1, WEB_INPUT_RAW = 2 };

struct WebSession;

extern "C" {
// Opens the input at input_path (its file name as the user gave it in
// name), judges it and, when it is G.729, creates the output at output_path.
WebSession *web_session_open(const char *input_path, const char *name, const char *output_path);
// Decodes up to max_frames more frames; returns how many it decoded. After
// the last it returns 0 and the status is WEB_DONE (or WEB_FAILED).
std::uint32_t web_session_step(WebSession *session, std::uint32_t max_frames);
void web_session_free(WebSession *session);

int web_session_status(const WebSession *session);
int web_session_refusal(const WebSession *session);
int web_session_input_kind(const WebSession *session);
// Why it failed or was refused, in English ("the format chunk declares
// 16-bit PCM", "No such file or directory"); empty otherwise.
const char *web_session_reason(const WebSession *session);
// Counts, as doubles (exact below 2^53) for the page's numbers: the whole
// frames in the input and those decoded so far; the frames its data chunk
// declares (-1 when it declares none); the bytes after the last whole frame;
// the frames judged and how many of them fail the parity check; the parity
// failures over every frame; the frames whose spectral envelope was repaired
// and those with values that are not finite.
double web_session_frames(const WebSession *session);
double web_session_frames_decoded(const WebSession *session);
double web_session_declared_frames(const WebSession *session);
double web_session_trailing_bytes(const WebSession *session);
double web_session_frames_judged(const WebSession *session);
double web_session_judged_failures(const WebSession *session);
double web_session_parity_failures(const WebSession *session);
double web_session_lsp_repairs(const WebSession *session);
double web_session_nonfinite_frames(const WebSession *session);
}
