#include "lanes.h"

#include <cassert>

#include "forms.h"

bool four_lanes_supported()
{
    // Also false where the operating system does not save the AVX registers.
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// Streams of one call that a form takes at most.
static int lanes_per_call(LaneForm form)
{
    if (form != LaneForm::two_lanes && four_lanes_supported())
        return 4;
    return 2;
}

void decode_lanes(DecoderState *const states[], const unsigned char *const frames[],
                  int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                  LaneForm form)
{
    assert(count >= 0);
    unsigned ignored[MAX_LANES];
    const int width = lanes_per_call(form);
    for (int first = 0; first < count; first += width) {
        const int n = count - first < width ? count - first : width;
        unsigned *const frame_flags = flags ? flags + first : ignored;
        if constexpr (plain_forms_only) {
            // The plain forms build decodes stream by stream.
            for (int i = 0; i < n; i++)
                frame_flags[i] = decoder_state_decode(*states[first + i], frames[first + i],
                                                      outs[first + i], lost[first + i]);
        } else if (width == 4) {
            decode_four_lanes(states + first, frames + first, outs + first, lost + first,
                              frame_flags, n);
        } else {
            decode_two_lanes(states + first, frames + first, outs + first, lost + first,
                             frame_flags, n);
        }
    }
}

void decode_lanes(g729a::Decoder *const decoders[], const unsigned char *const frames[],
                  int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                  LaneForm form)
{
    for (int first = 0; first < count; first += MAX_LANES) {
        const int n = count - first < MAX_LANES ? count - first : MAX_LANES;
        DecoderState *states[MAX_LANES];
        for (int i = 0; i < n; i++)
            states[i] = &decoder_state_of(*decoders[first + i]);
        decode_lanes(states, frames + first, outs + first, lost + first,
                     flags ? flags + first : nullptr, n, form);
    }
}
