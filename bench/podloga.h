// How every benchmark reports a figure beside its floor measured in the same run, and
// collects Google Benchmark's times to do so. No Qt.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qd72::bench {

// One figure beside its floor, printed as "measured, floor, ratio, goal [ok|MISSED]". The ratio
// is measured / floor; wiecej: the goal is a ratio at least cel (rates), else at most cel
// (times, sizes). Returns whether the goal is met; a figure with neither side measured (a
// benchmark filter left both out) is said to be not run and counts as met.
inline bool ocenPodloge(const char* co, double zmierzone, double podloga, const char* jednostka, double cel, bool wiecej) {
    if (zmierzone <= 0 && podloga <= 0) {  // left out by a filter
        std::printf("%s: not run\n", co);
        return true;
    }
    const double r = podloga > 0 ? zmierzone / podloga : 0.0;
    const bool ok = podloga > 0 && (wiecej ? r >= cel : r <= cel);
    std::printf("%s: measured %.3g %s, floor %.3g %s; ratio %.2f, goal %s %.2f  [%s]\n", co, zmierzone, jednostka, podloga,
                jednostka, r, wiecej ? ">=" : "<=", cel, ok ? "ok" : "MISSED");
    return ok;
}

// Google Benchmark's console output, and each run's wall and CPU time per iteration in
// seconds, by the run's name.
class ZbieraczCzasow : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> sciana, cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
                sciana[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
                cpu[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the run whose name starts with nazwa; 0 when it did not run.
    static double czas(const std::map<std::string, double>& m, const std::string& nazwa) {
        const auto i = m.lower_bound(nazwa);
        return i != m.end() && i->first.compare(0, nazwa.size(), nazwa) == 0 ? i->second : 0.0;
    }
};

// Runs the benchmarks chosen on the command line through z.
inline void uruchomBenchmarki(int& argc, char** argv, ZbieraczCzasow& z) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&z);
    benchmark::Shutdown();
}

}  // namespace qd72::bench
