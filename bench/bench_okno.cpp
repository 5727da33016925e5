// The recording pipeline through the real window (offscreen): frames per second with the
// measurement file written at every frame and the log capped at 100 lines; the time from
// start to a shown window; resident memory after 100,000 frames.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/Unit32.h"
#include "tests/folder_testowy.h"

namespace {
const std::string ramka12 =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 L5  12.5 L6  -0.125 "
    "L7  1.234 L8  100.0 L9  -7 L10  3.14159 L11  0.5 L12  -99.99 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
    return -1;
}

// Settings of a first run, but with the TCP server left off.
const QString katalogBezSerwera(const QTemporaryDir& k) {
    qd72::test::zapiszUstawieniaTestowe(k.path(), "8011", false);
    for (int i = 1; i <= 11; ++i) qd72::test::zapiszCzujnik(k.path(), i, "L" + QString::number(i));
    return k.path();
}

struct Okno {
    QTemporaryDir katalog;
    qd72::TForm1 f{katalogBezSerwera(katalog)};
    Okno() {
        f.komunikat = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::Ok; };
        f.FormCreate();
        f.show();
    }
};

void BM_przetworzRamke(benchmark::State& stan) {
    Okno o;
    long n = 0;
    for (auto _ : stan) {
        o.f.odbierzLinie(ramka12);
        if (++n % 256 == 0) QCoreApplication::processEvents();  // let the views catch up as they would
    }
    QCoreApplication::processEvents();
    stan.SetItemsProcessed(stan.iterations());
    if (qd72::test::K<qd72::TMemo>(o.f, "Memo2")->liczbaLinii() > 100) stan.SkipWithError("log cap not held");
}
BENCHMARK(BM_przetworzRamke)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_startDoOkna(benchmark::State& stan) {
    for (auto _ : stan) {
        stan.PauseTiming();
        QTemporaryDir katalog;
        katalogBezSerwera(katalog);
        stan.ResumeTiming();
        qd72::TForm1 f(katalog.path());
        f.komunikat = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::Ok; };
        f.FormCreate();
        f.show();
        if (!QTest::qWaitForWindowExposed(&f)) stan.SkipWithError("window not shown");
    }
}
BENCHMARK(BM_startDoOkna)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_pamiecPo100000(benchmark::State& stan) {
    for (auto _ : stan) {
        Okno o;
        const long przed = rssKb();
        for (int i = 0; i < 100000; ++i) {
            o.f.odbierzLinie(ramka12);
            if (i % 256 == 0) QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        stan.counters["rss_before_MB"] = static_cast<double>(przed) / 1024.0;
        stan.counters["rss_after_MB"] = static_cast<double>(rssKb()) / 1024.0;
    }
}
BENCHMARK(BM_pamiecPo100000)->Unit(benchmark::kMillisecond)->Iterations(1);
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
