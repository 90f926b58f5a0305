// The serial floor of decoding a frame.
//
// Kept: every piece of the frame whose operations form a dependent chain in
// a fixed order, computed as that chain with the decoder's order of terms:
//   - the 10-tap all-pole recurrences: 80 samples of LP synthesis, the two
//     22-sample impulse responses of the postfilter, 80 samples of the
//     postfilter's synthesis (204 samples, each a chain of 10 subtractions
//     that starts from the previous output);
//   - the high-pass recurrence over 80 samples and the gain smoothing over 80;
//   - the fixed-order sums: per subframe the seven lag correlations and the
//     two energies of the pitch postfilter, r0 and r1 of the impulse
//     response, the two gain-control energies, the code-vector energy, and the
//     adaptive-codebook sums, in place so that a short delay makes later
//     outputs wait for earlier ones;
//   - the frame's cos, log10, 10^y and sqrt calls.
// Independent chains overlap: the two impulse responses run interleaved, the
// seven correlations and each pair of energies accumulate side by side, and
// adaptive-codebook outputs run eight at a time.
// Chains of different stages follow one another as the decoder's stages do.
// The kernel's loops are written out here rather than shared with the
// decoder, so that no change to the decoder can move the floor.
//
// Left out, because its results do not depend on one another and so can be
// computed in any order or in parallel: unpacking the bits, decoding the
// indices, building the pulses, the LSP polynomials and weighting (short and
// independent of the signal), the residual filter and the tilt filter (each
// output a separate sum of inputs), mixing the excitation, the pitch
// postfilter's weighted sum, scaling by the gain, the conversion to 16 bits,
// and the copies of histories (here replaced by long linear buffers).
#include "serial_floor.h"

#include <cmath>
#include <cstring>

#include "bitstream.h"
#include "decoder_state.h"
#include "double_pair.h"
#include "excitation/pitch.h"
#include "excitation/subframe.h"
#include "libm.h"
#include "lsp/lp_filters.h"
#include "lsp/lsp_decoder.h"

namespace {

constexpr int HISTORY = 154;
constexpr int BLOCK_FRAMES = 1024;  // frames between rewinds of the linear buffers
constexpr int LINEAR_LEN = HISTORY + 80 * BLOCK_FRAMES;

double excitation[LINEAR_LEN];
double speech[LINEAR_LEN];
int position;  // start of the current frame in both buffers
double synth_mem[10], post_mem[10], highpass_mem[4];
double smoothed = 1.0;
double sink;

const double interp[31] = {
    0.898517,  0.769271,  0.448635,  0.095915,  -0.134333, -0.178528, -0.084919, 0.036952,
    0.095533,  0.068936,  0.0,       -0.050404, -0.050835, -0.014169, 0.023083,  0.033543,
    0.016774,  -0.007466, -0.01934,  -0.013755, 0.0,       0.0094,    0.009029,  0.002381,
    -0.003658, -0.005027, -0.002405, 0.00105,   0.00278,   0.002145,  0.0,
};

// y[i] = x[i] - a[1] y[i-1] - ... - a[10] y[i-10], the newest output first.
void all_pole(const double *a, const double *x, double *y, int n, double *mem)
{
    double y1 = mem[9], y2 = mem[8], y3 = mem[7], y4 = mem[6], y5 = mem[5];
    double y6 = mem[4], y7 = mem[3], y8 = mem[2], y9 = mem[1], y10 = mem[0];
    for (int i = 0; i < n; i++) {
        double s = x[i];
        s = s - a[1] * y1;
        s = s - a[2] * y2;
        s = s - a[3] * y3;
        s = s - a[4] * y4;
        s = s - a[5] * y5;
        s = s - a[6] * y6;
        s = s - a[7] * y7;
        s = s - a[8] * y8;
        s = s - a[9] * y9;
        s = s - a[10] * y10;
        y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5;
        y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = s;
        y[i] = s;
    }
    mem[0] = y10, mem[1] = y9, mem[2] = y8, mem[3] = y7, mem[4] = y6;
    mem[5] = y5, mem[6] = y4, mem[7] = y3, mem[8] = y2, mem[9] = y1;
}

// Two independent all-pole chains of 22 samples from zero memory, run side
// by side as the two lanes of a vector: the impulse responses of
// A(z/0.55)/A(z/0.7) of both subframes. Each lane's arithmetic is the scalar
// arithmetic of its own chain.
void all_pole_pair(const double *a, const double *b, double *u, double *v)
{
    double_pair c[11];
    for (int k = 1; k <= 10; k++)
        c[k] = double_pair{a[k], b[k]};
    double_pair y1 = {}, y2 = {}, y3 = {}, y4 = {}, y5 = {}, y6 = {}, y7 = {}, y8 = {}, y9 = {}, y10 = {};
    for (int i = 0; i < 22; i++) {
        double_pair s = {u[i], v[i]};
        s = s - c[1] * y1;
        s = s - c[2] * y2;
        s = s - c[3] * y3;
        s = s - c[4] * y4;
        s = s - c[5] * y5;
        s = s - c[6] * y6;
        s = s - c[7] * y7;
        s = s - c[8] * y8;
        s = s - c[9] * y9;
        s = s - c[10] * y10;
        y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = s;
        u[i] = s[0];
        v[i] = s[1];
    }
}

// The high-pass recurrence over n samples: each output a chain of a
// multiply and two additions from the output before.
double highpass_chain(const double *x, int n, double mem[4])
{
    double x1 = mem[0], x2 = mem[1], y1 = mem[2], y2 = mem[3];
    for (int i = 0; i < n; i++) {
        double x0 = x[i];
        double y0 = -0.93589199 * y2 + 0.93980581 * x0 + -1.8795834 * x1 + 1.9330735 * y1 +
                    0.93980581 * x2;
        x2 = x1, x1 = x0, y2 = y1, y1 = y0;
    }
    mem[0] = x1, mem[1] = x2, mem[2] = y1, mem[3] = y2;
    return y1;
}

// The gain smoothing over 40 samples, each a multiply and an addition
// from the one before, scaling out in place.
void smoothing_chain(double *out, double g, double *smoothed_gain)
{
    double sm = *smoothed_gain;
    for (int j = 0; j < 40; j++) {
        sm = sm * 0.9 + g;
        out[j] = out[j] * sm;
    }
    *smoothed_gain = sm;
}

// Both impulse responses and their r0 and r1, the four sums side by side.
void impulse_responses(const FloorFrame &f, double r0[2], double r1[2])
{
    double h[2][22] = {};
    for (int k = 0; k < 2; k++)
        std::memcpy(h[k], f.num + 11 * k, 11 * sizeof(double));
    all_pole_pair(f.den, f.den + 11, h[0], h[1]);
    double e0 = 0.0, e1 = 0.0, c0 = 0.0, c1 = 0.0;
    for (int i = 0; i < 22; i++) {
        e0 = e0 + h[0][i] * h[0][i];
        e1 = e1 + h[1][i] * h[1][i];
    }
    for (int i = 0; i < 21; i++) {
        c0 = c0 + h[0][i] * h[0][i + 1];
        c1 = c1 + h[1][i] * h[1][i + 1];
    }
    r0[0] = e0, r0[1] = e1, r1[0] = c0, r1[1] = c1;
}

// Outputs j..j+7 read no sample later than x[j+7-D+10] with the delay D at
// least 19, so eight consecutive outputs never read one another: their sums
// run as eight chains side by side, two to each pair of lanes.
void adaptive_sums(double *x, int T, int frac)
{
    const double *b = x - T;
    int p = -frac;
    if (p < 0) {
        p += 3;
        b -= 1;
    }
    const double *back = interp + p, *ahead = interp + 3 - p;
    for (int j = 0; j < 40; j += 8) {
        double_pair s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int i = 0; i < 10; i++) {
            const double_pair hb = {back[3 * i], back[3 * i]};
            const double_pair ha = {ahead[3 * i], ahead[3 * i]};
            s0 = s0 + (load_pair(b + j - i) * hb + load_pair(b + j + 1 + i) * ha);
            s1 = s1 + (load_pair(b + j + 2 - i) * hb + load_pair(b + j + 3 + i) * ha);
            s2 = s2 + (load_pair(b + j + 4 - i) * hb + load_pair(b + j + 5 + i) * ha);
            s3 = s3 + (load_pair(b + j + 6 - i) * hb + load_pair(b + j + 7 + i) * ha);
        }
        store_pair(x + j, s0);
        store_pair(x + j + 2, s1);
        store_pair(x + j + 4, s2);
        store_pair(x + j + 6, s3);
    }
}

}  // namespace

std::vector<FloorFrame> floor_frames(const std::vector<unsigned char> &stream)
{
    std::vector<FloorFrame> frames(stream.size() / 10);
    DecoderState state;
    decoder_state_reset(state);
    for (size_t n = 0; n < frames.size(); n++) {
        FloorFrame &f = frames[n];
        const FrameFields fields = unpack_frame(&stream[10 * n]);
        int t = 0, frac = 0;
        decode_pitch_lag(fields.subframe[0].lag_index, PITCH_MIN, PITCH_MAX, 0, &t, &f.frac[0]);
        int lags[2];
        lsp_frame_coefficients(state.lsp, fields.lsp, false, f.lpc);
        decode_subframes(state.excitation, fields, f.lpc, state.speech + 10, lags);
        t = lags[0];
        decode_pitch_lag(fields.subframe[1].lag_index, PITCH_MIN, PITCH_MAX, 40, &t, &frac);
        f.lag[0] = lags[0];
        f.lag[1] = lags[1];
        f.frac[1] = frac;
        if (fields.parity_error)
            f.frac[0] = 0;
        std::memcpy(f.lsf, state.lsp.last_good_lsf, sizeof f.lsf);
        for (int k = 0; k < 2; k++) {
            weight_lpc(f.lpc + 11 * k, 0.55, 10, f.num + 11 * k);
            weight_lpc(f.lpc + 11 * k, 0.7, 10, f.den + 11 * k);
            const int c = fields.subframe[k].codebook_index;
            f.pulse[4 * k + 0] = 5 * (c & 7);
            f.pulse[4 * k + 1] = 5 * ((c >> 3) & 7) + 1;
            f.pulse[4 * k + 2] = 5 * ((c >> 6) & 7) + 2;
            f.pulse[4 * k + 3] = 5 * ((c >> 10) & 7) + 3 + ((c >> 9) & 1);
        }
    }
    return frames;
}

void floor_reset()
{
    std::memset(excitation, 0, sizeof excitation);
    std::memset(speech, 0, sizeof speech);
    std::memset(synth_mem, 0, sizeof synth_mem);
    std::memset(post_mem, 0, sizeof post_mem);
    std::memset(highpass_mem, 0, sizeof highpass_mem);
    smoothed = 1.0;
    position = HISTORY;
    sink = 0.0;
}

void serial_floor_frame(const FloorFrame &f)
{
    if (position + 80 > LINEAR_LEN) {
        std::memmove(excitation, excitation + position - HISTORY, HISTORY * sizeof(double));
        std::memmove(speech, speech + position - HISTORY, HISTORY * sizeof(double));
        position = HISTORY;
    }
    double r0[2], r1[2];
    impulse_responses(f, r0, r1);

    double post[80];
    for (int k = 0; k < 2; k++) {
        double *e = excitation + position + 40 * k;
        double *s = speech + position + 40 * k;

        adaptive_sums(e, f.lag[k], f.frac[k]);

        // The code vector's energy and the predicted gain it gives.
        double code[40] = {};
        for (int i = 0; i < 4; i++)
            code[f.pulse[4 * k + i]] = (i & 1) ? 1.0 : -1.0;
        double energy = 0.01;
        for (int i = 0; i < 40; i++)
            energy = energy + code[i] * code[i];
        double x = 36 - 10 * decoder_log10(energy / 40) - 25.0;
        double gain = decoder_exp10(0.05 * x);
        sink += 20 * decoder_log10(gain + 1.0);
        for (int i = 0; i < 4; i++)
            e[f.pulse[4 * k + i]] += gain * code[f.pulse[4 * k + i]];

        all_pole(f.lpc + 11 * k, e, s, 40, synth_mem);

        // Pitch postfilter sums: seven correlations, then the two energies.
        int hi = f.lag[k] + 3, lo = f.lag[k] - 3;
        if (hi > 143)
            hi = 143, lo = 137;
        double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0, c5 = 0.0, c6 = 0.0;
        const double *d = s - lo;
        for (int j = 0; j < 40; j++) {
            c0 = c0 + s[j] * d[j];
            c1 = c1 + s[j] * d[j - 1];
            c2 = c2 + s[j] * d[j - 2];
            c3 = c3 + s[j] * d[j - 3];
            c4 = c4 + s[j] * d[j - 4];
            c5 = c5 + s[j] * d[j - 5];
            c6 = c6 + s[j] * d[j - 6];
        }
        const double r[7] = {c0, c1, c2, c3, c4, c5, c6};
        int best = 0;
        for (int t = 1; t < 7; t++)
            if (r[t] > r[best])
                best = t;
        double ed = 0.5, e0 = 0.5;
        for (int j = 0; j < 40; j++) {
            ed = ed + s[j - lo - best] * s[j - lo - best];
            e0 = e0 + s[j] * s[j];
        }
        sink += (r1[k] * 0.8) / r0[k] + ed / e0;

        double *out = post + 40 * k;
        all_pole(f.den + 11 * k, s, out, 40, post_mem);

        double ex = 0.0, er = 0.0;
        for (int j = 0; j < 40; j++) {
            ex = ex + out[j] * out[j];
            er = er + s[j] * s[j];
        }
        double g = ex == 0 ? 0.0 : std::sqrt(er / ex) * 0.09999999999999998;
        smoothing_chain(out, g, &smoothed);
    }

    const double y1 = highpass_chain(post, 80, highpass_mem);

    double lsp = 0.0;
    for (int i = 0; i < 10; i++)
        lsp += decoder_cos(f.lsf[i]);
    sink += lsp + y1;
    position += 80;
}

double floor_sink() { return sink; }

namespace {

// The latency-limit kernel's own histories, apart from the floor's.
struct LatencyState {
    double synth_mem[10], post_mem[10], highpass_mem[4];
    double smoothed;
    double sink;
};
LatencyState latency;

}  // namespace

void latency_limit_reset()
{
    latency = LatencyState{};
    latency.smoothed = 1.0;
}

void latency_limit_frame(const FloorFrame &f)
{
    // The excitation stands in as pulses of the frame's own lags, so the
    // inputs differ from frame to frame and nothing folds away.
    double e[80] = {}, s[80], post[80];
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 4; i++)
            e[40 * k + f.pulse[4 * k + i]] = (i & 1) ? f.lag[k] : -f.lag[k];
    double h[2][22] = {};
    for (int k = 0; k < 2; k++)
        std::memcpy(h[k], f.num + 11 * k, 11 * sizeof(double));
    for (int k = 0; k < 2; k++)
        all_pole(f.lpc + 11 * k, e + 40 * k, s + 40 * k, 40, latency.synth_mem);
    all_pole_pair(f.den, f.den + 11, h[0], h[1]);
    for (int k = 0; k < 2; k++) {
        all_pole(f.den + 11 * k, s + 40 * k, post + 40 * k, 40, latency.post_mem);
        // The gain waits for the subframe's last output, as the energy it
        // comes from does.
        smoothing_chain(post + 40 * k, h[k][21] * 1e-3 + post[40 * k + 39] * 0.0, &latency.smoothed);
    }
    latency.sink += highpass_chain(post, 80, latency.highpass_mem);
}

double latency_limit_sink() { return latency.sink; }
