// The synthesis half of a frame (excitation, LP synthesis, postfilter,
// high-pass) in two schedules that give the same bits.
#pragma once

#include "bitstream.h"
#include "decoder_state.h"

// Decodes both subframes' excitation, synthesises, postfilters and
// high-passes the frame into state.speech + LP_ORDER, from the frame's two
// LpcSets. The recurrences that do not depend on one another run side by
// side in the same loop (the second subframe's LP synthesis with the first
// subframe's postfilter synthesis, the second subframe's postfilter synthesis
// with the first subframe's gain smoothing and high-pass), and the sums that
// only read finished samples (the residual, the pitch postfilter's
// correlations and energies, the gain control's energies) are taken in the
// loop that makes those samples. Every sum keeps its order of terms and every
// recurrence its direction, so the doubles are those of the plain schedule.
void synthesise_frame(DecoderState &state, const FrameFields &fields, const double *lpc);

namespace reference {
// The plain schedule: each stage over its whole subframe or frame in turn.
void synthesise_frame(DecoderState &state, const FrameFields &fields, const double *lpc);
}  // namespace reference
