// A program written for the original interface, as before 1.2.0.
#include <g729a/decoder.h>

int main()
{
    unsigned char frame[10] = {};
    int16_t out[80];
    decoder_init();
    return static_cast<int>(decode_frame(frame, out, 0) & 0) + (decoded_samples() == nullptr);
}
