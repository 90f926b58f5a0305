// What a capture's decoding and listing tell: the sentences of its messages,
// each stream's report record and -v lines, and the capture's own record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/sip/call_streams.h"
#include "capture/streams.h"
#include "g729a-decode/capture_passes.h"
#include "g729a-decode/console.h"
#include "g729a-decode/report.h"

// What the first pass found, in a sentence for -v.
std::string scan_summary(const capture::CaptureScan &scan, size_t audio_streams,
                         const capture::sip::CallFinder &calls);

// Why a capture holds no RTP stream: its packets, and those the snap length
// cut short, which is the likely cause when it is all of them.
std::string no_rtp_stream(const capture::CaptureScan &scan);

// Why a capture holds nothing to decode.
std::string nothing_to_decode(const capture::CaptureScan &scan,
                              const std::vector<uint8_t> &payload_types, bool has_calls);

// What -v tells of a stream beyond its counts: payload bytes that are not
// decoded, and timestamp restarts.
void tell_stream_notes(Console &console, const std::string &path,
                       const capture::StreamSummary &stream);

// A stream's report record: the capture, its call's Call-ID when it has
// one, the outputs and what became of them (when outputs is given), the
// stream's own fields, and its decoder's counts.
std::string stream_record(const std::string &input, const capture::StreamSummary &stream,
                          const capture::sip::CallFinder &calls,
                          const std::vector<std::string> *outputs, int status,
                          const std::string &message, uint64_t lsp_repairs,
                          uint64_t nonfinite_frames, uint64_t parity_failures);

// The streams of each call of the capture by side (caller's audio, then
// callee's), of every payload type, in stream order.
using CallSides = std::array<std::vector<size_t>, 2>;
std::vector<CallSides> streams_by_call(const capture::CaptureScan &scan, size_t calls);

// One line describing a call, for --list: call CALL-ID INVITE-TIME
// DURATION FROM -> TO STATE pt=CALLER-PT/CALLEE-PT.
std::string call_list_line(const capture::sip::CallRecord &call, const capture::CaptureScan &scan,
                           const CallSides &sides, bool nanoseconds);

// A call's report record; without outputs (when listing), no outputs,
// status or message.
std::string call_record(const std::string &input, const capture::sip::CallRecord &call,
                        const capture::CaptureScan &scan, const CallSides &sides, bool nanoseconds,
                        const std::vector<std::string> *outputs, int status,
                        const std::string &message);

// Adds a record for each call of the capture to the report, with the
// outputs of its groups and what became of them.
void report_calls(Report *report, const CaptureRun &run, const capture::CaptureScan &found,
                  const GroupStates &states);

// The capture's own report record, with the keys of a coded input's and
// the passes over it.
void report_capture(Report *report, const std::string &path, const std::string &outdir, int status,
                    const std::string &message, uint64_t frames, double wall_seconds,
                    uint64_t lsp_repairs, uint64_t nonfinite_frames, size_t passes);

// What the decoders of a capture's streams did, over all of them.
struct CaptureTotals {
    uint64_t frames = 0;
    uint64_t lsp_repairs = 0;
    uint64_t nonfinite_frames = 0;
};

// Tells what became of each stream (warnings, the summary under -v, its
// report record) and adds up its counts. Returns the highest exit status of
// the streams, with *problem the first failure when there was none before.
int tell_streams(const CaptureRun &run, const capture::CaptureScan &found,
                 const GroupStates &states, const std::vector<size_t> &clashing, Report *report,
                 CaptureTotals *totals, std::string *problem);
