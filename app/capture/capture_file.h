// Reading pcap and pcapng capture files through libpcap, packet by packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/capture_magic.h"

struct pcap;

namespace capture {

// One captured packet; data stays valid until the next call to next().
struct CapturedPacket {
    int link_type = 0;         // a DLT_ value, as packet.h names them
    int64_t time_ns = 0;       // capture time, nanoseconds since 1970
    const uint8_t *data = nullptr;
    size_t length = 0;         // bytes captured (may be fewer than were sent)
};

// A capture file open for reading from its first packet.
class CaptureReader {
public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;

    // Opens a file by path; false with libpcap's reason in error() when
    // libpcap refuses it.
    bool open(const std::string &path);
    // Opens an already open stream (fmemopen, a pipe); the reader closes it.
    bool open(FILE *stream);

    // The next packet; false at the end of the file or on a read error,
    // which error() then describes and truncated() tells apart.
    bool next(CapturedPacket &packet);

    const std::string &error() const { return error_; }
    // True when reading stopped because the file ends inside a record (a
    // capture cut short), as opposed to a record libpcap refuses.
    bool truncated() const { return truncated_; }

private:
    void close();

    pcap *handle_ = nullptr;
    int link_type_ = 0;
    std::string error_;
    bool truncated_ = false;
};

}  // namespace capture
