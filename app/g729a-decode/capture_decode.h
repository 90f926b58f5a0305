// g729a-decode's network captures: each G.729 RTP stream of a pcap or pcapng
// file decoded into a file of its own (or the two directions of a call into
// one two-channel file) through the writers coded files go through, and the
// list of a capture's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "g729a-decode/report.h"
#include "capture/streams.h"

// Coded frames held in memory over a capture's streams by default: 256 MiB.
constexpr uint64_t DEFAULT_MEMORY_BUDGET = uint64_t{256} << 20;

struct CaptureSettings {
    // The RTP payload types of G.729 streams that no call's signalling explains.
    std::vector<uint8_t> payload_types{capture::G729_PAYLOAD_TYPE};
    unsigned max_gap_seconds = 30;  // a longer gap in a stream of no call starts a new file
    std::string name_pattern;       // the outputs of calls; empty for the default
    bool local_time = false;        // %d and %T in the machine's zone rather than UTC
    bool stereo = false;        // the two directions of each call in one file
    Container container = Container::WAV;
    unsigned streams_at_once = 4;  // streams decoded together in lanes, 1 to 4
    unsigned threads = 1;          // that write ended groups at once
    uint64_t memory_budget = DEFAULT_MEMORY_BUDGET;  // bytes of coded frames held, over all streams
};

// Whether an input can be read only once: standard input ("-"), a FIFO, a
// device. A capture from one is decoded in one pass.
bool is_streamed_input(const std::string &path);
// Whether a streamed input holds a capture, by its first bytes; they are
// kept for streamed_capture(), so that nothing is lost from a pipe.
bool streamed_input_is_capture(const std::string &path);
// The descriptor and first bytes of a streamed input that
// streamed_input_is_capture has read, for a coded source to go on from
// (the bytes stay valid to the end of the run); false when it has not.
bool probed_stream(const std::string &path, int *fd, const unsigned char **head, size_t *length);
// A streamed input from its first byte, as a stream for libpcap; nullptr
// with errno set when it cannot be opened.
FILE *streamed_capture(const std::string &path);

// Decodes every G.729 stream of the capture in files (several: the files of
// a rotated capture read as one, named by the first; one may be a streamed
// input, read once; standard input's outputs are named stdin-...) into outdir, writes its
// streams and the capture itself to the report, and returns the capture's
// exit status. Outputs named in reserved (those of the run's other inputs)
// are not replaced; the outputs written are added to it, so that a later
// capture's calls named alike (by a --name without %s) replace none of them.
int decode_capture(const std::vector<std::string> &files, const std::string &outdir,
                   const CaptureSettings &options, const DecodeSettings &settings,
                   std::set<std::string> &reserved, Console &console, Report *report);

// Prints one line for each call the signalling of the capture in files
// (read as one) shows, each followed by its streams' lines indented, then
// one line for each RTP stream of no call, of any payload type, on standard
// output (after "PATH: " when name_lines is set), and adds the calls and
// streams to the report; decodes nothing. With json, the lines are the
// report's records of the calls and streams instead. Returns the exit
// status.
int list_capture(const std::vector<std::string> &files, const CaptureSettings &options,
                 bool name_lines, bool json, Console &console, Report *report);

// The RTP streams of the capture at path, of any payload type, as --list
// lines and as report objects (a call's streams with its Call-ID), for
// --info; decodes nothing. Returns the
// exit status, *problem set when it is not 0.
int describe_capture(const std::string &path, const CaptureSettings &options, Console &console,
                     std::vector<std::string> *lines, std::vector<std::string> *objects,
                     std::string *problem);
