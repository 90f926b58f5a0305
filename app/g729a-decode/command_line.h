// The command line of g729a-decode: its options and their help text, what
// they ask for, and the checks of their combinations; anything wrong is a
// usage error (a message on standard error, exit status 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "g729a-decode/capture_decode.h"
#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "io/wav_writer.h"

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

// The text of --help.
extern const char HELP[];

// Prints "g729a-decode: TEXT" and the hint to --help on standard error and
// exits with the usage status.
[[noreturn]] void usage_error(const std::string &text);

// Inputs each thread of -d decodes side by side, and streams of a capture
// decoded together: G729A_LANES (1 to 4) when set, else 4.
unsigned inputs_side_by_side();

// The options and operands of the command line, through getopt_long; a
// usage error for an unknown option or a bad value.
CommandLine parse_command_line(int argc, char **argv);

// Checks the combination of options and operands; a usage error otherwise.
void check_command_line(const CommandLine &cl);
