#include "g729a-decode/batch.h"

#include "g729a-decode/finishing_queue.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The progress line appears once the work has taken this long, and is
// redrawn this often.
constexpr std::chrono::milliseconds PROGRESS_DELAY(1000);
constexpr std::chrono::milliseconds PROGRESS_INTERVAL(250);

// The last component of a path, trailing slashes aside.
std::string base_name(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The total bytes of the inputs, or 0 when some input's length is unknown
// (a pipe). A missing input adds nothing: it fails at once, and the time
// left is that of the others.
uint64_t total_input_bytes(const std::vector<Conversion> &conversions)
{
    uint64_t total = 0;
    for (const Conversion &c : conversions)
        for (const std::string &input : c.inputs) {
            struct stat st;
            if (input != "-" && stat(input.c_str(), &st) != 0)
                continue;
            if (input == "-" || !S_ISREG(st.st_mode))
                return 0;
            total += static_cast<uint64_t>(st.st_size);
        }
    return total;
}

// The progress line: files done (when there are several), audio done, speed
// as a multiple of real time and, when the inputs' sizes are known, the time
// left.
std::string progress_line(size_t files_done, size_t files, const ProgressCounters &counters,
                          uint64_t total_bytes, double elapsed)
{
    const double audio = static_cast<double>(counters.frames.load()) / FRAMES_PER_SECOND;
    std::string line = "g729a-decode: ";
    if (files > 1)
        line += std::to_string(files_done) + "/" + std::to_string(files) + " files, ";
    line += clock_time(audio) + " of audio";
    if (elapsed > 0) {
        char speed[48];
        snprintf(speed, sizeof speed, ", %.0fx real time", audio / elapsed);
        line += speed;
    }
    const uint64_t done = counters.bytes_read.load();
    if (total_bytes > 0 && done > 0 && done <= total_bytes)
        line += ", " +
                clock_time(elapsed * static_cast<double>(total_bytes - done) /
                           static_cast<double>(done)) +
                " left";
    return line;
}

// The shared state of the worker threads.
struct Workers {
    const std::vector<Conversion> &conversions;
    const DecodeSettings &settings;
    unsigned files_per_thread;
    Console &console;
    Report *report;
    FinishingQueue &finishing;
    ProgressCounters counters;
    std::mutex mutex;
    std::condition_variable finished;
    size_t next = 0;        // the next conversion to start
    size_t files_done = 0;  // conversions ended
    size_t failed = 0;
    size_t outputs_kept = 0;
    size_t copied = 0;
    int status = EXIT_DONE;
};

// One report line for each input of a conversion that has ended.
void report_outcome(Workers &w, const Conversion &c, const ConversionOutcome &outcome)
{
    if (w.report == nullptr)
        return;
    for (size_t i = 0; i < c.inputs.size(); i++) {
        const InputOutcome &counts = outcome.inputs[i];
        w.report->add(ReportEntry{c.inputs[i], c.output, outcome.status, outcome.message,
                                  counts.frames, outcome.wall_seconds, counts.flags.lsp_repairs,
                                  counts.flags.nonfinite_frames, true, counts.parity_failures,
                                  counts.declared_frames, counts.frames_known});
    }
}

// The index of the next conversion to start, or false when none is left.
bool take_next(Workers &w, size_t *index)
{
    std::lock_guard<std::mutex> lock(w.mutex);
    while (w.next < w.conversions.size() && !w.conversions[w.next].refusal.empty())
        w.next++;  // refused before the threads started
    if (w.next == w.conversions.size())
        return false;
    *index = w.next++;
    return true;
}

// A conversion that has ended: its report lines, and the counts.
void conversion_ended(Workers &w, size_t index, const ConversionOutcome &outcome)
{
    report_outcome(w, w.conversions[index], outcome);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.status = std::max(w.status, outcome.status);
    w.failed += outcome.status != EXIT_DONE;
    w.outputs_kept += outcome.output_kept;
    w.copied += outcome.copied;
    w.files_done++;
    w.finished.notify_all();
}

// A conversion a thread has in flight.
struct InFlight {
    size_t index;
    std::unique_ptr<ConversionSteps> steps;
};

// A conversion whose reading or writing has ended: ended now, or once its
// output, written, has been made whole on a finishing thread.
void conversion_stopped(Workers &w, InFlight &f)
{
    if (!f.steps->awaits_commit()) {
        conversion_ended(w, f.index, f.steps->outcome());
        return;
    }
    std::shared_ptr<ConversionSteps> steps = std::move(f.steps);
    std::function<void()> finish = [&w, index = f.index, steps] {
        steps->commit();
        conversion_ended(w, index, steps->outcome());
    };
    // When the finishing threads are behind, the disk is the limit: this
    // thread syncs its output itself, as more syncs at once help the disk
    // most then.
    if (!w.finishing.try_add(finish))
        finish();
}

// Keeps conversions in flight until none is left: as many as have up to
// files_per_thread inputs together, their blocks read, decoded together and
// written in turn, and a conversion that ends replaced by the next one. A
// thread starts with one, so that a run of few files spreads over the
// threads before any thread takes a second.
void work(Workers &w)
{
    std::vector<InFlight> flight;
    std::vector<StreamBlock> blocks;
    size_t inputs = 0;  // of the conversions in flight
    bool more = true, started = false;
    for (;; started = true) {
        while (more && (flight.empty() || (started && inputs < w.files_per_thread))) {
            size_t index;
            if (!(more = take_next(w, &index)))
                break;
            const Conversion &c = w.conversions[index];
            auto steps = std::make_unique<ConversionSteps>(c, w.settings, w.console, w.counters);
            if (!steps->begin()) {
                conversion_ended(w, index, steps->outcome());
                continue;
            }
            inputs += c.inputs.size();
            flight.push_back(InFlight{index, std::move(steps)});
        }
        if (flight.empty())
            return;

        // Each conversion's next blocks, or its end once every input has ended.
        auto ended = [&](InFlight &f) {
            inputs -= w.conversions[f.index].inputs.size();
            conversion_stopped(w, f);
            return true;
        };
        blocks.clear();
        flight.erase(
            std::remove_if(flight.begin(), flight.end(),
                           [&](InFlight &f) { return !f.steps->read(&blocks) && ended(f); }),
            flight.end());
        decode_blocks(blocks.data(), blocks.size());
        flight.erase(std::remove_if(flight.begin(), flight.end(),
                                    [&](InFlight &f) { return !f.steps->write() && ended(f); }),
                     flight.end());
    }
}

}  // namespace

std::vector<std::vector<size_t>> sharing_names(const std::vector<std::string> &names)
{
    std::map<std::string, std::vector<size_t>> inputs_of;
    for (size_t i = 0; i < names.size(); i++)
        inputs_of[names[i]].push_back(i);
    std::vector<std::vector<size_t>> others(names.size());
    for (const auto &entry : inputs_of)
        if (entry.second.size() > 1)
            for (size_t i : entry.second)
                for (size_t j : entry.second)
                    if (j != i)
                        others[i].push_back(j);
    return others;
}

std::string path_in(std::string outdir, const std::string &name)
{
    while (outdir.size() > 1 && outdir.back() == '/')
        outdir.pop_back();
    return (outdir == "/" ? outdir : outdir + "/") + name;
}

std::string output_name_in(const std::string &outdir, const std::string &input,
                           const std::string &extension)
{
    std::string name = base_name(input);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return path_in(outdir, name + extension);
}

bool plan_directory(const std::vector<std::string> &inputs, const std::string &outdir,
                    Container container, std::vector<Conversion> *conversions,
                    std::string *usage_error, const std::vector<std::string> &other_inputs)
{
    const std::string extension = extension_of(container);
    std::vector<std::string> outputs;
    for (const std::string &input : inputs) {
        if (input == "-") {
            *usage_error = "standard input (-) cannot be one of the inputs of -d";
            return false;
        }
        outputs.push_back(output_name_in(outdir, input, extension));
    }
    plan_outputs(inputs, outputs, container, conversions, other_inputs);
    return true;
}

void plan_outputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                  Container container, std::vector<Conversion> *conversions,
                  const std::vector<std::string> &other_inputs)
{
    const size_t first = conversions->size();
    const std::vector<std::vector<size_t>> others = sharing_names(outputs);
    for (size_t i = 0; i < inputs.size(); i++) {
        Conversion c;
        c.inputs = {inputs[i]};
        c.output = outputs[i];
        c.container = container;
        if (!others[i].empty()) {
            std::string names;
            for (size_t j : others[i])
                names += (names.empty() ? "" : " and ") + inputs[j] + "'s";
            c.refusal = "its output name is also " + names + " (" + outputs[i] + "); not decoded";
            c.refusal_names_input = true;
        }
        conversions->push_back(c);
    }

    // An output that exists and is one of the inputs: writing it would
    // destroy an input that may not have been read yet.
    std::map<std::pair<dev_t, ino_t>, std::string> input_files;
    for (const std::vector<std::string> *list : {&inputs, &other_inputs})
        for (const std::string &input : *list) {
            struct stat st;
            if (stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                input_files.emplace(std::make_pair(st.st_dev, st.st_ino), input);
        }
    for (size_t i = first; i < conversions->size(); i++) {
        Conversion &c = (*conversions)[i];
        struct stat st;
        if (!c.refusal.empty() || stat(c.output.c_str(), &st) != 0)
            continue;
        auto found = input_files.find({st.st_dev, st.st_ino});
        if (found != input_files.end())
            c.refusal = "is the input " + found->second + "; not overwritten";
    }
}

unsigned available_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

BatchOutcome run_conversions(const std::vector<Conversion> &conversions,
                             const DecodeSettings &settings, unsigned threads,
                             unsigned files_per_thread, Console &console, Report *report)
{
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(conversions.size())));
    const unsigned finishing_threads = std::min(threads, MAX_FINISHING_THREADS);
    FinishingQueue finishing(finishing_threads, finishing_threads * WAITING_PER_FINISHING_THREAD);
    Workers w{conversions, settings, std::max(1u, files_per_thread),
              console,     report,   finishing,
              {},          {},       {},
              0,           0,        0,
              0,           0,        EXIT_DONE};
    // The conversions refused by the plan (clashing names, an output that
    // is an input) are told before anything is decoded.
    for (size_t i = 0; i < conversions.size(); i++)
        if (!conversions[i].refusal.empty()) {
            ConversionSteps steps(conversions[i], settings, console, w.counters);
            steps.begin();
            conversion_ended(w, i, steps.outcome());
        }
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; i++)
        pool.emplace_back(work, std::ref(w));

    const uint64_t total_bytes = console.shows_progress() ? total_input_bytes(conversions) : 0;
    const Clock::time_point start = Clock::now();
    bool drawn = false;
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        while (w.files_done < conversions.size()) {
            w.finished.wait_for(lock, PROGRESS_INTERVAL);
            const auto elapsed = Clock::now() - start;
            if (!console.shows_progress() || elapsed < PROGRESS_DELAY ||
                w.files_done == conversions.size())
                continue;
            const size_t files_done = w.files_done;
            lock.unlock();
            console.progress(progress_line(files_done, conversions.size(), w.counters, total_bytes,
                                           std::chrono::duration<double>(elapsed).count()));
            drawn = true;
            lock.lock();
        }
    }
    for (std::thread &t : pool)
        t.join();
    finishing.drain();
    if (drawn)
        console.progress("");
    return BatchOutcome{w.status, w.failed, w.outputs_kept, w.copied};
}
