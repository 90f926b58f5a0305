// Opening captures with libpcap and walking their packets.
#include "capture/capture_file.h"

#include <pcap/pcap.h>

#include <cerrno>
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
    for (Source &source : sources_)
        if (source.handle != nullptr)
            pcap_close(source.handle);
    sources_.clear();
}

bool CaptureReader::add(pcap *handle, const char *reason, const std::string &name,
                        std::unique_ptr<char[]> buffer)
{
    if (handle == nullptr) {
        error_ = name.empty() ? reason : name + ": " + reason;
        close();
        return false;
    }
    if (sources_.empty())
        snap_length_ = pcap_snapshot(handle);
    sources_.push_back(Source{handle, pcap_datalink(handle), false, {}, std::move(buffer)});
    return true;
}

bool CaptureReader::open(const std::string &path) { return open(std::vector<std::string>{path}); }

bool CaptureReader::open(const std::vector<std::string> &paths)
{
    close();
    for (const std::string &path : paths) {
        const std::string name = paths.size() > 1 ? path : std::string();
        // Opened here, as libpcap would ("PATH: reason" when it cannot be),
        // so that it is read through a buffer of this reader's size.
        FILE *stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr) {
            const std::string reason = path + ": " + std::strerror(errno);
            return add(nullptr, reason.c_str(), name, nullptr);
        }
        if (!add_stream(stream, name))
            return false;
    }
    return true;
}

bool CaptureReader::open(FILE *stream)
{
    close();
    return add_stream(stream, "");
}

// Reads stream, not read from yet, through a buffer of its own; closes it
// when libpcap refuses it.
bool CaptureReader::add_stream(FILE *stream, const std::string &name)
{
    auto buffer = std::make_unique<char[]>(CAPTURE_READ_BUFFER_BYTES);
    setvbuf(stream, buffer.get(), _IOFBF, CAPTURE_READ_BUFFER_BYTES);
    char reason[PCAP_ERRBUF_SIZE] = "";
    pcap *handle =
        pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_NANO, reason);
    if (handle == nullptr)
        std::fclose(stream);
    return add(handle, reason, name, std::move(buffer));
}

// Reads a file's next packet, unless it has one waiting or has ended.
void CaptureReader::refill(Source &source)
{
    if (source.handle == nullptr || source.has_next)
        return;
    struct pcap_pkthdr *header;
    const u_char *data;
    const int status = pcap_next_ex(source.handle, &header, &data);
    if (status == 1) {
        CapturedPacket &packet = source.next;
        packet.link_type = source.link_type;
        packet.time_ns = capture_time_ns(header->ts.tv_sec, header->ts.tv_usec);
        packet.data = data;
        packet.length = header->caplen;
        packet.cut = header->caplen < header->len;
        source.has_next = true;
        return;
    }
    if (status == PCAP_ERROR && error_.empty()) {
        error_ = pcap_geterr(source.handle);
        // libpcap 1.10 says "truncated dump file" (pcap) and "truncated
        // pcapng dump file" (pcapng) when the file ends inside a record.
        truncated_ = std::strstr(error_.c_str(), "truncated") != nullptr;
    }
    pcap_close(source.handle);
    source.handle = nullptr;
}

bool CaptureReader::next(CapturedPacket &packet)
{
    Source *earliest = nullptr;
    for (Source &source : sources_) {
        refill(source);
        if (source.has_next &&
            (earliest == nullptr || source.next.time_ns < earliest->next.time_ns))
            earliest = &source;
    }
    if (earliest == nullptr)
        return false;
    earliest->has_next = false;
    packet = earliest->next;
    return true;
}

}  // namespace capture
