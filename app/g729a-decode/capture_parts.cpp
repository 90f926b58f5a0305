// Capture outputs part by part, and the limit on those open at once.
#include "g729a-decode/capture_parts.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// Descriptors each open output holds: its temporary file and its folder.
constexpr size_t DESCRIPTORS_PER_OUTPUT = 2;
// Descriptors left for everything else: the capture being read, the
// report, what libraries open.
constexpr size_t DESCRIPTOR_HEADROOM = 16;
// Outputs open at once whatever the descriptor limit: within the temporary
// files of one process, and when resampling within about 90 MB of libsoxr's
// filter state (some 0.7 MB an output).
constexpr size_t MAX_OPEN_OUTPUTS = MAX_OPEN_TEMPORARIES - 24;
constexpr size_t MAX_OPEN_RESAMPLED_OUTPUTS = 128;

}  // namespace

// Descriptors open in this process now, or a guess where /proc cannot say.
static size_t descriptors_in_use()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return DESCRIPTOR_HEADROOM;
    size_t count = 0;
    while (const struct dirent *entry = readdir(fds))
        count += entry->d_name[0] != '.';
    closedir(fds);
    return count > 0 ? count - 1 : 0;  // less the listing's own
}

size_t open_outputs_allowed(bool resampled)
{
    size_t allowed = resampled ? MAX_OPEN_RESAMPLED_OUTPUTS : MAX_OPEN_OUTPUTS;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const size_t used = descriptors_in_use() + DESCRIPTOR_HEADROOM;
        const size_t free = limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur) - used : 0;
        allowed = std::min(allowed, free / DESCRIPTORS_PER_OUTPUT);
    }
    return std::max<size_t>(allowed, 1);
}

// "12.3 s".
std::string seconds_text(uint64_t samples)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(samples) / capture::CLOCK_RATE);
    return text;
}
