// Many conversions at once: the outputs of -d OUTDIR, and the threads that
// run the conversions with the progress line and the report.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "conversion.h"
#include "report.h"

// The conversions of `-d outdir inputs...`: each input to outdir under its
// base name, its last extension replaced by ".wav" or ".raw". Returns false
// with *usage_error set when an input is "-" or two inputs would be written
// to one output. An output that already is another input is planned as a
// refused conversion, so that no input is overwritten.
bool plan_directory(const std::vector<std::string> &inputs, const std::string &outdir, Container container,
                    std::vector<Conversion> *conversions, std::string *usage_error);

// The name an input gets in an output folder: its base name with the last
// extension replaced by `extension` (".wav").
std::string output_name_in(const std::string &outdir, const std::string &input, const std::string &extension);

// The number of processors this process may run on.
unsigned available_processors();

struct BatchOutcome {
    int status;     // the highest exit status of the conversions
    size_t failed;  // conversions that did not end with status 0
};

// Runs the conversions, at most `threads` at once, each with its own
// decoders, writing a report line for each input as it ends; draws the
// progress line while they run.
BatchOutcome run_conversions(const std::vector<Conversion> &conversions, const DecodeSettings &settings, unsigned threads,
                    Console &console, Report *report);
