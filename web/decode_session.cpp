#include "decode_session.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"
#include "g729a/g729a.h"
#include "io/coded_source.h"
#include "io/frame_judgement.h"
#include "io/wav_source.h"
#include "io/wav_writer.h"

namespace {

constexpr AudioLayout OUTPUT_LAYOUT{SampleFormat::S16, 1, g729a::SAMPLE_RATE};
// Frames read at a time while judging.
constexpr size_t JUDGE_BLOCK_FRAMES = 4096;

bool named_wav(const std::string &name)
{
    static const char extension[] = ".wav";
    const size_t n = sizeof extension - 1;
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i])
            return false;
    return true;
}

// The frames the input's data chunk declares, or -1 when it declares none
// (raw input, no data chunk, a size of 0): the chunk walk on the head alone,
// as if the file's length were unknown, gives the declared size.
double declared_frames_of(const std::string &path)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return -1;
    std::vector<unsigned char> head(WAV_SCAN_LIMIT);
    head.resize(std::fread(head.data(), 1, head.size(), in));
    std::fclose(in);
    if (!has_riff_tag(head.data(), head.size()))
        return -1;
    const FrameRegion declared = find_frame_region(head.data(), head.size(), 0, false);
    if (!declared.length_known)
        return -1;
    return static_cast<double>(declared.length / g729a::FRAME_BYTES);
}

}  // namespace

struct WebSession {
    WebStatus status = WEB_DECODING;
    WebRefusal refusal = REFUSED_NONE;
    WebInputKind kind = WEB_INPUT_RAW;
    std::string reason;
    uint64_t frames = 0;
    uint64_t decoded = 0;
    double declared_frames = -1;
    uint64_t trailing_bytes = 0;
    FrameJudgement judged{0, 0};
    uint64_t parity_failures = 0;
    uint64_t lsp_repairs = 0;
    uint64_t nonfinite_frames = 0;

    CodedSource source;
    g729a::Decoder decoder;
    FILE *out = nullptr;
    std::unique_ptr<SampleWriter> writer;
    std::vector<unsigned char> coded;
    std::vector<int16_t> pcm;

    ~WebSession()
    {
        if (out != nullptr)
            std::fclose(out);
    }

    void fail(WebStatus why, const std::string &text)
    {
        status = why;
        reason = text;
    }
    void refuse(WebRefusal why, const std::string &text = std::string())
    {
        status = WEB_REFUSED;
        refusal = why;
        reason = text;
    }
};

namespace {

WebStatus status_of(CodedSource::Status status)
{
    switch (status) {
    case CodedSource::OK: return WEB_DECODING;
    case CodedSource::CANNOT_OPEN: return WEB_CANNOT_OPEN;
    case CodedSource::NOT_G729: return WEB_REFUSED;
    case CodedSource::READ_FAILED: return WEB_FAILED;
    }
    return WEB_FAILED;
}

WebInputKind kind_of(InputKind kind)
{
    switch (kind) {
    case InputKind::RIFF_WAV: return WEB_INPUT_WAV;
    case InputKind::CAPTURE: return WEB_INPUT_CAPTURE;
    case InputKind::RAW_FRAMES: return WEB_INPUT_RAW;
    }
    return WEB_INPUT_RAW;
}

// Opens the input as a coded source; false (the session says why) when it
// cannot be one.
bool open_source(WebSession &s, CodedSource &source, const char *path)
{
    const CodedSource::Status opened = source.open(path, false);
    s.kind = kind_of(source.kind());
    if (opened == CodedSource::NOT_G729)
        s.refuse(REFUSED_FORMAT, source.reason());
    else if (opened != CodedSource::OK)
        s.fail(status_of(opened), source.reason());
    return opened == CodedSource::OK;
}

// Reads every frame once: their number, the trailing bytes, the parity
// judgement and the failures over all of them.
bool judge_input(WebSession &s, const char *path, const std::string &name)
{
    CodedSource source;
    if (!open_source(s, source, path))
        return false;
    if (s.kind == WEB_INPUT_CAPTURE) {
        s.refuse(REFUSED_CAPTURE);
        return false;
    }
    if (s.kind == WEB_INPUT_RAW && named_wav(name)) {
        s.refuse(REFUSED_NOT_WAV);
        return false;
    }
    FrameJudge judge;
    std::vector<unsigned char> block(JUDGE_BLOCK_FRAMES * g729a::FRAME_BYTES);
    for (;;) {
        const size_t got = source.read(block.data(), JUDGE_BLOCK_FRAMES);
        for (size_t i = 0; i < got; i++)
            judge.add(block.data() + i * g729a::FRAME_BYTES);
        s.frames += got;
        if (got < JUDGE_BLOCK_FRAMES)
            break;
    }
    if (source.read_failed()) {
        s.fail(WEB_FAILED, source.failure().reason);
        return false;
    }
    s.trailing_bytes = source.trailing_bytes();
    s.judged = judge.judgement();
    s.parity_failures = judge.parity_failures_all();
    s.declared_frames = s.kind == WEB_INPUT_WAV ? declared_frames_of(path) : -1;
    if (s.frames == 0) {
        s.refuse(REFUSED_NO_FRAMES);
        return false;
    }
    if (!s.judged.looks_like_g729()) {
        s.refuse(REFUSED_PARITY);
        return false;
    }
    return true;
}

// Opens the input again for decoding and the output behind its header.
bool begin_output(WebSession &s, const char *input_path, const char *output_path)
{
    if (!open_source(s, s.source, input_path))
        return false;
    s.out = std::fopen(output_path, "w+b");
    if (s.out == nullptr) {
        s.fail(WEB_FAILED, std::strerror(errno));
        return false;
    }
    s.writer = std::make_unique<SampleWriter>(s.out, OUTPUT_LAYOUT, Container::WAV, true);
    const SampleWriter::Status begun = s.writer->begin(s.frames * g729a::FRAME_SAMPLES);
    if (begun != SampleWriter::OK) {
        s.fail(WEB_FAILED, s.writer->failure().reason);
        return false;
    }
    return true;
}

void finish_output(WebSession &s)
{
    if (s.source.read_failed()) {
        s.fail(WEB_FAILED, s.source.failure().reason);
        return;
    }
    if (s.writer->finish() != SampleWriter::OK) {
        s.fail(WEB_FAILED, s.writer->failure().reason);
        return;
    }
    FILE *out = s.out;
    s.out = nullptr;
    if (std::fclose(out) != 0) {
        s.fail(WEB_FAILED, std::strerror(errno));
        return;
    }
    s.status = WEB_DONE;
}

}  // namespace

extern "C" {

WebSession *web_session_open(const char *input_path, const char *name, const char *output_path)
{
    WebSession *s = new WebSession;
    if (judge_input(*s, input_path, name))
        begin_output(*s, input_path, output_path);
    return s;
}

std::uint32_t web_session_step(WebSession *s, std::uint32_t max_frames)
{
    if (s->status != WEB_DECODING)
        return 0;
    s->coded.resize(size_t{max_frames} * g729a::FRAME_BYTES);
    s->pcm.resize(size_t{max_frames} * g729a::FRAME_SAMPLES);
    const size_t got = s->source.read(s->coded.data(), max_frames);
    for (size_t i = 0; i < got; i++) {
        const unsigned flags = s->decoder.decode(s->coded.data() + i * g729a::FRAME_BYTES,
                                                 s->pcm.data() + i * g729a::FRAME_SAMPLES);
        s->lsp_repairs += (flags & (G729A_LSP_LOW | G729A_LSP_HIGH)) != 0;
        s->nonfinite_frames += (flags & G729A_NONFINITE) != 0;
    }
    if (s->writer->write(s->pcm.data(), got * g729a::FRAME_SAMPLES) != SampleWriter::OK) {
        s->fail(WEB_FAILED, s->writer->failure().reason);
        return 0;
    }
    s->decoded += got;
    if (got < max_frames)
        finish_output(*s);
    return static_cast<std::uint32_t>(got);
}

void web_session_free(WebSession *s) { delete s; }

int web_session_status(const WebSession *s) { return s->status; }
int web_session_refusal(const WebSession *s) { return s->refusal; }
int web_session_input_kind(const WebSession *s) { return s->kind; }
const char *web_session_reason(const WebSession *s) { return s->reason.c_str(); }
double web_session_frames(const WebSession *s) { return static_cast<double>(s->frames); }
double web_session_frames_decoded(const WebSession *s) { return static_cast<double>(s->decoded); }
double web_session_declared_frames(const WebSession *s) { return s->declared_frames; }
double web_session_trailing_bytes(const WebSession *s)
{
    return static_cast<double>(s->trailing_bytes);
}
double web_session_frames_judged(const WebSession *s)
{
    return static_cast<double>(s->judged.frames_checked);
}
double web_session_judged_failures(const WebSession *s)
{
    return static_cast<double>(s->judged.parity_failures);
}
double web_session_parity_failures(const WebSession *s)
{
    return static_cast<double>(s->parity_failures);
}
double web_session_lsp_repairs(const WebSession *s) { return static_cast<double>(s->lsp_repairs); }
double web_session_nonfinite_frames(const WebSession *s)
{
    return static_cast<double>(s->nonfinite_frames);
}
}
