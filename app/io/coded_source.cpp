#include "io/coded_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/capture_magic.h"
#include "io/wav_format.h"

static_assert(capture::CAPTURE_MAGIC_BYTES <= INPUT_TAG_BYTES,
              "the tag read holds a capture's magic number");

InputKind input_kind_of(const unsigned char *head, size_t head_len)
{
    if (has_riff_tag(head, head_len))
        return InputKind::RIFF_WAV;
    if (capture::has_capture_magic(head, head_len))
        return InputKind::CAPTURE;
    return InputKind::RAW_FRAMES;
}

InputKind input_kind_of_file(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return InputKind::RAW_FRAMES;
    unsigned char head[INPUT_TAG_BYTES];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return input_kind_of(head, got);
}

CodedSource::~CodedSource()
{
    if (owns_fd_)
        close(fd_);
}

// Records why opening failed and returns the status.
CodedSource::Status CodedSource::fail(Status status, const std::string &reason, int error_number)
{
    reason_ = reason;
    errno_ = error_number;
    status_ = status;
    return status;
}

Failure CodedSource::failure() const
{
    switch (status_) {
    case CANNOT_OPEN: return Failure{Step::OPEN, path_, errno_, reason_};
    case NOT_G729: return Failure{Step::FORMAT, path_, 0, "not G.729: " + reason_};
    case READ_FAILED: return Failure{Step::READ, path_, errno_, reason_};
    case OK: break;
    }
    if (read_failed_)
        return system_failure(Step::READ, path_, errno_);
    return Failure{};
}

// Reads until len bytes are in or the source has ended or failed.
size_t CodedSource::read_fully(unsigned char *dst, size_t len)
{
    size_t done = 0;
    if (in_memory_) {
        done = std::min(len, memory_len_ - memory_pos_);
        if (done != 0)
            std::memcpy(dst, memory_ + memory_pos_, done);
        memory_pos_ += done;
        at_end_ = memory_pos_ == memory_len_;
    }
    while (done < len && !at_end_) {
        ssize_t n = ::read(fd_, dst + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            at_end_ = true;
        } else if (errno != EINTR) {
            read_failed_ = true;
            errno_ = errno;
            at_end_ = true;
        }
    }
    bytes_read_ += done;
    return done;
}

CodedSource::Status CodedSource::open(const std::string &path, bool force_raw)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return fail(CANNOT_OPEN, std::strerror(errno), errno);
    owns_fd_ = true;
    return open_descriptor(force_raw);
}

CodedSource::Status CodedSource::open_standard_input(bool force_raw)
{
    fd_ = STDIN_FILENO;
    return open_descriptor(force_raw);
}

CodedSource::Status CodedSource::open_memory(const unsigned char *data, size_t len, bool force_raw)
{
    in_memory_ = true;
    memory_ = data;
    memory_len_ = len;
    return read_head(force_raw);
}

std::optional<uint64_t> CodedSource::known_length() const
{
    if (in_memory_)
        return memory_len_;
    if (is_regular_file())
        return static_cast<uint64_t>(stat_.st_size);
    return std::nullopt;
}

// Checks the open descriptor is not a folder, then reads the head.
CodedSource::Status CodedSource::open_descriptor(bool force_raw)
{
    if (fstat(fd_, &stat_) != 0)
        return fail(CANNOT_OPEN, std::strerror(errno), errno);
    if (S_ISDIR(stat_.st_mode))
        return fail(CANNOT_OPEN, std::strerror(EISDIR), EISDIR);
    return read_head(force_raw);
}

// Reads the tag, and for a WAV file the rest of its head, and finds where
// the frames lie.
CodedSource::Status CodedSource::read_head(bool force_raw)
{
    if (!force_raw)
        head_len_ = read_fully(head_, INPUT_TAG_BYTES);
    kind_ = force_raw ? InputKind::RAW_FRAMES : input_kind_of(head_, head_len_);
    if (kind_ == InputKind::RIFF_WAV)
        head_len_ += read_fully(head_ + head_len_, sizeof head_ - head_len_);
    if (read_failed_)
        return fail(READ_FAILED, std::strerror(errno_), errno_);

    // A regular file's length is known from the start; a stream's only when
    // it ended within the head.
    const std::optional<uint64_t> length = known_length();
    const bool size_known = length.has_value() || at_end_;
    const uint64_t file_size = length.value_or(head_len_);
    if (kind_ == InputKind::RIFF_WAV) {
        if (std::optional<std::string> other = declared_non_g729_format(head_, head_len_))
            return fail(NOT_G729, *other, 0);
        riff_size_ = riff_size_of(head_, head_len_);
        region_ = find_frame_region(head_, head_len_, file_size, size_known);
    } else {
        region_ = FrameRegion{0, size_known ? file_size : 0, size_known};
    }
    // The region starts inside the head: a "data" chunk lies within it, and
    // a head shorter than its offset means the source has already ended.
    head_pos_ = static_cast<size_t>(std::min<uint64_t>(region_.offset, head_len_));
    frame_bytes_left_ = region_.length_known ? region_.length : UINT64_MAX;
    return OK;
}

size_t CodedSource::read(unsigned char *dst, size_t max_frames)
{
    const uint64_t want =
        std::min<uint64_t>(uint64_t{max_frames} * g729a::FRAME_BYTES, frame_bytes_left_);
    size_t got = std::min<size_t>(static_cast<size_t>(want), head_len_ - head_pos_);
    std::memcpy(dst, head_ + head_pos_, got);
    head_pos_ += got;
    if (got < want)
        got += read_fully(dst + got, static_cast<size_t>(want) - got);
    if (frame_bytes_left_ != UINT64_MAX)
        frame_bytes_left_ -= got;

    // A piece of a frame is left over only at the end of the frames.
    if (got % g729a::FRAME_BYTES != 0)
        trailing_bytes_ = got % g729a::FRAME_BYTES;
    return got / g729a::FRAME_BYTES;
}
