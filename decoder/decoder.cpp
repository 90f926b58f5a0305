#include "decoder_state.h"

#include <cmath>
#include <new>

#include "bitstream.h"
#include "g729a/decoder.h"
#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "lsp/lp_filters.h"
#include "double_pair.h"
#include "pcm.h"
#include "vectors.h"

static_assert(LSF_REPAIRED_LOW == G729A_LSP_LOW && LSF_REPAIRED_HIGH == G729A_LSP_HIGH,
              "the LSP repair flags are the interface's flags");
static_assert(sizeof(DecoderState) <= g729a::Decoder::state_bytes,
              "g729a::Decoder must hold the whole decoder state");
static_assert(alignof(DecoderState) <= 16, "g729a::Decoder aligns its state to 16 bytes");

void decoder_state_reset(DecoderState &state)
{
    vec_zero(state.speech, LP_ORDER + FRAME_LEN);
    lsp_state_reset(state.lsp);
    excitation_state_reset(state.excitation);
    postfilter_state_reset(state.postfilter);
    highpass_state_reset(state.highpass);
}

// The high-pass filter adds 1.9330735 times each output into the next, so
// once one output is not finite, none after it is: the frame's last sample
// tells.
unsigned nonfinite_flag(const double *speech)
{
    return std::isfinite(speech[FRAME_LEN - 1]) ? 0 : G729A_NONFINITE;
}

// Two samples at a time in SSE2 pairs.
unsigned frame_to_pcm16(const double *speech, int16_t *out)
{
    if constexpr (plain_forms_only) {
        for (int i = 0; i < FRAME_LEN; i++)
            out[i] = pcm16_from_double(speech[i]);
    } else {
        pcm16_from_doubles<double_pair>(speech, out, FRAME_LEN);
    }
    return nonfinite_flag(speech);
}

unsigned decoder_state_decode(DecoderState &state, const unsigned char *frame, int16_t *out,
                              bool lost)
{
    const FrameFields fields = frame_fields(frame, lost);
    double lpc[SUBFRAMES * LPC_SET_LEN];
    int lags[SUBFRAMES];
    double *const speech = state.speech + LP_ORDER;
    unsigned flags = lsp_frame_coefficients(state.lsp, fields.lsp, fields.lost, lpc);
    decode_subframes(state.excitation, fields, lpc, speech, lags);
    postfilter(state.postfilter, speech, lpc, lags);
    highpass_filter(state.highpass, speech, FRAME_LEN);
    return flags | frame_to_pcm16(speech, out);
}

// ---------------------------------------------------------------------------
// g729a::Decoder: the state constructed inside the object's own bytes.

namespace g729a {

static DecoderState &state_of(unsigned char *bytes)
{
    return *std::launder(reinterpret_cast<DecoderState *>(bytes));
}

static const DecoderState &state_of(const unsigned char *bytes)
{
    return *std::launder(reinterpret_cast<const DecoderState *>(bytes));
}

Decoder::Decoder()
{
    decoder_state_reset(*new (state_) DecoderState);
}

void Decoder::reset() { decoder_state_reset(state_of(state_)); }

unsigned Decoder::decode(const uint8_t frame[10], int16_t out[80], bool lost)
{
    return decoder_state_decode(state_of(state_), frame, out, lost);
}

const double *Decoder::samples() const { return state_of(state_).speech + LP_ORDER; }

struct DecoderStateAccess {
    static DecoderState &of(Decoder &decoder) { return state_of(decoder.state_); }
};

}  // namespace g729a

DecoderState &decoder_state_of(g729a::Decoder &decoder)
{
    return g729a::DecoderStateAccess::of(decoder);
}

// ---------------------------------------------------------------------------
// The C interface.

struct g729a_decoder {
    g729a::Decoder decoder;
};

g729a_decoder *g729a_decoder_new(void) { return new (std::nothrow) g729a_decoder; }

void g729a_decoder_free(g729a_decoder *decoder) { delete decoder; }

void g729a_decoder_reset(g729a_decoder *decoder) { decoder->decoder.reset(); }

unsigned g729a_decode(g729a_decoder *decoder, const unsigned char frame[10], int16_t out[80],
                      int lost)
{
    return decoder->decoder.decode(frame, out, lost != 0);
}

const double *g729a_decoded_samples(const g729a_decoder *decoder)
{
    return decoder->decoder.samples();
}

const char *g729a_version(void) { return G729A_VERSION; }

// ---------------------------------------------------------------------------
// The original interface: one decoder for the whole program.

static g729a::Decoder shared_decoder;

void decoder_init() { shared_decoder.reset(); }

unsigned decode_frame(const unsigned char frame[10], int16_t out[80], int bad_frame)
{
    return shared_decoder.decode(frame, out, bad_frame != 0);
}

const double *decoded_samples() { return shared_decoder.samples(); }
