// Prints the summary of one regression input's decode:
//   regression_dump NAME    one line: the name, both hashes and the counts
//   regression_dump --list  the input names, one a line
//   regression_dump --libm  which cos, log10 and 10^y the decoder uses here
// One input per process, so the decode starts from the load-time state.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "libm.h"
#include "regression_inputs.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const std::string &name : regression::input_names())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--libm") == 0) {
        std::printf("%s\n", decoder_libm_correctly_rounded() ? "correctly rounded" : "C library");
        return 0;
    }
    regression::Input input;
    if (argc != 2 || !regression::make_input(argv[1], input)) {
        std::fprintf(stderr, "usage: regression_dump NAME | --list | --libm (unknown or unreadable input)\n");
        return 2;
    }
    const regression::Summary s = regression::decode_input(input);
    std::printf("%s pcm=%016" PRIx64 " samples=%016" PRIx64
                " frames=%zu nan=%zu inf=%zu saturated=%zu zero=%zu\n",
                argv[1], s.pcm_hash, s.samples_hash, s.frames, s.nan_samples,
                s.infinite_samples, s.saturated_pcm, s.zero_pcm);
    return 0;
}
