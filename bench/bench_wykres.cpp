// The chart: adding a 12-channel record to the live store (and through the tab), per-column
// decimation and a whole redraw of 12 series of 1,000,000 points, loading a 1,000,000-record
// measurement file. Targets: a record under 5 us, a redraw under 50 ms, a load under 2 s.
// Each beside its floor in the same run, plain code doing the least of the same work:
//  - a record: its 12 pairs cut out and read with strtod, each value appended to a
//    vector of its label (found by a linear search of 12 names); goal at most 8 times it
//    through the store and the tab (2026-12: 0.96 and 0.67);
//  - decimation: a min/max per column over 12 plain arrays of 1,000,000 doubles into
//    1,000 columns; goal at most 4 times (2026-12: 0.03-0.05 whole, the store keeps per-column
//    summaries; 2.5 for a hundredth);
//  - a redraw: that decimation and its points drawn as 12 polylines into an image of the
//    view's size; goal at most 6 times (2026-12: 0.04);
//  - a load: the file read in 1 MB blocks with every line's pairs read by strtod; goal
//    at most 4 times (2026-12: 0.83).
// Exit code 0 when every goal is met (the absolute targets above are printed too).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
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

// The floor of a record: every pair read and its value kept, nothing else.
struct ProsteSerie {
    std::vector<std::string> etykiety;
    std::vector<std::vector<double>> wartosci;
    std::vector<double> czasy;
    void dodaj(const char* l, double t) {
        czasy.push_back(t);
        const char* p = std::strchr(l, ' ');
        for (int pole = 0; pole < 2 && p; ++pole) p = std::strchr(p + 1, ' ');  // name, date, time
        while (p && *p) {
            const char* e = p + 1;
            const char* koniec = std::strchr(e, ' ');
            if (!koniec) break;
            const std::string_view etykieta(e, static_cast<std::size_t>(koniec - e));
            char* za = nullptr;
            const double v = std::strtod(koniec + 1, &za);
            std::size_t i = 0;
            while (i < etykiety.size() && etykiety[i] != etykieta) ++i;
            if (i == etykiety.size()) {
                etykiety.emplace_back(etykieta);
                wartosci.emplace_back();
            }
            wartosci[i].push_back(v);
            p = za;
        }
    }
};

void BM_RekordPodloga(benchmark::State& stan) {
    const auto& linie = linieNaZywo();
    auto m = std::make_unique<ProsteSerie>();
    std::size_t i = 0;
    for (auto _ : stan) {
        if (i == linie.size()) {
            stan.PauseTiming();
            m = std::make_unique<ProsteSerie>();
            i = 0;
            stan.ResumeTiming();
        }
        m->dodaj(linie[i].c_str(), static_cast<double>(i / 10));
        ++i;
    }
    stan.SetItemsProcessed(stan.iterations());
}
BENCHMARK(BM_RekordPodloga)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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

// 12 plain arrays of a million values, one a second.
const std::vector<std::vector<double>>& proste12x1M() {
    static const std::vector<std::vector<double>> v = [] {
        std::vector<std::vector<double>> w(12, std::vector<double>(1000000));
        for (std::size_t k = 0; k < 12; ++k)
            for (std::size_t i = 0; i < w[k].size(); ++i) w[k][i] = std::sin(static_cast<double>(i * (k + 1)) / 3600.0);
        return w;
    }();
    return v;
}

// Min and max per column of the points from..to of each array: two points a column.
void decymujProsto(std::size_t od, std::size_t doN, std::vector<std::vector<QPointF>>& wynik) {
    const auto& v = proste12x1M();
    wynik.resize(v.size());
    const std::size_t kolumn = 1000, n = doN - od;
    for (std::size_t k = 0; k < v.size(); ++k) {
        wynik[k].clear();
        for (std::size_t c = 0; c < kolumn; ++c) {
            const std::size_t a = od + n * c / kolumn, b = od + n * (c + 1) / kolumn;
            if (a >= b) continue;
            const auto [mn, mx] = std::minmax_element(v[k].begin() + static_cast<std::ptrdiff_t>(a),
                                                      v[k].begin() + static_cast<std::ptrdiff_t>(b));
            wynik[k].push_back({static_cast<double>(c), *mn});
            wynik[k].push_back({static_cast<double>(c), *mx});
        }
    }
}

void BM_DecymacjaPodloga(benchmark::State& stan) {
    proste12x1M();  // made before the clock runs
    std::vector<std::vector<QPointF>> punkty;
    for (auto _ : stan) decymujProsto(0, stan.range(0) ? 10000 : 1000000, punkty);
}
BENCHMARK(BM_DecymacjaPodloga)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PrzerysowaniePodloga(benchmark::State& stan) {
    proste12x1M();
    std::vector<std::vector<QPointF>> punkty;
    QImage obraz(1100, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : stan) {
        decymujProsto(0, stan.range(0) ? 10000 : 1000000, punkty);
        obraz.fill(Qt::white);
        QPainter p(&obraz);
        for (const auto& s : punkty) {
            QPolygonF linia;
            linia.reserve(static_cast<qsizetype>(s.size()));
            for (const QPointF& q : s) linia.append({q.x(), 300.0 - 250.0 * q.y()});
            p.drawPolyline(linia);
        }
    }
}
BENCHMARK(BM_PrzerysowaniePodloga)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

void BM_WczytaniePodloga(benchmark::State& stan) {
    QTemporaryDir katalog;
    const QString plik = katalog.filePath("milion.avd");
    if (!bench::plikRekordow(plik, 1000000)) stan.SkipWithError("no file");
    std::vector<char> b(1 << 20);
    for (auto _ : stan) {
        ProsteSerie serie;
        std::FILE* f = std::fopen(plik.toLocal8Bit().constData(), "rb");
        std::string reszta;
        std::size_t linii = 0;
        for (std::size_t n; f && (n = std::fread(b.data(), 1, b.size(), f)) > 0;) {
            reszta.append(b.data(), n);
            std::size_t od = 0;
            for (std::size_t lf; (lf = reszta.find('\n', od)) != std::string::npos; od = lf + 1) {
                reszta[lf] = '\0';
                serie.dodaj(reszta.c_str() + od, static_cast<double>(linii++));
            }
            reszta.erase(0, od);
        }
        if (f) std::fclose(f);
        if (linii != 1000000) stan.SkipWithError("records lost");
    }
}
BENCHMARK(BM_WczytaniePodloga)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::ZbieraczCzasow z;
    bench::uruchomBenchmarki(argc, argv, z);
    using Z = bench::ZbieraczCzasow;
    const auto cpu = [&](const char* n) { return Z::czas(z.cpu, n); };
    const auto sciana = [&](const char* n) { return Z::czas(z.sciana, n); };
    bool ok = true;
    ok = bench::ocenPodloge("a record into the store", cpu("BM_RekordDoMagazynu") * 1e6, cpu("BM_RekordPodloga") * 1e6,
                            "us", 8.0, false) && ok;
    ok = bench::ocenPodloge("a record through the tab", cpu("BM_RekordDoZakladki") * 1e6, cpu("BM_RekordPodloga") * 1e6,
                            "us", 8.0, false) && ok;
    ok = bench::ocenPodloge("decimation 12 x 1M, whole", cpu("BM_Decymacja12x1M/0") * 1e3,
                            cpu("BM_DecymacjaPodloga/0") * 1e3, "ms", 4.0, false) && ok;
    ok = bench::ocenPodloge("decimation 12 x 1M, a hundredth", cpu("BM_Decymacja12x1M/1") * 1e3,
                            cpu("BM_DecymacjaPodloga/1") * 1e3, "ms", 4.0, false) && ok;
    ok = bench::ocenPodloge("redraw 12 x 1M, whole", cpu("BM_Przerysowanie12x1M/0") * 1e3,
                            cpu("BM_PrzerysowaniePodloga/0") * 1e3, "ms", 6.0, false) && ok;
    ok = bench::ocenPodloge("load of 1,000,000 records", sciana("BM_Wczytanie1M") * 1e3,
                            sciana("BM_WczytaniePodloga") * 1e3, "ms", 4.0, false) && ok;
    return ok ? 0 : 1;
}
