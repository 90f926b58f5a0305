#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec.h"
#include "decoder_state.h"
#include "excitation/fixed_codebook.h"
#include "excitation/subframe.h"

namespace {

using Pulses = std::vector<std::pair<int, double>>;  // position and sign

std::array<double, SUBFRAME_LEN> code_vector(const Pulses &pulses)
{
    std::array<double, SUBFRAME_LEN> v{};
    for (auto [pos, sign] : pulses)
        v[pos] = sign;
    return v;
}

void expect_pulses(int sign_index, int position_index, const Pulses &pulses)
{
    std::array<double, SUBFRAME_LEN> code;
    code.fill(3.0);  // stale contents must all be cleared
    decode_pulses(sign_index, position_index, code.data());
    const std::array<double, SUBFRAME_LEN> expected = code_vector(pulses);
    for (int i = 0; i < SUBFRAME_LEN; i++)
        EXPECT_EQ(code[i], expected[i]) << "S " << sign_index << ", C " << position_index
                                        << ", position " << i;
}

struct PulseCase {
    int sign_index;
    int position_index;
    Pulses pulses;
};

TEST(DecodePulses, PositionsAndSigns)
{
    const int distinct_tracks = (3 << 10) | (1 << 9) | (5 << 6) | (2 << 3) | 6;
    const PulseCase cases[] = {
        {0, 0, {{0, -1.0}, {1, -1.0}, {2, -1.0}, {3, -1.0}}},
        {15, 8191, {{35, 1.0}, {36, 1.0}, {37, 1.0}, {39, 1.0}}},
        {15, 512, {{0, 1.0}, {1, 1.0}, {2, 1.0}, {4, 1.0}}},
        // Each track's field and each sign bit lands on its own pulse.
        {0b0101, distinct_tracks, {{30, 1.0}, {11, -1.0}, {27, 1.0}, {19, -1.0}}},
        {0b1010, distinct_tracks, {{30, -1.0}, {11, 1.0}, {27, -1.0}, {19, 1.0}}},
        // Bits above bit 12 of C and above bit 3 of S play no part.
        {0x10, 0x2000, {{0, -1.0}, {1, -1.0}, {2, -1.0}, {3, -1.0}}},
        {0xFFF0 | 11, 0x7E000 | 3242, {{10, 1.0}, {26, 1.0}, {12, -1.0}, {18, 1.0}}},
    };
    for (const PulseCase &c : cases)
        expect_pulses(c.sign_index, c.position_index, c.pulses);
}

uint16_t next_seed(uint16_t seed)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(seed) * 31821u + 13849u) % 65536u);
}

// A fresh excitation state's noise source starts at 21845 and follows the
// recurrence from there.
TEST(NoiseSource, StartsAt21845AndFollowsTheRecurrence)
{
    ExcitationState state;
    excitation_state_reset(state);
    EXPECT_EQ(state.noise_seed, 21845);
    EXPECT_EQ(NOISE_SEED_START, 21845);
    uint16_t expected = 21845;
    for (int draw = 0; draw < 1000; draw++) {
        expected = next_seed(expected);
        ASSERT_EQ(noise_next(state.noise_seed), expected) << "draw " << draw;
        ASSERT_EQ(state.noise_seed, expected) << "draw " << draw;
    }
}

// The first lost frame of a stream takes the first four draws as C1, S1, C2, S2.
TEST(NoiseSource, FirstLostFrameDrawsAndPulses)
{
    ExcitationState state;
    excitation_state_reset(state);
    const int c1 = noise_next(state.noise_seed) & 0x1FFF;
    const int s1 = noise_next(state.noise_seed) & 0xF;
    const int c2 = noise_next(state.noise_seed) & 0x1FFF;
    const int s2 = noise_next(state.noise_seed) & 0xF;
    EXPECT_EQ(s1, 11);
    EXPECT_EQ(s2, 1);
    expect_pulses(s1, c1, {{10, 1.0}, {26, 1.0}, {12, -1.0}, {18, 1.0}});
    expect_pulses(s2, c2, {{0, 1.0}, {16, -1.0}, {17, -1.0}, {28, -1.0}});
}

// Each stream starts its noise afresh: resetting the excitation state, or the
// whole decoder's, brings the seed back to 21845 however far it has run.
TEST(NoiseSource, ResetStartsTheSequenceAgain)
{
    ExcitationState excitation;
    excitation_state_reset(excitation);
    DecoderState decoder;
    decoder_state_reset(decoder);
    for (uint16_t *seed : {&excitation.noise_seed, &decoder.excitation.noise_seed}) {
        for (int draw = 0; draw < 37; draw++)
            noise_next(*seed);
        ASSERT_NE(*seed, 21845);
    }
    excitation_state_reset(excitation);
    decoder_state_reset(decoder);
    EXPECT_EQ(excitation.noise_seed, 21845);
    EXPECT_EQ(decoder.excitation.noise_seed, 21845);
    EXPECT_EQ(noise_next(excitation.noise_seed), next_seed(21845));
}

}  // namespace
