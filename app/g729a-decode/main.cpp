// g729a-decode: decodes G.729 Annex A coded speech (WAV files with G.729
// frames, raw frame files, or the RTP streams of network captures) into
// 16-bit or float WAV or raw audio, at 8000 Hz or resampled, mono or as the
// two channels of a call, one file or many on all cores.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "g729a/decoder.hpp"

#include "g729a-decode/batch.h"
#include "g729a-decode/capture_decode.h"
#include "io/coded_source.h"
#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "io/output_file.h"
#include "g729a-decode/recording_info.h"
#include "g729a-decode/report.h"
#include "g729a-decode/tree_plan.h"
#include "io/resampler.h"
#include "io/standard_streams.h"
#include "capture/sip/call_streams.h"
#include "capture/streams.h"

namespace {

const char HELP[] =
    "Usage: g729a-decode [OPTIONS] INPUT OUTPUT\n"
    "       g729a-decode [OPTIONS] --stereo LEFT RIGHT OUTPUT\n"
    "       g729a-decode [OPTIONS] -d OUTDIR INPUT...\n"
    "       g729a-decode [OPTIONS] -R -d OUTDIR DIR|INPUT...\n"
    "       g729a-decode [OPTIONS] [--stereo] -d OUTDIR CAPTURE...\n"
    "       g729a-decode [OPTIONS] --list CAPTURE...\n"
    "       g729a-decode [--json] [--raw] [--force] --info FILE...\n"
    "\n"
    "Decodes G.729 Annex A coded speech into audio. An input is a WAV file with\n"
    "G.729 frames, or a raw file of 10-byte frames (anything that does not begin\n"
    "with \"RIFF\"); - is standard input. An output is a WAV file, or raw samples\n"
    "with --container raw; - is standard output, raw unless --container wav.\n"
    "A CAPTURE is a pcap or pcapng file, or - or a FIFO read once: with -d, each\n"
    "call its SIP signalling shows is written to OUTDIR as\n"
    "STEM-DATE-TIME-FROM-TO-CALLID-caller.wav and -callee.wav (one two-channel\n"
    "file, caller left, with --stereo), its G.729 payload types taken from its\n"
    "session descriptions; every other G.729 RTP stream as\n"
    "STEM-SSRC-SOURCE_PORT-DESTINATION_PORT.wav (STEM is stdin for -). A lost\n"
    "packet is concealed as the frames the packet before it held, pauses and\n"
    "SID frames are digital silence, a timestamp step more than 1 s ahead of\n"
    "the capture time is a restart filled by the capture time, and a gap over\n"
    "30 s in a stream of no call starts STEM-...-2.wav (a call's pauses, a hold\n"
    "among them, are silence whatever their length).\n"
    "\n"
    "Options:\n"
    "  -d, --output-dir=DIR   write each INPUT to DIR under its base name with .wav\n"
    "                         (or .raw); DIR is created if missing, and must\n"
    "                         not be empty; inputs whose outputs would share a\n"
    "                         name each fail (exit 2), the others are decoded\n"
    "  -R, --recursive        decode the files under each DIR into OUTDIR under\n"
    "                         the same relative paths (OUTDIR/BASE NAME OF DIR/...\n"
    "                         with several DIRs): WAV files of G.729 frames,\n"
    "                         captures, and .g729 .g729a .raw .bit (and .wav)\n"
    "                         files as frames; a WAV of other audio is skipped\n"
    "                         (status 0), every other file left out; -v lists\n"
    "                         what is left out, a summary line counts it all\n"
    "      --follow           with -R, follow links to folders too (a loop is\n"
    "                         left out)\n"
    "      --copy-other       with -R, copy WAV files of other audio unchanged\n"
    "      --relative-to=DIR  with -d, each INPUT to OUTDIR under its path\n"
    "                         relative to DIR (for find | xargs -0); an INPUT\n"
    "                         outside DIR is a usage error\n"
    "      --stereo           LEFT and RIGHT as the two channels of one file; the\n"
    "                         shorter is padded with silence. With captures: each\n"
    "                         SIP call in one file, caller left; the two\n"
    "                         directions of other streams, STEM-SSRC+SSRC.wav;\n"
    "                         unpaired streams mono\n"
    "      --list             print each SIP call of the captures (call CALL-ID\n"
    "                         TIME DURATION FROM -> TO STATE pt=CALLER/CALLEE),\n"
    "                         its streams indented below it, then every other RTP\n"
    "                         stream, of any payload type; decode nothing\n"
    "      --info             print what each FILE holds on standard output (kind,\n"
    "                         frames, duration, declared frames, cut short, bytes\n"
    "                         after the last frame, parity failures; a capture's\n"
    "                         streams as --list prints them); decode nothing\n"
    "      --json             with --info, one JSON object per FILE, a line each;\n"
    "                         with --list, the report's records of the calls and\n"
    "                         streams as JSON lines\n"
    "      --payload-type=N   another RTP payload type of G.729 (beside 18) for\n"
    "                         capture streams no SIP call explains; may be repeated\n"
    "      --name=PATTERN     the names of calls' outputs: %c Call-ID, %f From\n"
    "                         user, %t To user, %d date and %T time of the INVITE\n"
    "                         (YYYYMMDD, HHMMSS, UTC), %s the capture's stem, %%\n"
    "                         (default %s-%d-%T-%f-%t-%c)\n"
    "      --local-time       %d and %T in the machine's time zone\n"
    "      --max-gap=SECONDS  a gap longer than this in a stream of no call starts\n"
    "                         a new file (default 30)\n"
    "      --merge            the CAPTUREs are the files of one capture (tcpdump -C,\n"
    "                         -G): read as one in capture-time order, named by\n"
    "                         the first; without it, captures whose outputs\n"
    "                         would share names each fail (exit 2)\n"
    "      --memory-budget=SIZE  memory for the streams of a capture held until\n"
    "                         they end (default 256M; K, M, G: 1024-based)\n"
    "      --raw              take every input as raw frames, even one that begins\n"
    "                         with \"RIFF\"\n"
    "      --force            decode inputs whose frames do not look like G.729\n"
    "                         (a quarter or more of the first 200 fail the parity\n"
    "                         check)\n"
    "      --container=KIND   wav (default, except for standard output) or raw\n"
    "      --format=FORMAT    s16 (default): 16-bit integers; f32, f64: the\n"
    "                         decoder's values before rounding, full scale 1.0,\n"
    "                         not clipped\n"
    "  -r, --rate=HZ          sample rate, 8000 (default, no resampling) to 48000\n"
    "  -j, --jobs=N           decode on N threads (default: all processors), each\n"
    "                         with up to four files at once, or four streams of\n"
    "                         a capture that have ended; the outputs are synced\n"
    "                         and renamed on threads of their own\n"
    "  -n, --no-clobber       do not replace an existing output (exit 2)\n"
    "      --skip-existing    leave an existing output as it is and go on\n"
    "      --report=FILE      one JSON object per input in FILE, and one per RTP\n"
    "                         stream and SIP call of each capture; FILE must not\n"
    "                         be an input or an output\n"
    "      --report-append=FILE  the same lines added to the end of FILE, for a\n"
    "                         log over several runs\n"
    "  -q, --quiet            print errors only\n"
    "      --progress         show progress also when standard error is not a\n"
    "                         terminal: one line every 10 s\n"
    "      --no-progress      never show progress\n"
    "  -v, --verbose          also print each LSP repair and a summary per file\n"
    "  -h, --help             print this help\n"
    "  -V, --version          print the version and libsoxr's\n"
    "\n"
    "Outputs are written to a temporary file and renamed into place, so an\n"
    "interrupted or failed run leaves no partial output; the temporary files\n"
    "a killed run left are removed by the next run in the folders it writes\n"
    "to. Messages go to standard error; a progress line is shown there when\n"
    "it is a terminal.\n"
    "\n"
    "Exit status (the highest over all files with -d):\n"
    "  0  done\n"
    "  1  wrong usage; nothing was decoded\n"
    "  2  an input or output cannot be opened (a closed standard stream as -),\n"
    "     an output is an input, an output exists under --no-clobber, inputs\n"
    "     would name their outputs alike, or a folder of -R cannot be read\n"
    "  3  an input is not G.729 data (its format chunk declares another format,\n"
    "     it is named .wav but is not one, it holds no whole frame, its frames\n"
    "     fail the parity check, a capture holds no G.729 stream, or libpcap\n"
    "     cannot read it)\n"
    "  4  reading or writing failed, a WAV output would pass 4 GiB, or a\n"
    "     capture's stream fits neither --memory-budget nor the open files\n";

// Options without a short form.
enum LongOption {
    OPT_STEREO = 256,
    OPT_RAW,
    OPT_CONTAINER,
    OPT_FORMAT,
    OPT_SKIP_EXISTING,
    OPT_REPORT,
    OPT_LIST,
    OPT_PAYLOAD_TYPE,
    OPT_MAX_GAP,
    OPT_NAME,
    OPT_LOCAL_TIME,
    OPT_FORCE,
    OPT_MEMORY_BUDGET,
    OPT_MERGE,
    OPT_PROGRESS,
    OPT_REPORT_APPEND,
    OPT_NO_PROGRESS,
    OPT_FOLLOW,
    OPT_COPY_OTHER,
    OPT_RELATIVE_TO,
    OPT_INFO,
    OPT_JSON,
};

const struct option LONG_OPTIONS[] = {
    {"output-dir", required_argument, nullptr, 'd'},
    {"recursive", no_argument, nullptr, 'R'},
    {"follow", no_argument, nullptr, OPT_FOLLOW},
    {"copy-other", no_argument, nullptr, OPT_COPY_OTHER},
    {"relative-to", required_argument, nullptr, OPT_RELATIVE_TO},
    {"info", no_argument, nullptr, OPT_INFO},
    {"json", no_argument, nullptr, OPT_JSON},
    {"stereo", no_argument, nullptr, OPT_STEREO},
    {"raw", no_argument, nullptr, OPT_RAW},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"container", required_argument, nullptr, OPT_CONTAINER},
    {"format", required_argument, nullptr, OPT_FORMAT},
    {"rate", required_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"skip-existing", no_argument, nullptr, OPT_SKIP_EXISTING},
    {"report", required_argument, nullptr, OPT_REPORT},
    {"report-append", required_argument, nullptr, OPT_REPORT_APPEND},
    {"list", no_argument, nullptr, OPT_LIST},
    {"payload-type", required_argument, nullptr, OPT_PAYLOAD_TYPE},
    {"max-gap", required_argument, nullptr, OPT_MAX_GAP},
    {"name", required_argument, nullptr, OPT_NAME},
    {"local-time", no_argument, nullptr, OPT_LOCAL_TIME},
    {"memory-budget", required_argument, nullptr, OPT_MEMORY_BUDGET},
    {"merge", no_argument, nullptr, OPT_MERGE},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Everything the command line asks for.
struct CommandLine {
    DecodeSettings settings;
    std::optional<Container> container;
    std::string outdir;
    bool recursive = false;    // -R: the folders among the operands walked
    bool follow = false;       // links to folders followed too
    bool copy_other = false;   // other audio copied unchanged
    std::string relative_to;   // outputs under their paths relative to it
    bool stereo = false;
    bool list = false;
    bool info = false;  // --info: what each file holds
    bool json = false;  // --info or --list as JSON lines
    bool merge = false;  // the captures are the files of one, read as one
    std::vector<uint8_t> payload_types;  // beside 18, as --payload-type gives them
    unsigned max_gap_seconds = 30;
    std::string name_pattern;  // empty: the default
    bool local_time = false;
    uint64_t memory_budget = DEFAULT_MEMORY_BUDGET;
    unsigned jobs = 0;  // 0: all processors
    std::string report;
    bool report_append = false;  // --report-append: add to the file's end
    Verbosity verbosity = Verbosity::NORMAL;
    ProgressMode progress = ProgressMode::AUTO;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
};

[[noreturn]] void usage_error(const std::string &text)
{
    fprintf(stderr, "g729a-decode: %s\nTry 'g729a-decode --help' for more information.\n",
            printable(text).c_str());
    exit(EXIT_USAGE);
}

// A whole number from min to max, or a usage error naming the option.
unsigned long parse_number(const char *text, unsigned long min, unsigned long max,
                           const char *option)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value < min || value > max)
        usage_error(std::string(option) + " wants a whole number from " + std::to_string(min) +
                    " to " + std::to_string(max) + ", not '" + text + "'");
    return value;
}

// A size in bytes with an optional K, M or G (1024-based), or a usage error
// naming the option.
uint64_t parse_size(const char *text, const char *option)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    unsigned shift = 0;
    if (end != nullptr && *end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'K':
        case 'k':
            shift = 10;
            end++;
            break;
        case 'M':
        case 'm':
            shift = 20;
            end++;
            break;
        case 'G':
        case 'g':
            shift = 30;
            end++;
            break;
        default: break;
        }
    }
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value == 0 ||
        value > (UINT64_MAX >> shift))
        usage_error(std::string(option) +
                    " wants a size in bytes, with K, M or G after it for 1024, 1024^2 or "
                    "1024^3, not '" +
                    text + "'");
    return static_cast<uint64_t>(value) << shift;
}

// Inputs each thread of -d decodes side by side, and streams of a capture
// decoded together: G729A_LANES (1 to 4) when set, else 4. 1 decodes one
// file or stream at a time.
unsigned inputs_side_by_side()
{
    const char *lanes = getenv("G729A_LANES");
    if (lanes == nullptr || *lanes == '\0')
        return MAX_FILES_PER_THREAD;
    return static_cast<unsigned>(parse_number(lanes, 1, MAX_FILES_PER_THREAD, "G729A_LANES"));
}

// The options and operands of the command line, through getopt_long; a
// usage error for an unknown option or a bad value.
CommandLine parse(int argc, char **argv)
{
    CommandLine cl;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":d:r:j:nqvhVR", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'd':
            // An unset or empty variable as OUTDIR must not fall back to
            // the two-operand form, which would replace the last input.
            if (*optarg == '\0')
                usage_error("-d wants an output folder, not an empty name");
            cl.outdir = optarg;
            break;
        case OPT_STEREO: cl.stereo = true; break;
        case 'R': cl.recursive = true; break;
        case OPT_FOLLOW: cl.follow = true; break;
        case OPT_COPY_OTHER: cl.copy_other = true; break;
        case OPT_RELATIVE_TO:
            if (*optarg == '\0')
                usage_error("--relative-to wants a folder, not an empty name");
            cl.relative_to = optarg;
            break;
        case OPT_RAW: cl.settings.force_raw = true; break;
        case OPT_FORCE: cl.settings.force = true; break;
        case OPT_CONTAINER:
            if (std::strcmp(optarg, "wav") == 0)
                cl.container = Container::WAV;
            else if (std::strcmp(optarg, "raw") == 0)
                cl.container = Container::RAW;
            else
                usage_error(std::string("--container is wav or raw, not '") + optarg + "'");
            break;
        case OPT_FORMAT:
            if (std::strcmp(optarg, "s16") == 0)
                cl.settings.format = SampleFormat::S16;
            else if (std::strcmp(optarg, "f32") == 0)
                cl.settings.format = SampleFormat::F32;
            else if (std::strcmp(optarg, "f64") == 0)
                cl.settings.format = SampleFormat::F64;
            else
                usage_error(std::string("--format is s16, f32 or f64, not '") + optarg + "'");
            break;
        case 'r':
            cl.settings.rate =
                static_cast<uint32_t>(parse_number(optarg, RESAMPLE_MIN_RATE, RESAMPLE_MAX_RATE, "--rate"));
            break;
        case 'j': cl.jobs = static_cast<unsigned>(parse_number(optarg, 1, 4096, "--jobs")); break;
        case 'n': cl.settings.no_clobber = true; break;
        case OPT_SKIP_EXISTING: cl.settings.skip_existing = true; break;
        case OPT_REPORT:
        case OPT_REPORT_APPEND:
            if (!cl.report.empty())
                usage_error("give one --report or --report-append");
            cl.report = optarg;
            cl.report_append = c == OPT_REPORT_APPEND;
            break;
        case OPT_LIST: cl.list = true; break;
        case OPT_INFO: cl.info = true; break;
        case OPT_PAYLOAD_TYPE: {
            const uint8_t type =
                static_cast<uint8_t>(parse_number(optarg, 0, 127, "--payload-type"));
            if (std::find(cl.payload_types.begin(), cl.payload_types.end(), type) ==
                cl.payload_types.end())
                cl.payload_types.push_back(type);
            break;
        }
        case OPT_NAME:
            if (!capture::sip::valid_name_pattern(optarg))
                usage_error(
                    std::string("--name takes %c, %f, %t, %d, %T, %s and %% and no /, not '") +
                    optarg + "'");
            cl.name_pattern = optarg;
            break;
        case OPT_LOCAL_TIME: cl.local_time = true; break;
        case OPT_JSON: cl.json = true; break;
        case OPT_MAX_GAP:
            cl.max_gap_seconds = static_cast<unsigned>(parse_number(optarg, 1, 86400, "--max-gap"));
            break;
        case OPT_MERGE: cl.merge = true; break;
        case OPT_PROGRESS: cl.progress = ProgressMode::ALWAYS; break;
        case OPT_NO_PROGRESS: cl.progress = ProgressMode::NEVER; break;
        case OPT_MEMORY_BUDGET: cl.memory_budget = parse_size(optarg, "--memory-budget"); break;
        case 'q': cl.verbosity = Verbosity::QUIET; break;
        case 'v': cl.verbosity = Verbosity::VERBOSE; break;
        case 'h': cl.help = true; break;
        case 'V': cl.version = true; break;
        case ':': usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            usage_error(optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                    : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; i++)
        cl.operands.push_back(argv[i]);
    return cl;
}

// Checks the combination of options and operands; a usage error otherwise.
void check(const CommandLine &cl)
{
    if (cl.settings.no_clobber && cl.settings.skip_existing)
        usage_error("--no-clobber and --skip-existing exclude each other");
    if (cl.json && !cl.info && !cl.list)
        usage_error("--json goes with --info or --list");
    if (cl.info) {
        if (!cl.outdir.empty() || cl.list || cl.stereo || cl.recursive || !cl.report.empty())
            usage_error("--info decodes nothing and writes no file: it takes no -d, --list, "
                        "--stereo, -R or --report");
        if (cl.operands.empty())
            usage_error("--info needs at least one FILE");
        if (std::count(cl.operands.begin(), cl.operands.end(), "-") > 1)
            usage_error("standard input can be read only once");
        return;
    }
    if ((cl.recursive || !cl.relative_to.empty()) && cl.outdir.empty())
        usage_error(std::string(cl.recursive ? "-R" : "--relative-to") +
                    " writes into an output folder: give -d OUTDIR");
    if ((cl.follow || cl.copy_other) && !cl.recursive)
        usage_error(std::string(cl.follow ? "--follow" : "--copy-other") + " goes with -R");
    if (cl.recursive && !cl.relative_to.empty())
        usage_error("-R and --relative-to exclude each other: -R keeps the paths under each DIR");
    if (cl.recursive && cl.stereo)
        usage_error("-R decodes each file on its own, and --stereo pairs two into one");
    if (cl.merge && cl.outdir.empty() && !cl.list)
        usage_error("--merge reads the files of one capture as one, with -d or --list");
    if (cl.merge && std::find(cl.operands.begin(), cl.operands.end(), "-") != cl.operands.end())
        usage_error("--merge reads capture files, which standard input is not");
    if (cl.list) {
        if (!cl.outdir.empty() || cl.stereo)
            usage_error("--list decodes nothing: it takes no -d and no --stereo");
        if (cl.settings.force_raw)
            usage_error("--list reads captures, which --raw would take as frames");
        if (cl.operands.empty())
            usage_error("--list needs at least one CAPTURE");
        if (std::count(cl.operands.begin(), cl.operands.end(), "-") > 1)
            usage_error("standard input can be read only once");
        return;
    }
    if (!cl.outdir.empty()) {
        // --stereo with -d pairs the calls of captures; the inputs' kinds
        // are checked once they are known.
        if (cl.operands.empty())
            usage_error("-d needs at least one INPUT");
        return;
    }
    const size_t wanted = cl.stereo ? 3 : 2;
    if (cl.operands.size() != wanted)
        usage_error(cl.stereo ? "--stereo needs LEFT, RIGHT and OUTPUT"
                              : "needs an INPUT and an OUTPUT");
    if (cl.stereo && cl.operands[0] == "-" && cl.operands[1] == "-")
        usage_error("standard input can be only one of LEFT and RIGHT");
}

// What the operands ask for: conversions of coded inputs, and captures to
// decode into the output folder.
// A capture to decode: its files (several with --merge), and the other
// inputs whose outputs would be named like its own (it is then not decoded).
struct CaptureInput {
    std::vector<std::string> files;
    std::vector<std::string> clashes;
    std::string outdir;  // where its outputs go
};

struct Plan {
    std::vector<Conversion> conversions;
    std::vector<CaptureInput> captures;
    TreeInputs trees;  // what -R found besides inputs to decode
    // The folders making the output folder that this run created, the
    // output folder first; removed again when empty at an exit with nothing
    // decoded.
    std::vector<std::filesystem::path> created_folders;
};

// The output folder and those of its parents that do not exist yet, the
// output folder first.
std::vector<std::filesystem::path> missing_folders(const std::string &outdir)
{
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path at = std::filesystem::path(outdir).lexically_normal();
         !at.empty() && !std::filesystem::exists(std::filesystem::symlink_status(at, error));
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    return missing;
}

// Removes the folders this run created, while they are empty (a folder
// that holds anything, such as the report, stays, and so do its parents).
void remove_empty_created(const std::vector<std::filesystem::path> &folders)
{
    for (const std::filesystem::path &folder : folders) {
        std::error_code error;
        if (!std::filesystem::is_empty(folder, error) || error ||
            !std::filesystem::remove(folder, error))
            return;
    }
}

// The captures among inputs (none with --raw), each to be written to the
// folder capture_folder gives it, and the rest into *coded. --stereo with
// -d needs captures: a usage error otherwise.
void split_captures(const CommandLine &cl, const std::vector<std::string> &inputs,
                    const std::function<std::string(const std::string &)> &capture_folder,
                    std::vector<CaptureInput> *captures, std::vector<std::string> *coded)
{
    for (const std::string &input : inputs) {
        const bool is_capture =
            !cl.settings.force_raw &&
            (is_streamed_input(input) ? streamed_input_is_capture(input)
                                      : input_kind_of_file(input) == InputKind::CAPTURE);
        if (!is_capture) {
            if (cl.stereo)
                usage_error("--stereo with -d pairs the calls of captures, and " + input +
                            " is not one (--stereo LEFT RIGHT OUTPUT decodes two files into one)");
            coded->push_back(input);
            continue;
        }
        captures->push_back(CaptureInput{{input}, {}, capture_folder(input)});
    }
}

// With --merge, all the captures as one; else each on its own, those whose
// outputs would share names with another's marked to fail.
void mark_capture_clashes(const CommandLine &cl, std::vector<CaptureInput> *captures)
{
    if (cl.merge) {
        if (captures->empty())
            return;
        CaptureInput merged{{}, {}, cl.outdir};
        for (const CaptureInput &capture : *captures)
            merged.files.push_back(capture.files.front());
        *captures = {merged};
        return;
    }
    std::vector<std::string> stems;
    for (const CaptureInput &capture : *captures) {
        const std::string &file = capture.files.front();
        stems.push_back(path_in(capture.outdir, file == "-" ? "stdin" : capture::capture_stem(file)));
    }
    const std::vector<std::vector<size_t>> others = sharing_names(stems);
    for (size_t i = 0; i < captures->size(); i++)
        for (size_t j : others[i])
            (*captures)[i].clashes.push_back((*captures)[j].files.front());
}

// The path of an input named one by one relative to --relative-to's
// folder; a usage error naming it when it is outside.
std::string relative_path_of(const CommandLine &cl, const std::string &input)
{
    std::string relative;
    if (input == "-" || !relative_under(input, cl.relative_to, &relative))
        usage_error(input_name(input) + " is not under " + cl.relative_to + " (--relative-to)");
    return relative;
}

// The path a name leads to: its symbolic links followed (a dangling one
// too, to where it would create a file) and its folders made absolute.
std::filesystem::path resolved_path(const std::string &name)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(name, error);
    for (int links = 0; links < 40 && std::filesystem::is_symlink(path, error); links++) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// Whether the regular file open on descriptor fd is the file report.
bool same_file_as_descriptor(const struct stat &report, int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(report, st);
}

// A report that is an input would be truncated before it is read, and one
// that is an output would be replaced by it: a usage error, before anything
// is opened for writing. Inputs and outputs are compared by file (links
// included) when they exist, and by resolved path when they do not yet.
void check_report_path(const CommandLine &cl, const Plan &plan)
{
    if (cl.report.empty())
        return;
    struct stat report;
    const bool exists = stat(cl.report.c_str(), &report) == 0;
    const std::filesystem::path report_path = resolved_path(cl.report);
    const auto is_report = [&](const std::string &name, int standard_fd) {
        if (name == "-")
            return exists && same_file_as_descriptor(report, standard_fd);
        struct stat st;
        if (exists && stat(name.c_str(), &st) == 0)
            return same_file(report, st);
        return resolved_path(name) == report_path;
    };
    const auto refuse = [&](const std::string &role, const std::string &name) {
        usage_error("the report " + cl.report + " is the " + role + " " + name +
                    "; it would destroy it (name another report file)");
    };
    for (const Conversion &c : plan.conversions) {
        for (const std::string &input : c.inputs)
            if (is_report(input, STDIN_FILENO))
                refuse("input", input == "-" ? "standard input" : input);
        if (is_report(c.output, STDOUT_FILENO))
            refuse("output", c.output == "-" ? "standard output" : c.output);
    }
    for (const CaptureInput &capture : plan.captures)
        for (const std::string &file : capture.files)
            if (is_report(file, STDIN_FILENO))
                refuse("input", file == "-" ? "standard input" : file);
    if (cl.list)
        for (const std::string &capture : cl.operands)
            if (is_report(capture, STDIN_FILENO))
                refuse("input", capture);
}

// The conversions and captures the operands describe; exits with a usage
// error or when the output folder cannot be made.
Plan plan_of(const CommandLine &cl, Console &console)
{
    const auto &ops = cl.operands;
    if (cl.list) {
        check_report_path(cl, Plan{});
        return Plan{};
    }
    if (cl.outdir.empty()) {
        const std::string &output = ops.back();
        const Container container =
            cl.container.value_or(output == "-" ? Container::RAW : Container::WAV);
        Plan plan;
        Conversion conversion;
        conversion.inputs.assign(ops.begin(), ops.end() - 1);
        conversion.output = output;
        conversion.container = container;
        plan.conversions.push_back(conversion);
        check_report_path(cl, plan);
        return plan;
    }
    const Container container = cl.container.value_or(Container::WAV);
    const std::string extension = extension_of(container);
    Plan plan;
    // The folders of -R, and the inputs named one by one.
    std::vector<std::string> roots, named;
    for (const std::string &op : ops) {
        std::error_code error;
        (cl.recursive && op != "-" && std::filesystem::is_directory(op, error) ? roots : named)
            .push_back(op);
    }
    for (const std::string &root : roots) {
        std::error_code error;
        if (std::filesystem::equivalent(root, cl.outdir, error))
            usage_error("the output folder " + cl.outdir + " is the folder " + root +
                        " itself; name another");
    }
    std::vector<std::string> coded, outputs;
    split_captures(
        cl, named,
        [&](const std::string &input) {
            if (cl.relative_to.empty())
                return cl.outdir;
            const std::string folder = folder_of(relative_path_of(cl, input));
            return folder.empty() ? cl.outdir : path_in(cl.outdir, folder);
        },
        &plan.captures, &coded);
    for (const std::string &input : coded) {
        if (input == "-")
            usage_error("standard input (-) cannot be one of the inputs of -d");
        outputs.push_back(cl.relative_to.empty()
                              ? output_name_in(cl.outdir, input, extension)
                              : path_in(cl.outdir, with_extension(relative_path_of(cl, input), extension)));
    }
    plan.trees = gather_trees(roots, cl.outdir, cl.follow, cl.settings.force_raw, extension);
    coded.insert(coded.end(), plan.trees.coded.begin(), plan.trees.coded.end());
    outputs.insert(outputs.end(), plan.trees.coded_outputs.begin(), plan.trees.coded_outputs.end());
    for (size_t i = 0; i < plan.trees.captures.size(); i++)
        plan.captures.push_back(
            CaptureInput{{plan.trees.captures[i]}, {}, plan.trees.capture_folders[i]});
    mark_capture_clashes(cl, &plan.captures);
    // Copies of other audio take part in the clash rule with the decoded
    // outputs, and run on the same threads.
    const size_t decoded_count = coded.size();
    if (cl.copy_other) {
        for (const TreeEntry &entry : plan.trees.other_audio)
            coded.push_back(entry.path);
        outputs.insert(outputs.end(), plan.trees.other_audio_outputs.begin(),
                       plan.trees.other_audio_outputs.end());
    }
    std::vector<std::string> capture_files;
    for (const CaptureInput &capture : plan.captures)
        capture_files.insert(capture_files.end(), capture.files.begin(), capture.files.end());
    plan_outputs(coded, outputs, container, &plan.conversions, capture_files);
    for (size_t i = 0; i < plan.conversions.size(); i++) {
        Conversion &c = plan.conversions[i];
        c.make_folders = cl.recursive || !cl.relative_to.empty();
        if (i >= decoded_count)
            c.copied_audio = plan.trees.other_audio[i - decoded_count].detail;
    }
    check_report_path(cl, plan);
    plan.created_folders = missing_folders(cl.outdir);
    std::error_code error;
    std::filesystem::create_directories(cl.outdir, error);
    if (error || !std::filesystem::is_directory(cl.outdir)) {
        console.error(cl.outdir, "cannot create the output folder: " +
                                     (error ? error.message() : std::string("not a folder")));
        exit(EXIT_CANNOT_OPEN);
    }
    return plan;
}

// Removes, in each folder the run will write to, the temporary files that
// killed runs of this program left behind, and says how many.
void remove_leftovers(const CommandLine &cl, const Plan &plan, Console &console)
{
    std::set<std::string> folders;
    if (!cl.outdir.empty())
        folders.insert(cl.outdir);
    for (const Conversion &c : plan.conversions)
        if (c.output != "-")
            folders.insert(temporary_folder_of(c.output));
    for (const CaptureInput &capture : plan.captures)
        folders.insert(capture.outdir);
    for (const std::string &folder : folders) {
        const size_t removed = remove_leftover_temporaries(folder, TEMP_TAG);
        if (removed > 0)
            console.note("removed " + std::to_string(removed) +
                         (removed == 1 ? " temporary file" : " temporary files") + " left in " +
                         folder + " by runs that were killed");
    }
}

// What the command line asks of captures, beyond decoding.
CaptureSettings capture_settings_of(const CommandLine &cl)
{
    CaptureSettings options;
    // 18 is G.729's static type: always G.729; --payload-type adds others.
    for (uint8_t type : cl.payload_types)
        if (std::find(options.payload_types.begin(), options.payload_types.end(), type) ==
            options.payload_types.end())
            options.payload_types.push_back(type);
    options.max_gap_seconds = cl.max_gap_seconds;
    options.name_pattern = cl.name_pattern;
    options.local_time = cl.local_time;
    return options;
}

// --list: the streams of each capture; returns the highest exit status.
int list_captures(const CommandLine &cl, Console &console, Report *report)
{
    const CaptureSettings options = capture_settings_of(cl);
    if (cl.merge)
        return list_capture(cl.operands, options, false, cl.json, console, report);
    int status = EXIT_DONE;
    for (const std::string &path : cl.operands)
        status = std::max(status, list_capture({path}, options, cl.operands.size() > 1, cl.json,
                                               console, report));
    return status;
}

// Tells that a capture is not decoded since its outputs would be named like
// another input's; returns its exit status.
int refuse_clash(const CaptureInput &capture, Console &console,
                 Report *report)
{
    const std::string &path = capture.files.front();
    std::string others;
    for (const std::string &other : capture.clashes)
        others += (others.empty() ? "" : " and ") + input_name(other);
    const std::string stem = path == "-" ? "stdin" : capture::capture_stem(path);
    const std::string message = "not decoded: its outputs would be named like those of " + others +
                                " (" + path_in(capture.outdir, stem) +
                                "-...); --merge reads the files of one capture as one";
    console.error(input_name(path), message);
    if (report != nullptr)
        report->add(
            ReportEntry{input_name(path), capture.outdir, EXIT_CANNOT_OPEN, message, 0, 0, 0, 0, false, 0,
                        std::nullopt});
    return EXIT_CANNOT_OPEN;
}

// Refuses, before anything is decoded, the captures whose outputs would be
// named like another's; returns the highest exit status and counts them.
int refuse_capture_clashes(const Plan &plan, Console &console, Report *report, size_t *failed)
{
    int status = EXIT_DONE;
    for (const CaptureInput &capture : plan.captures)
        if (!capture.clashes.empty()) {
            status = std::max(status, refuse_clash(capture, console, report));
            (*failed)++;
        }
    return status;
}

// Decodes the captures of -d one after another (but those refused for a
// clash); returns the highest exit
// status and counts the captures that failed and those decoded.
int decode_captures(const CommandLine &cl, const Plan &plan, unsigned streams_at_once,
                    Console &console, Report *report, size_t *failed, size_t *decoded)
{
    CaptureSettings options = capture_settings_of(cl);
    options.streams_at_once = streams_at_once;
    options.threads = cl.jobs != 0 ? cl.jobs : available_processors();
    options.stereo = cl.stereo;
    options.container = cl.container.value_or(Container::WAV);
    options.memory_budget = cl.memory_budget;
    // The coded inputs' outputs, which no stream's may replace.
    std::set<std::string> reserved;
    for (const Conversion &c : plan.conversions)
        reserved.insert(c.output);
    int status = EXIT_DONE;
    for (const CaptureInput &capture : plan.captures) {
        if (!capture.clashes.empty())
            continue;  // refused before anything was decoded
        if (capture.outdir != cl.outdir) {
            std::error_code error;  // a failure shows when its outputs are created
            std::filesystem::create_directories(capture.outdir, error);
        }
        const int capture_status = decode_capture(capture.files, capture.outdir, options,
                                                  cl.settings, reserved, console, report);
        *decoded += capture_status == EXIT_DONE;
        status = std::max(status, capture_status);
        *failed += capture_status != EXIT_DONE;
    }
    return status;
}

// --info: a block (or a JSON line) for each file on standard output;
// returns the highest exit status.
int show_info(const CommandLine &cl, Console &console)
{
    int status = EXIT_DONE;
    for (const std::string &path : cl.operands) {
        const RecordingInfo info =
            inspect_recording(path, cl.settings, capture_settings_of(cl), console);
        const std::string text = cl.json ? info_json(info) + "\n" : info_text(info);
        fputs(text.c_str(), stdout);
        status = std::max(status, info.status);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        console.error("standard output", std::string("cannot write: ") + std::strerror(errno));
        return EXIT_IO;
    }
    return status;
}

// What -R leaves out, as counted in its summary line.
struct LeftOut {
    size_t other_audio = 0;  // skipped, not copied
    size_t folder_links = 0;
    size_t loops = 0;
    size_t broken_links = 0;
    size_t other_files = 0;
};

// Tells what the trees of -R do not decode: each entry left out under -v
// (a loop as a warning), other audio not copied in the report with status
// 0, and a folder that cannot be read as an error (status 2). Returns the
// highest status and counts the failures.
int tell_left_out(const CommandLine &cl, const TreeInputs &trees, Console &console, Report *report,
                  LeftOut *counts, size_t *failed)
{
    int status = EXIT_DONE;
    for (const TreeEntry &entry : trees.unlisted) {
        console.error(entry.path, "cannot read the folder: " + entry.detail);
        if (report != nullptr)
            report->add(ReportEntry{entry.path, "", EXIT_CANNOT_OPEN,
                                    "cannot read the folder: " + entry.detail, 0, 0, 0, 0, false, 0,
                                    std::nullopt});
        status = EXIT_CANNOT_OPEN;
        (*failed)++;
    }
    if (!cl.copy_other)
        for (const TreeEntry &entry : trees.other_audio) {
            const std::string message = "skipped: not G.729 (" + entry.detail + ")";
            console.detail(entry.path, message + " (--copy-other copies it)");
            if (report != nullptr)
                report->add(ReportEntry{entry.path, "", EXIT_DONE, message, 0, 0, 0, 0, false, 0,
                                        std::nullopt});
            counts->other_audio++;
        }
    for (const TreeEntry &entry : trees.left_out)
        switch (entry.kind) {
        case EntryKind::FOLDER_LINK:
            console.detail(entry.path, "skipped: a link to a folder (--follow follows it)");
            counts->folder_links++;
            break;
        case EntryKind::LOOP:
            console.warning(entry.path, "skipped: a link to a folder that holds it (a loop)");
            counts->loops++;
            break;
        case EntryKind::BROKEN_LINK:
            console.detail(entry.path, "skipped: a link to nothing");
            counts->broken_links++;
            break;
        case EntryKind::OUTPUT_FOLDER:
            // Not counted: it holds outputs, not inputs.
            console.detail(entry.path, "skipped: the output folder");
            break;
        default:
            console.detail(entry.path, "skipped: not G.729 by its content or its name");
            counts->other_files++;
            break;
        }
    return status;
}

// "3 links to folders": a count with its noun, in the plural unless 1.
std::string counted(size_t n, const std::string &one, const std::string &many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The summary line of -R: decoded, copied, skipped by kind, failed.
std::string tree_summary(size_t decoded, size_t copied, size_t outputs_kept, const LeftOut &left,
                         size_t failed)
{
    std::string kinds;
    const auto add = [&](size_t n, const std::string &one, const std::string &many) {
        if (n != 0)
            kinds += (kinds.empty() ? "" : ", ") + counted(n, one, many);
    };
    add(outputs_kept, "output that exists", "outputs that exist");
    add(left.other_audio, "not G.729 audio", "not G.729 audio");
    add(left.folder_links, "link to a folder", "links to folders");
    add(left.loops, "loop", "loops");
    add(left.broken_links, "broken link", "broken links");
    add(left.other_files, "other file", "other files");
    const size_t skipped = outputs_kept + left.other_audio + left.folder_links + left.loops +
                           left.broken_links + left.other_files;
    return "decoded " + std::to_string(decoded) + ", copied " + std::to_string(copied) +
           ", skipped " + std::to_string(skipped) + (kinds.empty() ? "" : " (" + kinds + ")") +
           ", failed " + std::to_string(failed);
}

}  // namespace

int main(int argc, char **argv)
{
    const MissingStandardDescriptors missing = open_missing_standard_descriptors();
    CommandLine cl = parse(argc, argv);
    cl.settings.standard_input_closed = missing.input;
    cl.settings.standard_output_closed = missing.output;
    if (cl.help) {
        fputs(HELP, stdout);
        return fflush(stdout) == 0 ? EXIT_DONE : EXIT_IO;
    }
    if (cl.version) {
        printf("g729a-decode %s (%s)\n", g729a_version(), resampler_version());
        return fflush(stdout) == 0 ? EXIT_DONE : EXIT_IO;
    }
    check(cl);
    const unsigned side_by_side = inputs_side_by_side();
    install_interrupt_cleanup();

    Console console(cl.verbosity, cl.progress);
    if (cl.info)
        return show_info(cl, console);
    const Plan plan = plan_of(cl, console);
    remove_leftovers(cl, plan, console);
    Report report;
    if (!cl.report.empty() && !report.open(cl.report, cl.report_append)) {
        console.error(cl.report, std::string("cannot create the report: ") + std::strerror(errno));
        return EXIT_CANNOT_OPEN;
    }
    Report *report_to = cl.report.empty() ? nullptr : &report;

    int status = EXIT_DONE;
    size_t inputs = plan.conversions.size();
    for (const CaptureInput &capture : plan.captures)
        inputs += capture.files.size();
    size_t failed = 0;
    size_t decoded = 0;
    BatchOutcome outcome{EXIT_DONE, 0};
    LeftOut left_out;
    if (cl.list) {
        status = list_captures(cl, console, report_to);
    } else {
        status = tell_left_out(cl, plan.trees, console, report_to, &left_out, &failed);
        status = std::max(status, refuse_capture_clashes(plan, console, report_to, &failed));
        if (!plan.conversions.empty()) {
            const unsigned threads = cl.jobs != 0 ? cl.jobs : available_processors();
            outcome = run_conversions(plan.conversions, cl.settings, threads, side_by_side,
                                      console, report_to);
            status = std::max(status, outcome.status);
            failed += outcome.failed;
            decoded = plan.conversions.size() - outcome.failed - outcome.outputs_kept - outcome.copied;
        }
        status = std::max(status, decode_captures(cl, plan, side_by_side, console, report_to,
                                                  &failed, &decoded));
    }
    // Each failure was told with its file name as it happened; the count
    // closes a run of many files, whose messages may have scrolled away.
    if (cl.recursive)
        console.note(tree_summary(decoded, outcome.copied, outcome.outputs_kept, left_out, failed));
    else if (inputs > 1 && failed > 0)
        console.note(std::to_string(failed) + " of " + std::to_string(inputs) + " files failed");
    if (!report.close()) {
        console.error(cl.report, "cannot write the report");
        status = std::max(status, static_cast<int>(EXIT_IO));
    }
    if (status == EXIT_NOT_G729)
        remove_empty_created(plan.created_folders);
    return status;
}
