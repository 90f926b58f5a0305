// The two-lane form of the lane decoder: two streams per SSE2 vector, which
// every x86-64 processor has, or per NEON vector (float64x2_t) on aarch64.
#include "lane_pipeline.h"
#include "lanes.h"

void decode_two_lanes(DecoderState *const states[], const unsigned char *const frames[],
                      int16_t *const outs[], const bool lost[], unsigned flags[], int count)
{
    decode_frame_in_lanes<double_pair>(states, frames, outs, lost, flags, count);
}
