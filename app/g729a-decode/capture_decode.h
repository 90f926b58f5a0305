// g729a-decode's network captures: each G.729 RTP stream of a pcap or pcapng
// file decoded into a file of its own (or the two directions of a call into
// one two-channel file) through the writers coded files go through, and the
// list of a capture's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "g729a-decode/report.h"
#include "capture/streams.h"

struct CaptureSettings {
    uint8_t payload_type = capture::G729_PAYLOAD_TYPE;  // the RTP payload type of the G.729 streams
    bool stereo = false;        // the two directions of each call in one file
    Container container = Container::WAV;
    unsigned streams_at_once = 4;  // streams decoded together in lanes, 1 to 4
};

// Decodes every G.729 stream of the capture at path into outdir, writes its
// streams and the capture itself to the report, and returns the capture's
// exit status. Outputs named in reserved (those of the run's other inputs)
// are not replaced.
int decode_capture(const std::string &path, const std::string &outdir,
                   const CaptureSettings &options, const DecodeSettings &settings,
                   const std::set<std::string> &reserved, Console &console, Report *report);

// Prints one line for each RTP stream of the capture, of any payload type,
// on standard output (after "PATH: " when name_lines is set) and adds the
// streams to the report; decodes nothing. Returns the exit status.
int list_capture(const std::string &path, uint8_t payload_type, bool name_lines, Console &console,
                 Report *report);
