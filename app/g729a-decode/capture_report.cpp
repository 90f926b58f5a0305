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
    snprintf(
        text, sizeof text,
        "%llu packets, %zu RTP streams, %zu of them G.729; %llu SIP messages (%llu that "
        "cannot be parsed), %zu calls; skipped: %llu fragments, %llu not UDP, "
        "%llu UDP but not RTP, %llu cut off by the capture length, %llu of unknown link types",
        static_cast<unsigned long long>(scan.packets), scan.streams.size(), audio_streams,
        static_cast<unsigned long long>(sip.messages),
        static_cast<unsigned long long>(sip.unparsed + calls.signalling().tcp_counts().malformed),
        calls.dialogs().calls().size(), static_cast<unsigned long long>(s.fragments),
        static_cast<unsigned long long>(s.not_udp), static_cast<unsigned long long>(s.not_rtp),
        static_cast<unsigned long long>(s.truncated),
        static_cast<unsigned long long>(s.unknown_link));
    return text;
}

std::string stream_record(const std::string &input, const StreamSummary &stream,
                          const capture::sip::CallFinder &calls,
                          const std::vector<std::string> *outputs, int status,
                          const std::string &message, uint64_t lsp_repairs,
                          uint64_t nonfinite_frames, uint64_t parity_failures)
{
    std::string record = "{\"input\":" + json_string(input);
    if (stream.origin.in_call)
        record +=
            ",\"call_id\":" + json_string(calls.dialogs().calls()[stream.origin.call].call_id);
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
           types_text(payload_types) + " (--list shows them; --payload-type N adds another type)";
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
                    run.path, stream, *run.calls, &none, clash ? EXIT_CANNOT_OPEN : EXIT_DONE,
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
            report->add_object(stream_record(run.path, stream, *run.calls, &files.outputs(),
                                             files.status(), message, group->lsp_repairs[side],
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

using capture::sip::CallRecord;

std::vector<CallSides> streams_by_call(const capture::CaptureScan &scan, size_t calls)
{
    std::vector<CallSides> sides(calls);
    for (size_t i = 0; i < scan.streams.size(); i++) {
        const capture::StreamOrigin &origin = scan.streams[i].origin;
        if (origin.in_call)
            sides[origin.call][origin.side].push_back(i);
    }
    return sides;
}

// The payload type of a call's side: that of its first stream, or "-" when
// it sent none.
static std::string side_payload_type(const capture::CaptureScan &scan,
                                     const std::vector<size_t> &streams)
{
    return streams.empty() ? "-" : std::to_string(scan.streams[streams.front()].payload_type);
}

// A call's state for people: answered, cancelled, failed(486) or open.
static std::string state_text(const CallRecord &call)
{
    const capture::sip::CallState state = capture::sip::reported_state(call);
    std::string text = capture::sip::call_state_name(state);
    if (state == capture::sip::CallState::Failed)
        text += "(" + std::to_string(call.status_code) + ")";
    return text;
}

std::string call_list_line(const CallRecord &call, const capture::CaptureScan &scan,
                           const CallSides &sides, bool nanoseconds)
{
    char duration[32];
    snprintf(duration, sizeof duration, "%.3f",
             static_cast<double>(call.end_or_last_ns() - call.invite_time_ns) / 1e9);
    // The capture's own text, with its control characters escaped.
    auto user = [](const std::string &u) { return u.empty() ? std::string("-") : printable(u); };
    return "call " + printable(call.call_id) + " " +
           capture::sip::iso_time(call.invite_time_ns, nanoseconds) + " " + duration + " " +
           user(call.from.user) + " -> " + user(call.to.user) + " " + state_text(call) +
           " pt=" + side_payload_type(scan, sides[0]) + "/" + side_payload_type(scan, sides[1]);
}

std::string call_record(const std::string &input, const CallRecord &call,
                        const capture::CaptureScan &scan, const CallSides &sides, bool nanoseconds,
                        const std::vector<std::string> *outputs, int status,
                        const std::string &message)
{
    auto time_or_null = [nanoseconds](int64_t t) {
        return t < 0 ? std::string("null") : "\"" + capture::sip::iso_time(t, nanoseconds) + "\"";
    };
    auto pt_or_null = [&](const std::vector<size_t> &streams) {
        const std::string pt = side_payload_type(scan, streams);
        return pt == "-" ? std::string("null") : pt;
    };
    std::string record =
        "{\"input\":" + json_string(input) + ",\"call_id\":" + json_string(call.call_id) +
        ",\"from\":" + json_string(call.from.user) +
        ",\"from_name\":" + json_string(call.from.display_name) +
        ",\"to\":" + json_string(call.to.user) +
        ",\"to_name\":" + json_string(call.to.display_name) + ",\"caller_address\":" +
        json_string(capture::address_text(call.caller_signalling.address)) +
        ",\"callee_address\":" +
        json_string(capture::address_text(call.callee_signalling.address)) +
        ",\"invite_time\":" + time_or_null(call.invite_time_ns) +
        ",\"answer_time\":" + time_or_null(call.answer_time_ns) +
        ",\"end_time\":" + time_or_null(call.end_or_last_ns()) + ",\"state\":\"" +
        capture::sip::call_state_name(capture::sip::reported_state(call)) +
        "\",\"status_code\":" + std::to_string(call.status_code) +
        ",\"payload_types\":{\"caller\":" + pt_or_null(sides[0]) +
        ",\"callee\":" + pt_or_null(sides[1]) + "}";
    if (outputs != nullptr) {
        record += ",\"outputs\":[";
        for (size_t i = 0; i < outputs->size(); i++)
            record += (i > 0 ? "," : "") + json_string((*outputs)[i]);
        record += "]";
    }
    uint64_t lost = 0;
    record += ",\"streams\":{";
    for (int side : {0, 1}) {
        record += std::string(side ? ",\"callee\":[" : "\"caller\":[");
        for (size_t i = 0; i < sides[side].size(); i++) {
            const StreamSummary &stream = scan.streams[sides[side][i]];
            char ssrc[16];
            snprintf(ssrc, sizeof ssrc, "%08x", stream.key.ssrc);
            record += std::string(i > 0 ? "," : "") + "{\"ssrc\":\"" + ssrc +
                      "\",\"payload_type\":" + std::to_string(stream.payload_type) +
                      ",\"packets\":" + std::to_string(stream.packets) +
                      ",\"frames\":" + std::to_string(stream.counts.frames) +
                      ",\"lost\":" + std::to_string(stream.counts.lost_frames) + "}";
            lost += stream.counts.lost_frames;
        }
        record += "]";
    }
    record += "},\"lost\":" + std::to_string(lost);
    if (outputs != nullptr)
        record += ",\"status\":" + std::to_string(status) + ",\"message\":" + json_string(message);
    return record + "}";
}

void report_calls(Report *report, const CaptureRun &run, const capture::CaptureScan &found,
                  const GroupStates &states)
{
    if (report == nullptr)
        return;
    const std::vector<CallRecord> &calls = run.calls->dialogs().calls();
    const std::vector<CallSides> sides = streams_by_call(found, calls.size());
    for (size_t c = 0; c < calls.size(); c++) {
        std::vector<std::string> outputs;
        int status = EXIT_DONE;
        std::string message;
        bool decoded = false;
        for (const auto &state : states) {
            if (!state->group.of_call || state->group.call != c)
                continue;
            decoded = true;
            outputs.insert(outputs.end(), state->files.outputs().begin(),
                           state->files.outputs().end());
            status = std::max(status, state->files.status());
            if (message.empty() && !state->files.problem().empty())
                message = state->files.problem();
        }
        if (message.empty())
            message = decoded ? "done" : "not decoded: no G.729 audio in the call";
        report->add_object(call_record(run.path, calls[c], found, sides[c],
                                       run.calls->nanosecond_times(), &outputs, status, message));
    }
}
