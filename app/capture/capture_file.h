// Reading pcap and pcapng capture files through libpcap, packet by packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/capture_magic.h"

struct pcap;

namespace capture {

// One captured packet; data stays valid until the next call to next().
struct CapturedPacket {
    int link_type = 0;         // a DLT_ value, as packet.h names them
    int64_t time_ns = 0;       // capture time, nanoseconds since 1970
    const uint8_t *data = nullptr;
    size_t length = 0;         // bytes captured (may be fewer than were sent)
    bool cut = false;          // fewer bytes captured than the packet had (its snap length)
};

// The stdio buffer a capture is read through: the size of its reads, rather
// than stdio's 4 KiB, which took a system call for every 40 or so packets.
constexpr size_t CAPTURE_READ_BUFFER_BYTES = 256 * 1024;

// A capture open for reading from its first packet: one file, or several
// read as one (the files of a rotated capture), their records merged in
// capture-time order, each keeping its own link type.
class CaptureReader {
public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;

    // Opens a file by path; false with libpcap's reason in error() when
    // libpcap refuses it.
    bool open(const std::string &path);
    // Opens the files to be read as one capture; false when libpcap refuses
    // one of them, with its name and reason in error().
    bool open(const std::vector<std::string> &paths);
    // Opens an already open stream (fmemopen, a pipe); the reader closes it.
    // One that nothing has been read from yet is read through a buffer of
    // CAPTURE_READ_BUFFER_BYTES.
    bool open(FILE *stream);

    // The next packet; false at the end of the file or on a read error,
    // which error() then describes and truncated() tells apart. Of several
    // files, the one with the earliest capture time (the first file's on a
    // tie); one that fails ends there and the others are read on.
    bool next(CapturedPacket &packet);

    const std::string &error() const { return error_; }
    // The most bytes of a packet the capture keeps, as its header says (of
    // its first interface, for pcapng).
    int snap_length() const { return snap_length_; }
    // True when reading stopped because the file ends inside a record (a
    // capture cut short), as opposed to a record libpcap refuses.
    bool truncated() const { return truncated_; }

private:
    struct Source {
        pcap *handle = nullptr;
        int link_type = 0;
        bool has_next = false;  // next holds its next packet, not yet given
        CapturedPacket next;
        std::unique_ptr<char[]> buffer;  // its stream's, which outlives the stream
    };

    // Adds an opened file (handle, read through buffer), or records why
    // libpcap refused it.
    bool add(pcap *handle, const char *reason, const std::string &name,
             std::unique_ptr<char[]> buffer);
    bool add_stream(FILE *stream, const std::string &name);
    void refill(Source &source);
    void close();

    std::vector<Source> sources_;
    int snap_length_ = 0;
    std::string error_;
    bool truncated_ = false;
};

}  // namespace capture
