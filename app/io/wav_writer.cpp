#include "io/wav_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t FORMAT_PCM = 0x0001;
constexpr uint16_t FORMAT_IEEE_FLOAT = 0x0003;

void put_tag(std::vector<unsigned char> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Appends little-endian integers and four-letter tags to a header.
void put_le16(std::vector<unsigned char> &out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_le32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t saturated32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// WAV samples are little-endian: on such a machine the values' own bytes
// are the file's bytes.
constexpr bool LITTLE_ENDIAN_HOST = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The bytes of count values in little-endian order: the values themselves
// on a little-endian machine, else a copy put in that order in `copy`.
template <typename T, typename Bits>
const unsigned char *little_endian_bytes(const T *values, size_t count,
                                         std::vector<unsigned char> &copy)
{
    static_assert(sizeof(T) == sizeof(Bits), "a value is stored as its bits");
    if constexpr (LITTLE_ENDIAN_HOST) {
        return reinterpret_cast<const unsigned char *>(values);
    } else {
        copy.resize(count * sizeof(T));
        for (size_t i = 0; i < count; i++) {
            Bits bits;
            std::memcpy(&bits, &values[i], sizeof bits);
            for (size_t b = 0; b < sizeof bits; b++)
                copy[sizeof bits * i + b] = static_cast<unsigned char>(bits >> (8 * b));
        }
        return copy.data();
    }
}

}  // namespace

size_t bytes_per_sample(SampleFormat format)
{
    return format == SampleFormat::S16 ? 2 : format == SampleFormat::F32 ? 4 : 8;
}

size_t block_bytes(const AudioLayout &layout)
{
    return layout.channels * bytes_per_sample(layout.format);
}

size_t wav_header_bytes(const AudioLayout &layout)
{
    return layout.format == SampleFormat::S16 ? 44 : 58;
}

std::vector<unsigned char> wav_header(const AudioLayout &layout, uint64_t data_bytes)
{
    const bool is_float = layout.format != SampleFormat::S16;
    const uint16_t align = static_cast<uint16_t>(block_bytes(layout));
    const uint64_t riff_size =
        data_bytes > UINT64_MAX - 64 ? UINT64_MAX : data_bytes + wav_header_bytes(layout) - 8;

    std::vector<unsigned char> h;
    put_tag(h, "RIFF");
    put_le32(h, saturated32(riff_size));
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le32(h, is_float ? 18 : 16);
    put_le16(h, is_float ? FORMAT_IEEE_FLOAT : FORMAT_PCM);
    put_le16(h, static_cast<uint16_t>(layout.channels));
    put_le32(h, layout.rate);
    put_le32(h, layout.rate * align);  // bytes per second
    put_le16(h, align);                // bytes per sample frame
    put_le16(h, static_cast<uint16_t>(8 * bytes_per_sample(layout.format)));
    if (is_float) {
        put_le16(h, 0);  // no format extension
        put_tag(h, "fact");
        put_le32(h, 4);
        put_le32(h, data_bytes == UINT64_MAX ? UINT32_MAX : saturated32(data_bytes / align));
    }
    put_tag(h, "data");
    put_le32(h, saturated32(data_bytes));
    return h;
}

uint64_t wav_max_data_bytes(const AudioLayout &layout)
{
    const uint64_t room = UINT32_MAX - (wav_header_bytes(layout) - 8);
    return room - room % block_bytes(layout);
}

SampleWriter::SampleWriter(FILE *out, const AudioLayout &layout, Container container, bool seekable,
                           Limit limit)
    : out_(out), layout_(layout), container_(container), seekable_(seekable), limit_(limit)
{
}

SampleWriter::Status SampleWriter::write_failed(int error_number)
{
    failure_ = system_failure(Step::WRITE, "", error_number);
    return WRITE_FAILED;
}

SampleWriter::Status SampleWriter::too_large()
{
    failure_ = Failure{Step::FORMAT, "", 0, "more than a WAV header can describe"};
    return TOO_LARGE;
}

SampleWriter::Status SampleWriter::begin(uint64_t sample_frames)
{
    const uint64_t align = block_bytes(layout_);
    const bool known = sample_frames != UINT64_MAX;
    if (limited() && known && sample_frames > wav_max_data_bytes(layout_) / align)
        return too_large();
    return begin_claiming(seekable_ && known ? sample_frames * align : UINT64_MAX);
}

SampleWriter::Status SampleWriter::begin_claiming(uint64_t data_bytes)
{
    if (container_ == Container::RAW)
        return OK;
    if (seekable_) {
        start_ = ftello(out_);
        if (start_ < 0)
            seekable_ = false;
    }
    header_claims_ = data_bytes;
    std::vector<unsigned char> header = wav_header(layout_, header_claims_);
    return fwrite(header.data(), 1, header.size(), out_) == header.size() ? OK
                                                                          : write_failed(errno);
}

// Writes `length` bytes of samples, within the size limit.
SampleWriter::Status SampleWriter::put(const unsigned char *bytes, size_t length)
{
    if (limited() && data_bytes_ + length > wav_max_data_bytes(layout_))
        return too_large();
    if (length > 0 && fwrite(bytes, 1, length, out_) != length)
        return write_failed(errno);
    data_bytes_ += length;
    return OK;
}

SampleWriter::Status SampleWriter::write(const int16_t *samples, size_t count)
{
    return put(little_endian_bytes<int16_t, uint16_t>(samples, count, bytes_), 2 * count);
}

SampleWriter::Status SampleWriter::write(const double *samples, size_t count)
{
    if (layout_.format == SampleFormat::F64)
        return put(little_endian_bytes<double, uint64_t>(samples, count, bytes_), 8 * count);
    singles_.resize(count);
    for (size_t i = 0; i < count; i++)
        singles_[i] = static_cast<float>(samples[i]);  // the one rounding of f32
    return put(little_endian_bytes<float, uint32_t>(singles_.data(), count, bytes_), 4 * count);
}

SampleWriter::Status SampleWriter::finish()
{
    // Flushed before any seek, so that no buffered write fails unseen.
    if (fflush(out_) != 0)
        return write_failed(errno);
    if (container_ == Container::WAV && seekable_ && header_claims_ != data_bytes_) {
        std::vector<unsigned char> header = wav_header(layout_, data_bytes_);
        const off_t end = ftello(out_);
        if (end < 0 || fseeko(out_, start_, SEEK_SET) != 0 ||
            fwrite(header.data(), 1, header.size(), out_) != header.size() || fflush(out_) != 0 ||
            fseeko(out_, end, SEEK_SET) != 0)
            return write_failed(errno);
    }
    return OK;
}
