// The interleaved frame schedule leaves every bit of the decoder state as
// the plain schedule does, frame after frame: on the regression inputs
// (speech, fixed patterns, random and lost frames, an input whose energies
// overflow into infinities and NaN) and from a run of lost frames after a
// reset, whose silent subframes take the gain control's zero-energy path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitstream.h"
#include "decoder_state.h"
#include "frame_schedule.h"
#include "lsp/lsp_decoder.h"
#include "regression_inputs.h"

namespace {

// The first frame after which the two schedules' states differ, or -1.
long first_difference(const regression::Input &in)
{
    DecoderState interleaved, plain;
    decoder_state_reset(interleaved);
    std::memcpy(&plain, &interleaved, sizeof plain);  // padding included
    for (size_t n = 0; n < in.frames.size(); n++) {
        const FrameFields fields = frame_fields(in.frames[n].data(), in.bad_frame[n] != 0);
        double lpc[SUBFRAMES * LPC_SET_LEN];
        lsp_frame_coefficients(interleaved.lsp, fields.lsp, fields.lost, lpc);
        synthesise_frame(interleaved, fields, lpc);
        lsp_frame_coefficients(plain.lsp, fields.lsp, fields.lost, lpc);
        reference::synthesise_frame(plain, fields, lpc);
        if (std::memcmp(&interleaved, &plain, sizeof plain) != 0)
            return static_cast<long>(n);
    }
    return -1;
}

TEST(FrameSchedule, LeavesThePlainSchedulesStateOnEveryRegressionInput)
{
    for (const std::string &name : regression::input_names()) {
        regression::Input in;
        ASSERT_TRUE(regression::make_input(name, in)) << name;
        EXPECT_EQ(first_difference(in), -1) << name;
    }
}

TEST(FrameSchedule, LeavesThePlainSchedulesStateThroughSilenceAfterAReset)
{
    regression::Input in;
    ASSERT_TRUE(regression::make_input("en-female-hello", in));
    in.frames.insert(in.frames.begin(), 8, test_support::CodedFrame{});
    in.bad_frame.insert(in.bad_frame.begin(), 8, 1);
    EXPECT_EQ(first_difference(in), -1);
}

}  // namespace
