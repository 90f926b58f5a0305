// The whole state of one decoder, and the frame pipeline that runs on it.
#pragma once

#include <cstdint>

#include "codec.h"
#include "excitation/subframe.h"
#include "lsp/lsp_decoder.h"
#include "post/highpass.h"
#include "post/postfilter.h"

struct DecoderState {
    // The previous frame's last 10 unfiltered samples, then the current frame:
    // synthesised, then postfiltered and high-passed in place.
    double speech[LP_ORDER + FRAME_LEN];
    LspState lsp;
    ExcitationState excitation;
    PostfilterState postfilter;
    HighpassState highpass;
};

// The starting state of every stream.
void decoder_state_reset(DecoderState &state);

// Decodes one frame (not read when lost) into 80 16-bit samples; the doubles
// before rounding stay in state.speech + LP_ORDER. Returns the G729A_* flags.
unsigned decoder_state_decode(DecoderState &state, const unsigned char *frame, int16_t *out,
                              bool lost);

namespace g729a {
class Decoder;
}

// The state a g729a::Decoder holds.
DecoderState &decoder_state_of(g729a::Decoder &decoder);

// The last step of a frame: its 80 doubles rounded to 16 bits, and
// G729A_NONFINITE when one of them is not finite.
unsigned frame_to_pcm16(const double *speech, int16_t *out);

// G729A_NONFINITE when one of the frame's 80 doubles is infinite or NaN.
unsigned nonfinite_flag(const double *speech);
