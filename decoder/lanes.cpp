#include "lanes.h"

#include "assertion.h"
#include "cpu.h"
#include "forms.h"

bool four_lanes_supported()
{
#if defined(__x86_64__)
    static const bool avx = cpu_runs_avx();
    return avx;
#else
    // NEON (and any other base vector set) holds two doubles: four lanes
    // would take two registers per value and gain nothing over two.
    return false;
#endif
}

// Up to MAX_LANES streams, in the form asked for. The best form decodes a
// stream on its own with the scalar decoder, which takes about 5 % less
// time than four lanes with one of them busy.
static void decode_group(DecoderState *const states[], const unsigned char *const frames[],
                         int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                         LaneForm form)
{
    if (plain_forms_only || (form == LaneForm::best && count == 1)) {
        // The plain forms build decodes stream by stream.
        for (int i = 0; i < count; i++)
            flags[i] = decoder_state_decode(*states[i], frames[i], outs[i], lost[i]);
    } else if (form != LaneForm::two_lanes && four_lanes_supported()) {
        decode_four_lanes(states, frames, outs, lost, flags, count);
    } else {
        for (int first = 0; first < count; first += 2)
            decode_two_lanes(states + first, frames + first, outs + first, lost + first,
                             flags + first, count - first < 2 ? count - first : 2);
    }
}

void decode_lanes(DecoderState *const states[], const unsigned char *const frames[],
                  int16_t *const outs[], const bool lost[], unsigned flags[], int count,
                  LaneForm form)
{
    G729A_ASSERT(count >= 0);
    unsigned ignored[MAX_LANES];
    for (int first = 0; first < count; first += MAX_LANES) {
        const int n = count - first < MAX_LANES ? count - first : MAX_LANES;
        decode_group(states + first, frames + first, outs + first, lost + first,
                     flags ? flags + first : ignored, n, form);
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
