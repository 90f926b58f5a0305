// Many conversions at once: the outputs of -d OUTDIR, and the threads that
// run the conversions with the progress line and the report.
#pragma once

#include <string>
#include <vector>

#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "g729a-decode/report.h"
#include "io/frame_decoding.h"

// The conversions of `-d outdir inputs...`: each input to outdir under its
// base name, its last extension replaced by ".wav" or ".raw", planned by
// plan_outputs. Returns false with *usage_error set when an input is "-".
bool plan_directory(const std::vector<std::string> &inputs, const std::string &outdir,
                    Container container, std::vector<Conversion> *conversions,
                    std::string *usage_error, const std::vector<std::string> &other_inputs = {});

// Appends to *conversions one conversion of inputs[i] into outputs[i] each.
// Inputs whose outputs would share a name are each planned as refused
// ("its output name is also B's"), and so is an output that already is
// another input (one of inputs, or of other_inputs, which the run reads
// otherwise), so that no input is overwritten; the others are decoded.
void plan_outputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                  Container container, std::vector<Conversion> *conversions,
                  const std::vector<std::string> &other_inputs = {});

// The one clash rule of -d: inputs whose outputs would share names each
// fail, and the others are decoded. For each of names (one per input, the
// name its outputs are given), the indices of the other inputs with the same
// name; empty for an input that clashes with none.
std::vector<std::vector<size_t>> sharing_names(const std::vector<std::string> &names);

// OUTDIR/name, with no doubled slash.
std::string path_in(std::string outdir, const std::string &name);

// The name an input gets in an output folder: its base name with the last
// extension replaced by `extension` (".wav").
std::string output_name_in(const std::string &outdir, const std::string &input,
                           const std::string &extension);

// The number of processors this process may run on.
unsigned available_processors();

struct BatchOutcome {
    int status;     // the highest exit status of the conversions
    size_t failed;  // conversions that did not end with status 0
    size_t outputs_kept = 0;  // existing outputs --skip-existing left
    size_t copied = 0;        // inputs copied unchanged (--copy-other)
};

// Inputs each thread decodes side by side at most, in the lanes of one
// vector (G729A_LANES may ask for fewer).
constexpr unsigned MAX_FILES_PER_THREAD = LANE_STREAMS;

// Runs the conversions on `threads` threads, each keeping conversions of up
// to files_per_thread inputs in flight and decoding their blocks together
// (a new conversion taking the place of one that ends), each input with its
// own decoder; writes a report line for each input as it ends and draws the
// progress line while they run. Conversions planned as refused are told
// first, before anything is decoded. Each written output is synced, renamed into
// place and its folder synced on up to four threads of their own, so that
// the decoding threads do not wait for the disk (unless those fall behind,
// when a decoding thread syncs its output itself); the call returns once
// every output is in place (or has failed).
BatchOutcome run_conversions(const std::vector<Conversion> &conversions,
                             const DecodeSettings &settings, unsigned threads,
                             unsigned files_per_thread, Console &console, Report *report);
