#include "gains.h"

#include <cmath>

#include "libm.h"
#include "tables/excitation_tables.h"

double energy_history[4] = {-14.0, -14.0, -14.0, -14.0};

void decode_gains(int index, const double *code, int length, int bad_frame,
                  double *pitch_gain, double *code_gain)
{
    if (bad_frame != 0) {
        *pitch_gain = *pitch_gain * 0.9;
        if (*pitch_gain > 0.9)
            *pitch_gain = 0.9;
        *code_gain = *code_gain * 0.98;
        energy_history_attenuate(energy_history);
        return;
    }
    int ra = gain_map_a[(index >> 4) & 7];
    int rb = gain_map_b[index & 15];
    *pitch_gain = gain_codebook_a[ra][0] + gain_codebook_b[rb][0];
    double predicted;
    predict_code_gain(energy_history, code, length, &predicted);
    double gamma = gain_codebook_a[ra][1] + gain_codebook_b[rb][1];
    *code_gain = gamma * predicted;
    energy_history_update(energy_history, gamma);
}

void predict_code_gain(const double *history, const double *code, int length,
                       double *predicted)
{
    double energy = 0.01;
    for (int i = 0; i < length; i++)
        energy = energy + code[i] * code[i];
    double x = 36 - 10 * decoder_log10(energy / length);
    for (int i = 0; i < 4; i++)
        x = x + history[i] * energy_predictor[i];
    *predicted = decoder_exp10(0.05 * x);
}

static void energy_history_shift(double *history)
{
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
}

void energy_history_update(double *history, double gamma)
{
    energy_history_shift(history);
    history[0] = 20 * decoder_log10(gamma);
}

void energy_history_attenuate(double *history)
{
    double mean = (0.0 + history[0] + history[1] + history[2] + history[3]) * 0.25;
    double v = mean - 4.0;
    if (v < -14.0)
        v = -14.0;
    energy_history_shift(history);
    history[0] = v;
}
