// A console reporter that also keeps every benchmark's real time per
// iteration (the median's, when repeated), for a Finalize of its own that
// prints ratios of them from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

protected:
    std::map<std::string, double> times_;  // by function name, in the benchmark's time unit
};
