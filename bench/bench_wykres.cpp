// The chart: adding a 12-channel record to the live store (and through the tab), per-column
// decimation and a whole redraw of 12 series of 1,000,000 points, loading a 1,000,000-record
// measurement file. Targets: a record under 5 us, a redraw under 50 ms, a load under 2 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/wykres.h"
#include "app/wykres_widok.h"
#include "bench/wspolne.h"
#include "bench/wykres_dane.h"
#include "chart/ladowanie.h"

namespace {

using namespace qd72;

// Ten systems, one record a second each, for 6 hours: the live store thins as it goes.
const std::vector<std::string>& linieNaZywo() {
    static const std::vector<std::string> linie = [] {
        std::vector<std::string> l;
        char b[512];
        for (long s = 0; s < 6 * 3600; ++s)
            for (int sys = 0; sys < 10; ++sys) l.emplace_back(b, static_cast<std::size_t>(bench::liniaRekordu(b, sizeof b, sys, s)));
        return l;
    }();
    return linie;
}

void BM_RekordDoMagazynu(benchmark::State& stan) {
    const auto& linie = linieNaZywo();
    auto m = std::make_unique<TMagazynSerii>(true);
    std::size_t i = 0;
    for (auto _ : stan) {
        if (i == linie.size()) {
            stan.PauseTiming();
            m = std::make_unique<TMagazynSerii>(true);
            i = 0;
            stan.ResumeTiming();
        }
        benchmark::DoNotOptimize(m->dodajLinie(linie[i], bench::czasRekordu(static_cast<long>(i / 10))));
        ++i;
    }
    stan.SetItemsProcessed(stan.iterations());
}
BENCHMARK(BM_RekordDoMagazynu)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RekordDoZakladki(benchmark::State& stan) {
    // The window's call: store, the CSV's live lines, a repaint asked for.
    const auto& linie = linieNaZywo();
    auto z = std::make_unique<TZakladkaWykresu>();
    std::size_t i = 0;
    for (auto _ : stan) {
        if (i == linie.size()) {
            stan.PauseTiming();
            z = std::make_unique<TZakladkaWykresu>();
            i = 0;
            stan.ResumeTiming();
        }
        z->dodajRekord(linie[i], bench::czasRekordu(static_cast<long>(i / 10)));
        ++i;
    }
    stan.SetItemsProcessed(stan.iterations());
}
BENCHMARK(BM_RekordDoZakladki)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One system, 12 labels, 1,000,000 points each, one a second.
const TMagazynSerii& historia12x1M() {
    static const std::unique_ptr<TMagazynSerii> m = [] {
        auto h = std::make_unique<TMagazynSerii>(false);
        char b[512];
        for (long s = 0; s < 1000000; ++s) {
            bench::liniaRekordu(b, sizeof b, 0, s);
            h->dodajLinie(b, bench::czasRekordu(s));
        }
        h->zamroz();
        return h;
    }();
    return *m;
}

// Arg 0: the whole million; 1: a hundredth of it (zoomed in).
void BM_Decymacja12x1M(benchmark::State& stan) {
    const SystemSerii& s = *historia12x1M().systemy().front();
    const double od = s.najstarszy, doCzasu = stan.range(0) ? s.najstarszy + 10000.0 : s.najnowszy;
    QList<QPointF> punkty;
    for (auto _ : stan)
        for (const auto& e : s.serie) e->seria.decymuj(od, doCzasu, 1000, punkty);
}
BENCHMARK(BM_Decymacja12x1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Przerysowanie12x1M(benchmark::State& stan) {
    // Decimation, the lines mapped to the plot, and the whole chart painted (grab).
    const SystemSerii& s = *historia12x1M().systemy().front();
    TWidokWykresu widok;
    widok.resize(1100, 600);
    widok.show();
    if (!QTest::qWaitForWindowExposed(&widok)) stan.SkipWithError("not shown");
    widok.ustawOknoCzasu(stan.range(0) ? 10000 : 0);
    widok.ustawSystem(&s);
    for (auto _ : stan) {
        widok.odswiez();
        QPixmap obraz = widok.grab();
        benchmark::DoNotOptimize(obraz);
    }
    stan.counters["points_drawn"] = static_cast<double>(widok.punkty("L1")->size()) * 12;
}
BENCHMARK(BM_Przerysowanie12x1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Wczytanie1M(benchmark::State& stan) {
    QTemporaryDir katalog;
    const QString plik = katalog.filePath("milion.avd");
    if (!bench::plikRekordow(plik, 1000000)) stan.SkipWithError("no file");
    for (auto _ : stan) {
        Postep p;
        const WynikWczytania w = wczytajHistorie(plik, &p);
        if (w.statystyka.rekordy != 1000000) stan.SkipWithError("records lost");
    }
}
BENCHMARK(BM_Wczytanie1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qd72::bench::benchmarkiZOknami(argc, argv); }
