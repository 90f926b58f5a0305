// --copy-other: a file that is not G.729 (a PCM WAV, say) carried into the
// output tree unchanged, appearing whole or not at all as every output does.
#pragma once

#include <string>

#include "g729a-decode/conversion.h"

struct CopyOutcome {
    int status = EXIT_DONE;
    std::string message;   // the failure, or "exists; skipped" under --skip-existing
    bool skipped = false;  // the destination exists and --skip-existing left it
};

// Copies source to destination through a temporary file beside it, synced
// and renamed into place, its folders created as needed; --no-clobber and
// --skip-existing (in settings) apply as to decoded outputs.
CopyOutcome copy_whole(const std::string &source, const std::string &destination,
                       const DecodeSettings &settings);
