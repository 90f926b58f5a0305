// The messages and report records of captures.
#include "g729a-decode/capture_report.h"

#include <algorithm>
#include <cstdio>

using capture::StreamSummary;

// "18" or "18, 97".
static std::string types_text(const std::vector<uint8_t> &types)
{
    std::string text;
    for (uint8_t type : types)
        text += (text.empty() ? "" : ", ") + std::to_string(type);
    return text;
}

std::string scan_summary(const capture::CaptureScan &scan, size_t audio_streams,
                         const capture::sip::CallFinder &calls)
{
    const capture::SkippedPackets &s = scan.skipped;
    const capture::sip::SignallingCounts &sip = calls.signalling().counts();
    char text[600];
    snprintf(text, sizeof text,
             "%llu packets, %zu RTP streams, %zu of them G.729; %llu SIP messages (%llu that "
             "cannot be parsed), %zu calls; skipped: %llu fragments, %llu not UDP, "
             "%llu UDP but not RTP, %llu cut off by the capture length, %llu of unknown link types",
             static_cast<unsigned long long>(scan.packets), scan.streams.size(), audio_streams,
             static_cast<unsigned long long>(sip.messages),
             static_cast<unsigned long long>(sip.unparsed +
                                             calls.signalling().tcp_counts().malformed),
             calls.dialogs().calls().size(), static_cast<unsigned long long>(s.fragments),
             static_cast<unsigned long long>(s.not_udp), static_cast<unsigned long long>(s.not_rtp),
             static_cast<unsigned long long>(s.truncated),
             static_cast<unsigned long long>(s.unknown_link));
    return text;
}

std::string stream_record(const std::string &input, const StreamSummary &stream,
                          const std::vector<std::string> *outputs, int status,
                          const std::string &message, uint64_t lsp_repairs,
                          uint64_t nonfinite_frames, uint64_t parity_failures)
{
    std::string record = "{\"input\":" + json_string(input);
    if (outputs != nullptr) {
        record += ",\"outputs\":[";
        for (size_t i = 0; i < outputs->size(); i++)
            record += (i > 0 ? "," : "") + json_string((*outputs)[i]);
        record += "],\"status\":" + std::to_string(status) + ",\"message\":" + json_string(message);
    }
    record += "," + capture::stream_report_fields(stream);
    if (outputs != nullptr)
        record += ",\"lsp_repairs\":" + std::to_string(lsp_repairs) +
                  ",\"nonfinite_frames\":" + std::to_string(nonfinite_frames) +
                  ",\"parity_failures\":" + std::to_string(parity_failures);
    return record + "}";
}

void report_capture(Report *report, const std::string &path, const std::string &outdir, int status,
                    const std::string &message, uint64_t frames, double wall_seconds,
                    uint64_t lsp_repairs, uint64_t nonfinite_frames, size_t passes)
{
    if (report == nullptr)
        return;
    std::string record = json_object(ReportEntry{path, outdir, status, message, frames,
                                                 wall_seconds, lsp_repairs, nonfinite_frames,
                                                 false, 0, std::nullopt});
    record.insert(record.size() - 1, ",\"passes\":" + std::to_string(passes));
    report->add_object(record);
}

// A count with its thousands grouped: "4,000".
static std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string no_rtp_stream(const capture::CaptureScan &scan)
{
    const std::string snap = "cut short by the capture's snap length of " +
                             std::to_string(scan.snap_length) + " bytes: record with -s 0";
    if (scan.packets > 0 && scan.cut_packets == scan.packets)
        return "not G.729: all " + grouped(scan.packets) + " packets are " + snap;
    std::string text = "not G.729: no RTP stream among its " + grouped(scan.packets) + " packets";
    if (scan.cut_packets > 0)
        text += "; " + grouped(scan.cut_packets) + " of them are " + snap;
    return text;
}

std::string nothing_to_decode(const capture::CaptureScan &scan,
                              const std::vector<uint8_t> &payload_types, bool has_calls)
{
    if (scan.streams.empty())
        return no_rtp_stream(scan);
    return "not G.729: none of its " + std::to_string(scan.streams.size()) +
           (has_calls ? " RTP streams is G.729 by its call's signalling or has payload type "
                      : " RTP streams has payload type ") +
           types_text(payload_types) +
           " (--list shows them; --payload-type N takes another type)";
}

void tell_stream_notes(Console &console, const std::string &path, const StreamSummary &stream)
{
    const capture::TimelineCounts &c = stream.counts;
    const std::string label = "stream " + capture::stream_label(stream.key) + ": ";
    if (c.odd_payload_bytes > 0)
        console.detail(path, label + "warning: " + std::to_string(c.odd_payload_bytes) +
                                 " payload bytes of " + std::to_string(c.odd_payloads) +
                                 " packets lie after their last whole frame and are not decoded");
    if (c.timestamp_jumps > 0)
        console.detail(
            path, label + std::to_string(c.timestamp_jumps) +
                      " timestamp jumps ahead of the capture time, taken as restarts: each gap "
                      "is the capture time that passed");
}

int tell_streams(const CaptureRun &run, const capture::CaptureScan &found,
                 const GroupStates &states, const std::vector<size_t> &clashing, Report *report,
                 CaptureTotals *totals, std::string *problem)
{
    int status = EXIT_DONE;
    // What became of each stream, for the messages and the report.
    struct Outcome {
        const GroupState *group = nullptr;
        size_t side = 0;
    };
    std::vector<Outcome> outcome(found.streams.size());
    for (const auto &state : states)
        for (size_t side = 0; side < state->group.streams.size(); side++)
            outcome[state->group.streams[side]] = Outcome{state.get(), side};
    for (size_t stream : clashing) {
        const std::string text = "stream " + capture::stream_label(found.streams[stream].key) +
                                 ": its file name is another stream's; not decoded";
        run.console.error(run.path, text);
        status = std::max(status, static_cast<int>(EXIT_CANNOT_OPEN));
        if (problem->empty())
            *problem = text;
    }
    for (size_t i = 0; i < found.streams.size(); i++) {
        const StreamSummary &stream = found.streams[i];
        const GroupState *group = outcome[i].group;
        if (group == nullptr) {
            if (report != nullptr) {
                const bool clash = std::find(clashing.begin(), clashing.end(), i) != clashing.end();
                const std::vector<std::string> none;
                report->add_object(stream_record(
                    run.path, stream, &none, clash ? EXIT_CANNOT_OPEN : EXIT_DONE,
                    clash ? "its file name is another stream's; not decoded"
                          : "not decoded: payload type " + std::to_string(stream.payload_type),
                    0, 0, 0));
            }
            continue;
        }
        const size_t side = outcome[i].side;
        const PartFiles &files = group->files;
        std::string message = files.problem().empty() ? "done" : files.problem();
        if (group->nonfinite_frames[side] != 0) {
            const std::string text = std::to_string(group->nonfinite_frames[side]) +
                                     " frames decoded to infinite or NaN values, written as 0";
            run.console.warning(run.path,
                                "stream " + capture::stream_label(stream.key) + ": " + text);
            message += "; " + text;
        }
        char summary[200];
        snprintf(summary, sizeof summary, "%llu frames, %llu lost, %llu SID, %llu LSP repairs",
                 static_cast<unsigned long long>(stream.counts.frames),
                 static_cast<unsigned long long>(stream.counts.lost_frames),
                 static_cast<unsigned long long>(stream.counts.sid_frames),
                 static_cast<unsigned long long>(group->lsp_repairs[side]));
        std::string written;
        for (const std::string &output : files.outputs())
            written += (written.empty() ? " -> " : ", ") + output;
        run.console.detail(run.path, "stream " + capture::stream_label(stream.key) + ": " +
                                         summary + written);
        tell_stream_notes(run.console, run.path, stream);
        if (report != nullptr)
            report->add_object(stream_record(run.path, stream, &files.outputs(), files.status(),
                                             message, group->lsp_repairs[side],
                                             group->nonfinite_frames[side],
                                             group->parity_failures[side]));
        status = std::max(status, files.status());
        if (problem->empty() && files.status() != EXIT_DONE)
            *problem = files.problem();
        totals->frames += stream.counts.frames;
        totals->lsp_repairs += group->lsp_repairs[side];
        totals->nonfinite_frames += group->nonfinite_frames[side];
    }
    return status;
}
