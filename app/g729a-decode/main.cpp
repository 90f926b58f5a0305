// g729a-decode: decodes G.729 Annex A coded speech (WAV files with G.729
// frames, raw frame files, or the RTP streams of network captures) into
// 16-bit or float WAV or raw audio, at 8000 Hz or resampled, mono or as the
// two channels of a call, one file or many on all cores.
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
#include "g729a-decode/command_line.h"
#include "io/coded_source.h"
#include "g729a-decode/console.h"
#include "g729a-decode/conversion.h"
#include "io/output_file.h"
#include "g729a-decode/recording_info.h"
#include "g729a-decode/report.h"
#include "g729a-decode/tree_plan.h"
#include "io/resampler.h"
#include "io/standard_streams.h"
#include "capture/streams.h"

namespace {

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
    CommandLine cl = parse_command_line(argc, argv);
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
    check_command_line(cl);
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
