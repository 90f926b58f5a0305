// The four-lane form of the lane decoder: four streams per AVX vector. On
// x86-64 this file alone is compiled for AVX (not AVX2, and never with FMA:
// the build's -ffp-contract=off keeps every multiply and add apart), and
// decode_lanes calls it only where the processor has AVX. Elsewhere it is
// built for the base instruction set (two vector registers per value) and
// runs only when asked for by name.
#include "lane_pipeline.h"
#include "lanes.h"

#if defined(__x86_64__) && !defined(__AVX__)
#error "lanes_four.cpp is compiled with -mavx on x86-64"
#endif

void decode_four_lanes(DecoderState *const states[], const unsigned char *const frames[],
                       int16_t *const outs[], const bool lost[], unsigned flags[], int count)
{
    decode_frame_in_lanes<double_quad>(states, frames, outs, lost, flags, count);
}
