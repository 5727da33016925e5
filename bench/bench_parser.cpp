// Frame parser speed on the 12-channel frame with every channel bound, and the
// heap allocations it makes per frame once the model's strings have grown.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "logger/model.h"

namespace {
std::atomic<long> przydzialy{0};
}

void* operator new(std::size_t n) {
    przydzialy.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {
const std::string ramka12 =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 L5  12.5 L6  -0.125 "
    "L7  1.234 L8  100.0 L9  -7 L10  3.14159 L11  0.5 L12  -99.99 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

void BM_parsujRamke12(benchmark::State& stan) {
    qd72::TQD72 m;
    qd72::zarejestrujZnaneSystemy(m);
    for (int i = 1; i <= 12; ++i) m.kanaly[static_cast<std::size_t>(i)].etykieta = "L" + std::to_string(i);
    m.parsujRamke(ramka12, true);  // grow the model's strings once
    const long przed = przydzialy.load();
    for (auto _ : stan) {
        benchmark::DoNotOptimize(m.parsujRamke(ramka12, true));
        benchmark::ClobberMemory();
    }
    stan.counters["alloc/frame"] =
        benchmark::Counter(static_cast<double>(przydzialy.load() - przed) / static_cast<double>(stan.iterations()));
    if (m.kanaly[12].k != 12) stan.SkipWithError("channel pass did not reach L12");
}
BENCHMARK(BM_parsujRamke12);

void BM_formatujLiczbe(benchmark::State& stan) {
    char buf[64];
    float v = -30.3f;
    for (auto _ : stan) {
        benchmark::DoNotOptimize(qd72::formatujLiczbe(v, 2, buf));
        v += 0.01f;
    }
}
BENCHMARK(BM_formatujLiczbe);
}  // namespace

BENCHMARK_MAIN();
