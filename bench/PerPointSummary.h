// What the per-point Google Benchmark runs share: each figure beside its goal
// and the baseline measured in the same run. Repetitions run interleaved at
// random, so that a change of the machine's load hits figure and baseline
// alike, and the medians are compared.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

struct PerPointRow {
    const char* label;       // what is measured
    const char* benchmark;   // its benchmark
    const char* baseline;    // the baseline's benchmark, or nullptr
    double goalNs;           // at most this much a point; 0 when there is no goal
};

struct PerPointTime {
    double real = -1, cpu = -1;   // in the benchmark's time unit (ns here); negative: not run
};

class PerPointReporter : public benchmark::ConsoleReporter {
public:
    PerPointReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const PerPointTime time{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type != Run::RT_Aggregate)
                single_[run.run_name.str()] = time;
            else if (run.aggregate_name == "median")
                median_[run.run_name.str()] = time;
        }
    }

    // The medians of a benchmark's repetitions, or the times of its one run.
    PerPointTime figure(const std::string& name) const
    {
        if (auto it = median_.find(name); it != median_.end())
            return it->second;
        if (auto it = single_.find(name); it != single_.end())
            return it->second;
        return {};
    }

private:
    std::map<std::string, PerPointTime> median_, single_;
};

// Runs the benchmarks (5 repetitions, interleaved, medians only, unless the
// command line says otherwise) and prints the rows' summary.
inline int runPerPointSummary(int argc, char** argv, const std::vector<PerPointRow>& rows)
{
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions, interleave, aggregates};
    args.insert(args.end(), argv + 1, argv + argc);   // later flags win
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    PerPointReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    // Real time is what a point costs on the machine as loaded; processor
    // time leaves out the turns other processes had meanwhile.
    std::printf("\n%-40s %8s %8s %8s %9s %9s %7s\n", "per point, medians", "real ns", "cpu ns", "goal",
                "base real", "base cpu", "ratio");
    for (const PerPointRow& row : rows) {
        const PerPointTime t = reporter.figure(row.benchmark);
        if (t.real < 0)
            continue;
        const PerPointTime base = row.baseline ? reporter.figure(row.baseline) : PerPointTime{};
        char goal[16] = "-", baseline[16] = "-", baselineCpu[16] = "-", ratio[16] = "-";
        if (row.goalNs > 0)
            std::snprintf(goal, sizeof goal, "<= %.0f", row.goalNs);
        if (base.real > 0) {
            std::snprintf(baseline, sizeof baseline, "%.1f", base.real);
            std::snprintf(baselineCpu, sizeof baselineCpu, "%.1f", base.cpu);
            std::snprintf(ratio, sizeof ratio, "%.2f", t.real / base.real);
        }
        std::printf("%-40s %8.1f %8.1f %8s %9s %9s %7s%s\n", row.label, t.real, t.cpu, goal, baseline, baselineCpu,
                    ratio, row.goalNs > 0 && t.real > row.goalNs ? "  over the goal" : "");
    }
    std::printf("load average: %s\n", load.c_str());
    return 0;
}
