#include "decoder_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "assertion.h"
#include "bitstream.h"
#include "g729a/decoder.h"
#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "lsp/lp_filters.h"
#include "double_pair.h"
#include "frame_schedule.h"
#include "lanes.h"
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

// Two samples at a time in pairs, each pair read as two single loads: the
// samples were stored one by one a moment before (load_pair_of_singles).
unsigned frame_to_pcm16(const double *speech, int16_t *out)
{
    if constexpr (plain_forms_only) {
        for (int i = 0; i < FRAME_LEN; i++)
            out[i] = pcm16_from_double(speech[i]);
    } else {
        static_assert(FRAME_LEN % 2 == 0, "two samples a step");
        for (int i = 0; i < FRAME_LEN; i += 2)
            pcm16_from_lanes(load_pair_of_singles(speech + i), out + i);
    }
    return nonfinite_flag(speech);
}

unsigned decoder_state_decode(DecoderState &state, const unsigned char *frame, int16_t *out,
                              bool lost)
{
    const FrameFields fields = frame_fields(frame, lost);
    double lpc[SUBFRAMES * LPC_SET_LEN];
    unsigned flags = lsp_frame_coefficients(state.lsp, fields.lsp, fields.lost, lpc);
    synthesise_frame(state, fields, lpc);
    return flags | frame_to_pcm16(state.speech + LP_ORDER, out);
}

// What a call asks of one frame: a frame pointer of null that is not marked
// lost is concealed as a lost one, and flagged.
struct FrameRequest {
    bool lost;
    unsigned flags;  // G729A_NO_FRAME or 0, added to the decoder's flags
};

static FrameRequest frame_request(const unsigned char *frame, bool lost)
{
    const bool missing = frame == nullptr && !lost;
    return {lost || missing, missing ? G729A_NO_FRAME : 0u};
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
    const FrameRequest request = frame_request(frame, lost);
    return decoder_state_decode(state_of(state_), frame, out, request.lost) | request.flags;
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

static_assert(sizeof(g729a_decoder) == g729a::Decoder::state_bytes,
              "a C decoder is exactly a g729a::Decoder");
static_assert(alignof(g729a_decoder) == G729A_DECODER_ALIGN,
              "G729A_DECODER_ALIGN is the decoder's alignment");

static DecoderState &decoder_state_of(g729a_decoder &decoder)
{
    return decoder_state_of(decoder.decoder);
}

g729a_decoder *g729a_decoder_new(void) { return new (std::nothrow) g729a_decoder; }

void g729a_decoder_free(g729a_decoder *decoder) { delete decoder; }

void g729a_decoder_reset(g729a_decoder *decoder)
{
    if (decoder)
        decoder->decoder.reset();
}

unsigned g729a_decode(g729a_decoder *decoder, const unsigned char frame[10], int16_t out[80],
                      int lost)
{
    return decoder->decoder.decode(frame, out, lost != 0);
}

const double *g729a_decoded_samples(const g729a_decoder *decoder)
{
    return decoder ? decoder->decoder.samples() : nullptr;
}

size_t g729a_decoder_size(void) { return sizeof(g729a_decoder); }

g729a_decoder *g729a_decoder_init(void *memory, size_t size)
{
    if (memory == nullptr || size < sizeof(g729a_decoder) ||
        reinterpret_cast<std::uintptr_t>(memory) % G729A_DECODER_ALIGN != 0)
        return nullptr;
    return new (memory) g729a_decoder;
}

void g729a_decoder_copy(g729a_decoder *to, const g729a_decoder *from)
{
    if (to && from && to != from)
        to->decoder = from->decoder;
}

// ---------------------------------------------------------------------------
// Many decoders per call, in groups of MAX_LANES through the lane decoder.

// The unit in which x86-64 processors move memory into their caches.
constexpr std::size_t CACHE_LINE_BYTES = 64;

// Asks the processor to bring a decoder's state into its caches.
static void prefetch_state(const DecoderState &state)
{
    const char *bytes = reinterpret_cast<const char *>(&state);
    for (std::size_t at = 0; at < sizeof(DecoderState); at += CACHE_LINE_BYTES)
        __builtin_prefetch(bytes + at);
}

// Decodes the next frame of each of count decoders (C or C++ ones; lost of
// int or bool), each group's requests worked out as a single decode would.
template <typename DecoderType, typename LostType>
static void decode_many_in_lanes(DecoderType *const decoders[],
                                 const unsigned char *const frames[], int16_t *const outs[],
                                 const LostType lost[], unsigned flags_out[], std::size_t count)
{
    for (std::size_t first = 0; first < count; first += MAX_LANES) {
        const int n = static_cast<int>(std::min<std::size_t>(count - first, MAX_LANES));
        DecoderState *states[MAX_LANES];
        const unsigned char *group_frames[MAX_LANES];
        bool group_lost[MAX_LANES];
        unsigned added[MAX_LANES];
        unsigned flags[MAX_LANES];
        for (int i = 0; i < n; i++) {
            const std::size_t k = first + static_cast<std::size_t>(i);
            states[i] = &decoder_state_of(*decoders[k]);
            for (int j = 0; j < i; j++)
                G729A_ASSERT(states[j] != states[i]);  // the decoders of one call are distinct
            group_frames[i] = frames ? frames[k] : nullptr;
            const FrameRequest request = frame_request(group_frames[i], lost && lost[k]);
            group_lost[i] = request.lost;
            added[i] = request.flags;
        }
        // Many decoders' states do not fit in the caches: fetch the next
        // group's while this one decodes.
        const std::size_t next_end = std::min<std::size_t>(first + 2 * MAX_LANES, count);
        for (std::size_t k = first + MAX_LANES; k < next_end; k++)
            prefetch_state(decoder_state_of(*decoders[k]));
        decode_lanes(states, group_frames, outs + first, group_lost, flags, n);
        if (flags_out)
            for (int i = 0; i < n; i++)
                flags_out[first + static_cast<std::size_t>(i)] = flags[i] | added[i];
    }
}

void g729a_decode_many(g729a_decoder *const decoders[], const unsigned char *const frames[],
                       int16_t *const outs[], const int lost[], unsigned flags_out[],
                       size_t count)
{
    decode_many_in_lanes(decoders, frames, outs, lost, flags_out, count);
}

namespace g729a {

void decode_many(Decoder *const decoders[], const uint8_t *const frames[], int16_t *const outs[],
                 const bool lost[], unsigned flags[], std::size_t count)
{
    decode_many_in_lanes(decoders, frames, outs, lost, flags, count);
}

}  // namespace g729a

const char *g729a_version(void) { return G729A_VERSION; }

// ---------------------------------------------------------------------------
// The original interface: one decoder for the whole program.

static g729a::Decoder shared_decoder;

void decoder_init() { shared_decoder.reset(); }

unsigned decode_frame(const unsigned char frame[10], int16_t out[80], int bad_frame)
{
    return shared_decoder.decode(frame, out, bad_frame != 0);  // a null frame as decode's
}

const double *decoded_samples() { return shared_decoder.samples(); }
