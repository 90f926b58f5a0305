#include "decoder.h"

#include "bitstream.h"
#include "codec.h"
#include "excitation/subframe.h"
#include "lsp/lp_filters.h"
#include "post/highpass.h"
#include "post/postfilter.h"
#include "pcm.h"

// The previous frame's last 10 unfiltered samples, then the current frame.
static double synth_buffer[LP_ORDER + FRAME_LEN];
static double *synth_frame;

static FrameParams params;
static double frame_lpc[2 * LPC_SET_LEN];
static int frame_lags[2];

void decoder_init()
{
    vec_zero(synth_buffer, LP_ORDER);
    synth_frame = synth_buffer + LP_ORDER;
    core_decoder_init();
    postfilter_init();
    highpass_init();
}

void decode_frame(const unsigned char frame[10], int16_t out[80], int bad_frame)
{
    params[0] = bad_frame != 0;
    unpack_frame(frame, params + 1);
    params[4] = pitch_parity_error(params[3], params[4]);
    decode_subframes(params, synth_frame, frame_lpc, frame_lags);
    postfilter(synth_frame, frame_lpc, frame_lags);
    highpass_filter(synth_frame, FRAME_LEN);
    for (int i = 0; i < FRAME_LEN; i++)
        out[i] = pcm16_from_double(synth_frame[i]);
}

const double *decoded_samples()
{
    return synth_buffer + LP_ORDER;
}
