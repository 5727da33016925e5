// What several benchmarks share: a field of /proc/self/status, and the main of a Google
// Benchmark program that drives widgets.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/podloga.h"

#include <QApplication>

#include <cstring>
#include <fstream>
#include <string>

namespace qd72::bench {

// A field such as "VmRSS:" or "VmHWM:" in kB, of this process or of process pid; -1 when missing.
inline long poleStatusu(const char* klucz, long long pid = 0) {
    std::ifstream f(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string l;
    const std::size_t n = std::strlen(klucz);
    while (std::getline(f, l))
        if (l.compare(0, n, klucz) == 0) return std::stol(l.substr(n));
    return -1;
}

// Offscreen unless a platform is chosen; the benchmarks run with the application object alive.
inline int benchmarkiZOknami(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qd72::bench
