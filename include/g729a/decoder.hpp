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
    // arrive, which is concealed (frame is then not read). A null frame
    // that is not marked lost is concealed too and adds G729A_NO_FRAME.
    // Returns the frame's G729A_* flags.
    unsigned decode(const uint8_t frame[FRAME_BYTES], int16_t out[FRAME_SAMPLES], bool lost = false);

    // The 80 samples of the frame decoded last, as doubles just before they
    // were rounded to 16 bits.
    const double *samples() const;

private:
    friend struct DecoderStateAccess;  // the library's own multi-stream decoding
    alignas(16) unsigned char state_[state_bytes];
};

// Since 1.2.0: the next frame of each of count decoders in one call, several
// streams at once in the lanes of a vector: exactly what
// decoders[i]->decode(frames[i], outs[i], lost[i]) gives for each i, bit for
// bit. The decoders must be distinct; lost and flags may be null (every
// frame arrived; flags not wanted); frames[i] null with lost[i] false is
// concealed and flagged G729A_NO_FRAME; threads may call it at once on
// disjoint sets of decoders. See g729a_decode_many in <g729a/g729a.h>.
G729A_API void decode_many(Decoder *const decoders[], const uint8_t *const frames[],
                           int16_t *const outs[], const bool lost[], unsigned flags[],
                           std::size_t count);

}  // namespace g729a
