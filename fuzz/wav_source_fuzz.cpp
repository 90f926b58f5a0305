// Fuzz target for the command's handling of the source file: arbitrary file
// contents go through the tag check, the RIFF size, the chunk walk to the
// frames and the sizes of the PCM header, in-process, and the results are
// checked against properties that must hold for any file.
//
// Each input is looked at the ways the command meets a source: as a regular
// file of known length whose head is read in full; as a file of which only
// the first part is in the head; and as a stream that filled the head, whose
// length is therefore unknown. The format chunk check runs on the head too.
// Then the coded source serves the same bytes from a regular file and from a
// pipe, reading the whole head ahead or stopping at the data chunk, and from
// memory (as the Python module reads a file object's bytes) as the frames of
// that same regular file.
#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <optional>
#include <string>

#include "invariant.h"
#include "io/byte_order.h"
#include "io/coded_source.h"
#include "io/wav_format.h"
#include "io/wav_source.h"
#include "io/wav_writer.h"

namespace {

bool equal(const FrameRegion &a, const FrameRegion &b)
{
    return a.offset == b.offset && a.length == b.length && a.length_known == b.length_known;
}

// A region starts at offset 44 (where a source without a reachable data
// chunk has its frames) or right behind a "data" chunk header that lies
// within the head of a WAVE form.
void check_region_start(const FrameRegion &r, const unsigned char *head, size_t head_len)
{
    if (r.offset == WAV_HEADER_BYTES)
        return;
    check(r.offset >= 20 && r.offset <= head_len, "region starts outside the head");
    check(std::memcmp(head + r.offset - 8, "data", 4) == 0, "region does not follow a data tag");
    check(std::memcmp(head + 8, "WAVE", 4) == 0, "data chunk found in a form that is not WAVE");
}

// With the source's length known, the region's length is known and the
// region lies within the file; an empty one may start past the end of a
// file shorter than 44 bytes. A data chunk's declared size is kept when it is
// not 0 and fits in the file; otherwise the frames run to the end of the file.
void check_region_in_file(const FrameRegion &r, const unsigned char *head, size_t head_len,
                          uint64_t file_size)
{
    check(r.length_known, "region length unknown although the file size is known");
    const uint64_t rest = file_size > r.offset ? file_size - r.offset : 0;
    check(r.length <= rest, "region runs past the end of the file");
    if (r.offset < 20 || r.offset > head_len || std::memcmp(head + r.offset - 8, "data", 4) != 0) {
        check(r.length == rest, "frames from offset 44 do not run to the end");
        return;
    }
    const uint32_t declared = le32(head + r.offset - 4);
    const bool fits = declared != 0 && declared <= rest;
    if (r.offset == WAV_HEADER_BYTES)  // a data chunk at 36, or bytes "data" inside another chunk
        check(r.length == rest || (fits && r.length == declared), "region length at offset 44");
    else if (fits)
        check(r.length == declared, "declared data size that fits was not kept");
    else
        check(r.length == rest, "untrustworthy data size does not run to the end");
}

void check_header(uint32_t data_length)
{
    const std::vector<unsigned char> header = wav_header({SampleFormat::S16, 1, 8000}, data_length);
    check(header.size() == WAV_HEADER_BYTES, "header is not 44 bytes");
    const unsigned char *h = header.data();
    check(std::memcmp(h, "RIFF", 4) == 0, "RIFF tag");
    const uint64_t riff = static_cast<uint64_t>(data_length) + 36;
    check(le32(h + 4) == (riff > UINT32_MAX ? UINT32_MAX : riff), "RIFF size");
    check(std::memcmp(h + 8, "WAVEfmt ", 8) == 0, "WAVE and fmt tags");
    check(le32(h + 16) == 16, "format chunk length");
    check(le16(h + 20) == 1, "PCM format tag");
    check(le16(h + 22) == 1, "channels");
    check(le32(h + 24) == 8000, "sample rate");
    check(le32(h + 28) == 16000, "byte rate");
    check(le16(h + 32) == 2, "block alignment");
    check(le16(h + 34) == 16, "bits per sample");
    check(std::memcmp(h + 36, "data", 4) == 0, "data tag");
    check(le32(h + 40) == data_length, "data length");
}

void check_pcm_data_length(uint64_t frames)
{
    const unsigned __int128 bytes = static_cast<unsigned __int128>(frames) * 160;
    const uint32_t want = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    check(pcm_data_length(frames) == want, "pcm_data_length does not saturate");
}

void check_riff_sizes(const unsigned char *data, size_t size)
{
    check(has_riff_tag(data, size) == (size >= 4 && std::memcmp(data, "RIFF", 4) == 0),
          "RIFF tag check");

    unsigned char padded[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(padded, data, size < 8 ? size : 8);
    const uint32_t riff_size = riff_size_of(data, size);
    check(riff_size == le32(padded + 4), "RIFF size with missing bytes as zero");

    // 16 bytes of samples per byte after a 44-byte header, saturated, and
    // the largest length for a size too small for that header.
    const uint32_t from_riff = pcm_data_length_from_riff_size(riff_size);
    const uint64_t exact = riff_size >= 36 ? 16 * (uint64_t{riff_size} - 36) : UINT32_MAX;
    check(from_riff == (exact > UINT32_MAX ? UINT32_MAX : exact), "data length from a RIFF size");
    check_header(from_riff);
}

// A format chunk is judged only in a RIFF WAVE form, and the reason names it.
void check_format(const unsigned char *data, size_t head_len)
{
    const std::optional<std::string> reason = declared_non_g729_format(data, head_len);
    if (!reason)
        return;
    check(head_len >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0,
          "a format judged outside a RIFF WAVE form");
    check(reason->rfind("the format chunk declares ", 0) == 0, "reason does not name the format chunk");
    check(format_tag_in_head(data, head_len).has_value(), "a format judged without a format tag");
}

// The frames counted in an existing output never pass what its bytes can
// hold (80 samples of a byte at 8000 Hz the least a frame takes), and
// nothing is counted outside a RIFF WAVE form.
void check_output_frames(const unsigned char *data, size_t size)
{
    const size_t head_len = size < OUTPUT_HEAD_BYTES ? size : OUTPUT_HEAD_BYTES;
    for (const uint64_t file_size : {uint64_t{size}, uint64_t{size} + 1000, uint64_t{0}}) {
        const std::optional<uint64_t> frames = coded_frames_in_output_head(data, head_len, file_size);
        if (!frames)
            continue;
        check(std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0,
              "frames counted outside a RIFF WAVE form");
        check(*frames <= file_size / 80 + 1, "more frames counted than the file holds");
    }
}

// What a coded source opened on path serves: every frame, then the bytes
// left over and the declared frame count.
struct Served {
    std::vector<unsigned char> frames;
    uint64_t trailing;
    std::optional<uint64_t> declared;
    CodedSource::Status status;
};

Served serve(const std::string &path, bool stop_at_data)
{
    CodedSource source;
    if (stop_at_data)
        source.stop_reading_ahead_at_data();
    Served served{{}, 0, std::nullopt, source.open(path, false)};
    if (served.status != CodedSource::OK)
        return served;
    unsigned char block[37 * G729A_FRAME_BYTES];
    size_t n;
    do {
        n = source.read(block, 37);
        served.frames.insert(served.frames.end(), block, block + n * G729A_FRAME_BYTES);
    } while (n == 37);
    check(!source.read_failed(), "reading a memory file or pipe failed");
    served.trailing = source.trailing_bytes();
    served.declared = source.declared_frames();
    return served;
}

bool same(const Served &a, const Served &b)
{
    return a.status == b.status && a.frames == b.frames && a.trailing == b.trailing && a.declared == b.declared;
}

// The coded source from a regular file (a memory file) and from a pipe (for
// inputs a pipe holds whole), reading the head ahead or stopping at the
// data chunk: the same frames, bytes left over and declared count.
void check_coded_source(const uint8_t *data, size_t size)
{
    const int file = memfd_create("wav_source_fuzz", MFD_CLOEXEC);
    check(file >= 0 && write(file, data, size) == static_cast<ssize_t>(size), "memory file");
    const std::string file_path = "/proc/self/fd/" + std::to_string(file);
    const Served whole = serve(file_path, false);
    check(same(serve(file_path, true), whole), "stopping at the data chunk changed a file's frames");
    close(file);
    if (size > 60000 || whole.status != CodedSource::OK)
        return;
    for (bool stop_at_data : {false, true}) {
        int fds[2];
        check(pipe(fds) == 0 && write(fds[1], data, size) == static_cast<ssize_t>(size), "pipe");
        close(fds[1]);
        const Served piped = serve("/proc/self/fd/" + std::to_string(fds[0]), stop_at_data);
        close(fds[0]);
        check(piped.frames == whole.frames && piped.trailing == whole.trailing,
              "a pipe served other frames than the file");
        check(piped.declared == whole.declared, "a pipe's declared frames differ from the file's");
    }
}

// The input held in memory, through the coded source: a RIFF input is
// refused exactly when its format chunk is, and otherwise serves the frames
// of the file's region (raw input: every byte) and says what is left over.
void check_memory_source(const uint8_t *data, size_t size, const FrameRegion &file)
{
    auto source = std::make_unique<CodedSource>();  // its 64 KiB head on the heap
    const CodedSource::Status status = source->open_memory(data, size, false);
    const size_t head_len = size < WAV_SCAN_LIMIT ? size : WAV_SCAN_LIMIT;
    const bool riff = has_riff_tag(data, size);
    if (riff && declared_non_g729_format(data, head_len)) {
        check(status == CodedSource::NOT_G729, "a declared other format was not refused from memory");
        return;
    }
    check(status == CodedSource::OK, "a source in memory failed to open");
    const uint64_t offset = riff ? file.offset : 0;
    const uint64_t length = riff ? file.length : size;
    std::vector<unsigned char> frames((length / g729a::FRAME_BYTES + 1) * g729a::FRAME_BYTES);
    const size_t got = source->read(frames.data(), frames.size() / g729a::FRAME_BYTES);
    check(got == length / g729a::FRAME_BYTES, "a source in memory served another number of frames");
    check(source->trailing_bytes() == length % g729a::FRAME_BYTES, "trailing bytes from memory");
    check(got == 0 || std::memcmp(frames.data(), data + offset, got * g729a::FRAME_BYTES) == 0,
          "a source in memory served other bytes than its region");
    check(!source->read_failed(), "reading memory failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_riff_sizes(data, size);
    check_format(data, size < WAV_SCAN_LIMIT ? size : WAV_SCAN_LIMIT);
    check_coded_source(data, size);
    check_output_frames(data, size);

    // A regular file: the head is its first WAV_SCAN_LIMIT bytes.
    const size_t head_len = size < WAV_SCAN_LIMIT ? size : WAV_SCAN_LIMIT;
    const FrameRegion file = find_frame_region(data, head_len, size, true);
    check_region_start(file, data, head_len);
    check_region_in_file(file, data, head_len, size);
    check_pcm_data_length(file.length / g729a::FRAME_BYTES);
    check_header(pcm_data_length(file.length / g729a::FRAME_BYTES));
    // The declared size is the data chunk's, whatever the file holds.
    const bool at_data = file.offset >= 20 && file.offset <= head_len &&
                         std::memcmp(data + file.offset - 8, "data", 4) == 0 && file.offset != WAV_HEADER_BYTES;
    if (at_data)
        check(file.declared_length == le32(data + file.offset - 4), "declared length is not the data chunk's");
    else if (file.offset != WAV_HEADER_BYTES)
        check(file.declared_length == 0, "a declared length without a data chunk");
    check_memory_source(data, size, file);

    // A stream that filled the head, so its length is unknown: the frames
    // start where they do in the file, and only a data chunk's nonzero
    // declared size gives them a length.
    const FrameRegion stream = find_frame_region(data, head_len, head_len, false);
    check_region_start(stream, data, head_len);
    check(stream.offset == file.offset, "stream and file give different frame offsets");
    if (stream.length_known) {
        check(stream.offset >= 20 && stream.offset <= head_len &&
                  std::memcmp(data + stream.offset - 8, "data", 4) == 0,
              "length known for a stream without a data chunk");
        const uint32_t declared = le32(data + stream.offset - 4);
        check(declared != 0 && stream.length == declared, "stream length is not the declared size");
    }
    check_pcm_data_length(stream.length / g729a::FRAME_BYTES);
    check_header(pcm_data_length(stream.length / g729a::FRAME_BYTES));

    // The same file read with a shorter head: once the head covers the data
    // chunk's header, it finds the same region.
    const size_t cuts[] = {8, 12, 20, 44, head_len / 2, head_len > 0 ? head_len - 1 : 0};
    for (size_t cut : cuts) {
        if (cut > head_len)
            continue;
        const FrameRegion part = find_frame_region(data, cut, size, true);
        check_region_start(part, data, cut);
        check_region_in_file(part, data, cut, size);
        if (file.offset <= cut)
            check(equal(part, file), "a longer head changed a region it already covered");
    }

    // The whole 64-bit range of frame counts, from the input's last bytes.
    if (size >= 8) {
        uint64_t frames = 0;
        for (size_t i = size - 8; i < size; i++)
            frames = frames << 8 | data[i];
        check_pcm_data_length(frames);
        check_pcm_data_length(frames >> (frames & 63));
    }
    return 0;
}
