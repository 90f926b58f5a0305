// Opening captures with libpcap and walking their packets.
#include "capture/capture_file.h"

#include <pcap/pcap.h>

#include <cstring>

namespace capture {

// A record's time in nanoseconds (libpcap puts nanoseconds in tv_usec when
// opened with nanosecond precision), kept within 0 to year 2255 so that the
// arithmetic on it cannot overflow whatever a pcapng block claims.
static int64_t capture_time_ns(int64_t seconds, int64_t nanoseconds)
{
    constexpr int64_t MAX_SECONDS = 9000000000;
    if (seconds < 0)
        return 0;
    if (seconds > MAX_SECONDS)
        seconds = MAX_SECONDS;
    return seconds * 1000000000 + nanoseconds;
}

CaptureReader::~CaptureReader() { close(); }

void CaptureReader::close()
{
    if (handle_ != nullptr)
        pcap_close(handle_);
    handle_ = nullptr;
}

bool CaptureReader::open(const std::string &path)
{
    close();
    char reason[PCAP_ERRBUF_SIZE] = "";
    handle_ =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, reason);
    if (handle_ == nullptr) {
        error_ = reason;
        return false;
    }
    link_type_ = pcap_datalink(handle_);
    return true;
}

bool CaptureReader::open(FILE *stream)
{
    close();
    char reason[PCAP_ERRBUF_SIZE] = "";
    handle_ = pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_NANO, reason);
    if (handle_ == nullptr) {
        std::fclose(stream);
        error_ = reason;
        return false;
    }
    link_type_ = pcap_datalink(handle_);
    return true;
}

bool CaptureReader::next(CapturedPacket &packet)
{
    if (handle_ == nullptr)
        return false;
    struct pcap_pkthdr *header;
    const u_char *data;
    const int status = pcap_next_ex(handle_, &header, &data);
    if (status == 1) {
        packet.link_type = link_type_;
        packet.time_ns = capture_time_ns(header->ts.tv_sec, header->ts.tv_usec);
        packet.data = data;
        packet.length = header->caplen;
        return true;
    }
    if (status == PCAP_ERROR) {
        error_ = pcap_geterr(handle_);
        // libpcap 1.10 says "truncated dump file" (pcap) and "truncated
        // pcapng dump file" (pcapng) when the file ends inside a record.
        truncated_ = std::strstr(error_.c_str(), "truncated") != nullptr;
    }
    close();
    return false;
}

}  // namespace capture
