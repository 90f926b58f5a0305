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

PartFiles::PartFiles(const CaptureRun &run, const Group &group)
    : run_(run), group_(group), channels_(group.channels())
{
}

void PartFiles::audio(const int16_t *const pcm[], const double *const exact[], size_t frames)
{
    if (part_dropped_ || (open_ == nullptr && !open_part()))
        return;
    if (open_->write(pcm, exact, frames))
        run_.progress.add(frames);
    else
        drop_part();
}

void PartFiles::end_part(uint64_t gap_samples)
{
    const std::string ended = group_.path_of(part_);
    const bool written = commit_part();
    part_++;
    part_dropped_ = false;
    if (written)
        run_.console.warning(ended, "ends at a gap of " + seconds_text(gap_samples) + " in the " +
                                        (channels_ == 2 ? "call" : "stream") + " (more than " +
                                        std::to_string(run_.options.max_gap_seconds) +
                                        " s); what follows is in " + group_.path_of(part_));
}

bool PartFiles::open_part()
{
    const std::string path = group_.path_of(part_);
    part_dropped_ = true;
    if (run_.reserved.count(path) != 0)
        return fail(EXIT_CANNOT_OPEN, path,
                    "is the output of another input of this run; not replaced");
    auto target = std::make_unique<OutputTarget>();
    switch (target->admit(path, run_.settings)) {
    case ExistingOutput::WRITE: break;
    case ExistingOutput::SKIP:
        run_.console.detail(path, target->message());
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (problem_.empty())
                problem_ = "skipped: the output exists";
        }
        return false;
    case ExistingOutput::REFUSE: return fail(target->status(), path, target->message());
    }
    const AudioLayout layout{run_.settings.format, channels_, run_.settings.rate};
    // Written in pieces of OUTPUT_BUFFER_BYTES, whatever size the mixer
    // and the decoding hand on.
    target->set_buffer(OUTPUT_BUFFER_BYTES);
    if (!target->open(path, layout, run_.options.container,
                      {GuardedInput{&run_.capture_stat, run_.path}}, UINT64_MAX, TEMP_TAG))
        return fail(target->status(), path, target->message());
    open_ = std::move(target);
    open_path_ = path;
    part_dropped_ = false;
    return true;
}

bool PartFiles::commit_part()
{
    if (open_ == nullptr)
        return false;
    if (!open_->finish_samples()) {
        drop_part();
        return false;
    }
    // std::function wants a copyable task.
    std::shared_ptr<OutputTarget> target(std::move(open_));
    std::function<void()> task = [this, target, part = part_, path = open_path_] {
        make_whole(*target, part, path);
    };
    if (finishing_ == nullptr || !finishing_->try_add(task))
        task();
    return true;
}

void PartFiles::make_whole(OutputTarget &target, uint64_t part, const std::string &path)
{
    if (!target.make_whole()) {
        fail(target.status(), path, target.message());
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const size_t at = static_cast<size_t>(
        std::upper_bound(output_parts_.begin(), output_parts_.end(), part) - output_parts_.begin());
    output_parts_.insert(output_parts_.begin() + static_cast<ptrdiff_t>(at), part);
    outputs_.insert(outputs_.begin() + static_cast<ptrdiff_t>(at), path);
}

void PartFiles::drop_part()
{
    fail(open_->status(), open_path_, open_->message());
    open_.reset();
    part_dropped_ = true;
}

bool PartFiles::fail(int status, const std::string &subject, const std::string &text)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    run_.console.error(subject, text);
    status_ = std::max(status_, status);
    if (problem_.empty() || problem_ == "skipped: the output exists")
        problem_ = text;
    return false;
}