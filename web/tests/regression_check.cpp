// The WebAssembly build against the native one: every regression input and
// shipped sample decodes to the 16-bit output the native build recorded.
// The doubles before rounding may differ in their last bits (the WebAssembly
// C library's cos, log10 and pow are not correctly rounded); whether they
// match is printed, not required. Run by Node.js with the real file system.
#include <cinttypes>
#include <cstdio>

#include "regression_inputs.h"

int main()
{
    int failures = 0;
    for (const regression::Recorded &r : regression::RECORDED) {
        regression::Input input;
        if (!regression::make_input(r.name, input)) {
            std::printf("FAIL %s: cannot build the input\n", r.name);
            failures++;
            continue;
        }
        const regression::Summary s = regression::decode_input(input);
        const bool same_pcm = s.frames == r.frames && s.pcm_hash == r.pcm_hash;
        failures += !same_pcm;
        std::printf("%s %s: %zu frames, 16-bit output %016" PRIx64 " (native %016" PRIx64
                    "), doubles %s\n",
                    same_pcm ? "ok  " : "FAIL", r.name, s.frames, s.pcm_hash, r.pcm_hash,
                    s.samples_hash == r.samples_hash ? "the same" : "differ in their last bits");
    }
    return failures == 0 ? 0 : 1;
}
