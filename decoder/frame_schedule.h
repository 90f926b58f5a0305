// The synthesis half of a frame (excitation, LP synthesis, postfilter,
// high-pass) in two schedules that give the same bits.
#pragma once

#include "bitstream.h"
#include "decoder_state.h"

// Decodes both subframes' excitation, synthesises, postfilters and
// high-passes the frame into state.speech + LP_ORDER, from the frame's two
// LpcSets. The recurrences that do not depend on one another run side by
// side in the same loop, and the independent sums beside them:
//   1. the impulse responses of both subframes' postfilters (which give the
//      tilt factors), with subframe 0's adaptive-codebook vector;
//   2. subframe 0's LP synthesis, with its residual, the pitch postfilter's
//      correlations and energies, the gain control's energy of the
//      synthesised samples, and subframe 1's adaptive-codebook vector;
//   3. subframe 1's LP synthesis (its excitation mixed sample by sample) and
//      subframe 0's postfilter synthesis in the two lanes of a pair, with
//      subframe 1's residual and sums and subframe 0's pitch postfilter and
//      tilt compensation;
//   4. subframe 1's pitch postfilter, tilt compensation and postfilter
//      synthesis, with subframe 0's gain smoothing and high-pass;
//   5. subframe 1's gain smoothing and high-pass.
// Every sum keeps its order of terms and every recurrence its direction,
// and the steps that change the state (lags, noise source, gains) keep
// their order, so the doubles and the state are those of the plain
// schedule.
void synthesise_frame(DecoderState &state, const FrameFields &fields, const double *lpc);

namespace reference {
// The plain schedule: each stage over its whole subframe or frame in turn.
void synthesise_frame(DecoderState &state, const FrameFields &fields, const double *lpc);
}  // namespace reference
