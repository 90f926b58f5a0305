// The coded input of the commands: a file or standard input, recognised by
// its content and served as whole 10-byte G.729 frames.
//
// What is accepted, in one place:
//   - A source that begins with "RIFF" is a WAV file. Its first 64 KiB are
//     read as its head. When bytes 8 to 11 are "WAVE", the chunks are walked
//     from offset 12 (4-byte tag, 4-byte little-endian size, payload padded
//     to an even length) to the first "data" chunk, whose payload holds the
//     frames: its size in bytes, or everything to the end of the source when
//     the size is 0 or larger than the file holds. Without a "data" chunk
//     before a chunk runs past the end of the file or past 64 KiB, and for
//     any other form type, the frames run from offset 44 to the end. A
//     format chunk that plainly declares another format (PCM, µ-law, float,
//     MPEG and the rest of wav_format.h) is refused; no format chunk, the
//     G.729 tags, vendor tags and format chunks whose fields disagree are
//     decoded, because recorders write odd headers over G.729 data.
//   - A source that begins with the magic number of a pcap or pcapng file
//     is a network capture, whose RTP streams g729a-decode reads through
//     libpcap, not through this class. Opened here it is served as raw
//     frames, as before captures were recognised, and kind() says what it
//     is, so that each command decides what to do with it.
//   - Anything else, or any source when raw input is asked for, is a raw
//     stream of frames from its first byte to its end (call recorders and
//     payload dumps keep frames that way).
//   - Bytes at the end that do not make a whole frame are not decoded; how
//     many there were is told, so that the command can warn about them.
//   - "-" is standard input; pipes and regular files are read alike.
//   - A source held in memory (the bytes a Python file object gave) is read
//     as a regular file of that length would be.
//
// A new kind of input is one more InputKind and one more case in
// input_kind_of, from its leading magic number.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/failure.h"
#include "io/wav_source.h"

enum class InputKind { RIFF_WAV, CAPTURE, RAW_FRAMES };

// The kind of input whose first bytes are head (head_len of them, at least
// INPUT_TAG_BYTES unless the source is shorter).
constexpr size_t INPUT_TAG_BYTES = 4;
InputKind input_kind_of(const unsigned char *head, size_t head_len);

// The kind of the file at path, from its first bytes. A file that cannot be
// opened or read is taken as raw frames: opening it as a source then says
// why it cannot be.
InputKind input_kind_of_file(const std::string &path);

class CodedSource {
public:
    enum Status { OK, CANNOT_OPEN, NOT_G729, READ_FAILED };

    CodedSource() = default;
    CodedSource(const CodedSource &) = delete;
    CodedSource &operator=(const CodedSource &) = delete;
    ~CodedSource();

    // Opens the file at path (taken as it is: "-" is a file of that name),
    // reads its head and finds its frames. force_raw takes every source as
    // raw frames. On failure, reason() says why in English and
    // error_number() holds errno when a system call failed.
    Status open(const std::string &path, bool force_raw);

    // The same for standard input.
    Status open_standard_input(bool force_raw);

    // The same for the len bytes at data, which must outlive the source.
    Status open_memory(const unsigned char *data, size_t len, bool force_raw);

    // Reads up to max_frames whole frames into dst (10 bytes each) and
    // returns how many; fewer only at the end of the frames or on a read
    // error, which read_failed() then tells.
    size_t read(unsigned char *dst, size_t max_frames);

    InputKind kind() const { return kind_; }
    const struct stat &file_stat() const { return stat_; }
    bool is_regular_file() const { return S_ISREG(stat_.st_mode); }
    // The RIFF size at offset 4 (0 for raw input).
    uint32_t riff_size() const { return riff_size_; }
    // The number of whole frames, when it is known before reading them.
    bool frames_known() const { return region_.length_known; }
    uint64_t known_frames() const { return region_.length / g729a::FRAME_BYTES; }

    bool read_failed() const { return read_failed_; }
    int error_number() const { return errno_; }
    const std::string &reason() const { return reason_; }
    // The failure of open() or of a read as a value: OPEN, READ or FORMAT
    // (its reason "not G.729: ..."), on the path open() was given ("-" for
    // standard input).
    Failure failure() const;
    // Bytes after the last whole frame that were not decoded; final once
    // read() has returned fewer frames than asked for.
    uint64_t trailing_bytes() const { return trailing_bytes_; }
    // Bytes taken from the source so far, head included.
    uint64_t bytes_read() const { return bytes_read_; }

private:
    Status fail(Status status, const std::string &reason, int error_number);
    size_t read_fully(unsigned char *dst, size_t len);
    Status open_descriptor(bool force_raw);
    Status read_head(bool force_raw);
    // The source's length in bytes, when known before reading it all.
    std::optional<uint64_t> known_length() const;

    int fd_ = -1;
    bool owns_fd_ = false;
    bool in_memory_ = false;  // the source is memory_len_ bytes at memory_
    const unsigned char *memory_ = nullptr;
    size_t memory_len_ = 0;
    size_t memory_pos_ = 0;
    InputKind kind_ = InputKind::RAW_FRAMES;
    struct stat stat_ {};
    FrameRegion region_{0, 0, false};
    uint32_t riff_size_ = 0;
    unsigned char head_[WAV_SCAN_LIMIT];
    size_t head_len_ = 0;
    size_t head_pos_ = 0;        // the next head byte to serve as frame data
    uint64_t frame_bytes_left_;  // of a region of known length
    bool at_end_ = false;
    bool read_failed_ = false;
    int errno_ = 0;
    std::string reason_;
    Status status_ = OK;  // of open()
    std::string path_ = "-";
    uint64_t trailing_bytes_ = 0;
    uint64_t bytes_read_ = 0;
};
