// The command line of g729a-decode: options, help text and checks.
#include "g729a-decode/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "g729a/decoder.hpp"

#include "g729a-decode/batch.h"
#include "capture/sip/call_streams.h"
#include "capture/streams.h"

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

namespace {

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


}  // namespace

[[noreturn]] void usage_error(const std::string &text)
{
    fprintf(stderr, "g729a-decode: %s\nTry 'g729a-decode --help' for more information.\n",
            printable(text).c_str());
    exit(EXIT_USAGE);
}

namespace {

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

}  // namespace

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
CommandLine parse_command_line(int argc, char **argv)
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
void check_command_line(const CommandLine &cl)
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
