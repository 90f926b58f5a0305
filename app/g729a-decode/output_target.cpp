#include "g729a-decode/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io/wav_format.h"

ExistingOutput existing_output(const DecodeSettings &settings, const std::string &path)
{
    struct stat st;
    if (!(settings.skip_existing || settings.no_clobber) || path == "-" ||
        lstat(path.c_str(), &st) != 0)
        return ExistingOutput::WRITE;
    return settings.skip_existing ? ExistingOutput::SKIP : ExistingOutput::REFUSE;
}

std::optional<uint64_t> frames_in_existing_output(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    unsigned char head[OUTPUT_HEAD_BYTES];
    struct stat st;
    const ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    return coded_frames_in_output_head(head, static_cast<size_t>(got), static_cast<uint64_t>(st.st_size));
}

OutputTarget::~OutputTarget() { discard(); }

ExistingOutput OutputTarget::admit(const std::string &path, const DecodeSettings &settings)
{
    // "-" on a standard output that was closed when the program started
    // would be /dev/null.
    if (path == "-" && settings.standard_output_closed) {
        fail(EXIT_CANNOT_OPEN, "cannot write: it is closed");
        return ExistingOutput::REFUSE;
    }
    const ExistingOutput verdict = existing_output(settings, path);
    if (verdict == ExistingOutput::SKIP)
        message_ = "exists; skipped";
    else if (verdict == ExistingOutput::REFUSE)
        fail(EXIT_CANNOT_OPEN, "exists; not replaced (--no-clobber)");
    return verdict;
}

bool OutputTarget::fail(const Failure &failure)
{
    const FailureWording wording = word_failure(failure, FileRole::OUTPUT);
    return fail(wording.exit_status, wording.message);
}

bool OutputTarget::fail(int status, const std::string &message)
{
    status_ = status;
    message_ = message;
    discard();
    return false;
}

bool OutputTarget::open_stream(const std::string &path, const std::vector<GuardedInput> &inputs,
                               const char *temp_tag)
{
    to_stdout_ = path == "-";
    struct stat st;
    const bool exists = to_stdout_ ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
    // Only a regular file can be destroyed by writing it (a terminal may
    // well be both standard input and standard output).
    for (const GuardedInput &input : inputs)
        if (exists && S_ISREG(st.st_mode) && same_file(st, *input.file_stat))
            return fail(EXIT_CANNOT_OPEN, "is the input " + input.name + "; not overwritten");
    if (to_stdout_) {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        // Rewinding a file opened for appending would write at its end.
        seekable_ = exists && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND);
        return true;
    }
    switch (file_.open(path, inputs.empty() ? nullptr : inputs.front().file_stat, temp_tag)) {
    case OutputFile::OK:
        seekable_ = file_.seekable();
        return true;
    case OutputFile::SAME_AS_SOURCE:
        return fail(EXIT_CANNOT_OPEN, "is the input " + inputs.front().name + "; not overwritten");
    default:
        return fail(file_.failure());
    }
}

bool OutputTarget::open(const std::string &path, const AudioLayout &layout, Container container,
                        const std::vector<GuardedInput> &inputs, uint64_t sample_frames,
                        const char *temp_tag)
{
    if (!open_stream(path, inputs, temp_tag))
        return false;
    if (buffer_bytes_ > 0 && !to_stdout_) {
        buffer_ = std::make_unique<char[]>(buffer_bytes_);
        setvbuf(file_.stream(), buffer_.get(), _IOFBF, buffer_bytes_);
    }
    writer_ = std::make_unique<SampleWriter>(to_stdout_ ? stdout : file_.stream(), layout,
                                             container, seekable_);
    switch (writer_->begin(sample_frames)) {
    case SampleWriter::OK:
        break;
    case SampleWriter::TOO_LARGE:
    case SampleWriter::WRITE_FAILED: return fail(writer_->failure());
    }
    sink_ = std::make_unique<AudioSink>(*writer_, layout);
    return true;
}

bool OutputTarget::write(const int16_t *const pcm[], const double *const exact[], size_t count)
{
    const AudioSink::Status status = sink_->write(pcm, exact, count);
    return status == AudioSink::OK || fail(sink_->failure());
}

bool OutputTarget::flush_standard_output()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    return fail(system_failure(Step::WRITE, "-", errno != 0 ? errno : EIO));
}

bool OutputTarget::commit() { return finish_samples() && make_whole(); }

bool OutputTarget::finish_samples()
{
    const AudioSink::Status status = sink_->finish();
    if (status != AudioSink::OK)
        return fail(sink_->failure());
    if (to_stdout_ && !flush_standard_output())
        return false;
    sink_.reset();
    writer_.reset();
    return true;
}

bool OutputTarget::make_whole()
{
    if (!to_stdout_ && file_.commit() != OutputFile::OK)
        return fail(file_.failure());
    return true;
}

void OutputTarget::discard()
{
    sink_.reset();
    writer_.reset();
    if (!to_stdout_)
        file_.discard();
}
