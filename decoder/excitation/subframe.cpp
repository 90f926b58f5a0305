#include "subframe.h"

#include "excitation/fixed_codebook.h"
#include "excitation/gains.h"
#include "excitation/pitch.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"

double excitation_buffer[EXCITATION_HISTORY + FRAME_LEN];
double synthesis_memory[LP_ORDER];
double pitch_gain;
double code_gain;
double sharpening_factor;
int32_t prev_lag;

// Cosines of the LSF reset vector to four decimals; only program loading sets it.
double prev_frame_lsp[LP_ORDER] = {0.9595,  0.8413,  0.6549,  0.4154,  0.1423,
                                   -0.1423, -0.4154, -0.6549, -0.8413, -0.9595};

static double *const frame_excitation = excitation_buffer + EXCITATION_HISTORY;

void core_decoder_init()
{
    vec_zero(excitation_buffer, EXCITATION_HISTORY);
    vec_zero(synthesis_memory, LP_ORDER);
    sharpening_factor = 0.2;
    prev_lag = 60;
    code_gain = 0.0;
    pitch_gain = 0.0;
    lsp_decoder_reset();
}

// The lag of a subframe that cannot be decoded: the last one, which then
// grows by one sample up to PITCH_MAX.
static int extrapolate_lag()
{
    int T = prev_lag;
    prev_lag = prev_lag + 1;
    if (prev_lag > PITCH_MAX)
        prev_lag = PITCH_MAX;
    return T;
}

void decode_subframes(int32_t *params, double *synth, double *lpc, int *lags)
{
    const int bad_frame = params[0];
    double lsp_new[LP_ORDER];
    lsp_decode(params + 1, lsp_new, bad_frame);
    lsp_interpolate(prev_frame_lsp, lsp_new, lpc);
    vec_copy(lsp_new, prev_frame_lsp, LP_ORDER);

    int T = 0, f = 0;
    for (int k = 0; k < 2; k++) {
        const int s = k * SUBFRAME_LEN;
        double *e = frame_excitation + s;

        const bool lag_received = k == 0 ? bad_frame + params[4] == 0 : bad_frame == 0;
        if (lag_received) {
            decode_pitch_lag(k == 0 ? params[3] : params[8], PITCH_MIN, PITCH_MAX, s, &T, &f);
            prev_lag = T;
        } else {
            T = extrapolate_lag();
            f = 0;
        }
        lags[k] = T;

        adaptive_excitation(e, T, f, SUBFRAME_LEN);

        int32_t *position_index = k == 0 ? &params[5] : &params[9];
        int32_t *sign_index = position_index + 1;
        if (bad_frame != 0) {
            *position_index = noise_next() & 0x1FFF;
            *sign_index = noise_next() & 0xF;
        }
        double fc[SUBFRAME_LEN];
        decode_pulses(*sign_index, *position_index, fc);

        // Pitch sharpening, in place: for T < 20 it feeds on itself.
        for (int i = T; i < SUBFRAME_LEN; i++)
            fc[i] = fc[i] + sharpening_factor * fc[i - T];

        decode_gains(k == 0 ? params[7] : params[11], fc, SUBFRAME_LEN, bad_frame,
                     &pitch_gain, &code_gain);

        sharpening_factor = pitch_gain;
        if (pitch_gain > 0.7945)
            sharpening_factor = 0.7945;
        else if (pitch_gain < 0.2)
            sharpening_factor = 0.2;

        for (int i = 0; i < SUBFRAME_LEN; i++)
            e[i] = pitch_gain * e[i] + code_gain * fc[i];

        synthesis_filter(lpc + k * LPC_SET_LEN, e, synth + s, SUBFRAME_LEN, synthesis_memory, 1);
    }

    vec_copy(excitation_buffer + FRAME_LEN, excitation_buffer, EXCITATION_HISTORY);
}
