// G.729 Annex A speech decoder: the C++ interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729a.h"

namespace g729a {

// A coded frame's bytes, the samples it decodes to, and their rate in Hz
// (the values of G729A_FRAME_BYTES, G729A_FRAME_SAMPLES, G729A_SAMPLE_RATE).
inline constexpr std::size_t FRAME_BYTES = G729A_FRAME_BYTES;
inline constexpr std::size_t FRAME_SAMPLES = G729A_FRAME_SAMPLES;
inline constexpr uint32_t SAMPLE_RATE = G729A_SAMPLE_RATE;

// One stream's decoder: 10-byte frames in, 80 samples of 16-bit speech at
// 8000 Hz out. The whole state lives inside the object, so decoders are
// independent values: copying one gives a decoder that continues the same
// stream, and different decoders may be used on different threads at once.
class G729A_API Decoder {
public:
    // Bytes of state the object holds.
    static constexpr std::size_t state_bytes = 4864;

    // A decoder in its starting state.
    Decoder();

    // Back to the starting state, to decode a new stream.
    void reset();

    // Decodes the next frame into out; lost marks a frame that did not
    // arrive, which is concealed (frame is then not read). Returns the
    // frame's G729A_* flags.
    unsigned decode(const uint8_t frame[FRAME_BYTES], int16_t out[FRAME_SAMPLES], bool lost = false);

    // The 80 samples of the frame decoded last, as doubles just before they
    // were rounded to 16 bits.
    const double *samples() const;

private:
    friend struct DecoderStateAccess;  // the library's own multi-stream decoding
    alignas(16) unsigned char state_[state_bytes];
};

}  // namespace g729a
