// CSV export of a 1 MB measurement file with many distinct labels: 120,000 of them (one
// error, no output; the export used to take 19.5 s) and 10,000, the most it writes (every
// record gets a cell for each label). Records of 12 pairs, labels "E<n>" in turn.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

#include "chart/csv.h"

namespace {

using namespace qd72;

// Counts what is written and keeps nothing.
class Licznik : public std::streambuf {
public:
    long long bajty = 0;

protected:
    int_type overflow(int_type c) override {
        ++bajty;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bajty += n;
        return n;
    }
};

// About 1 MB of records whose labels run through `etykiet` distinct names.
QString plik(const QTemporaryDir& katalog, long etykiet) {
    const QString sciezka = katalog.filePath(QStringLiteral("e%1.avd").arg(etykiet));
    std::FILE* f = std::fopen(sciezka.toLocal8Bit().constData(), "wb");
    if (!f) return {};
    long n = 0;
    for (long bajtow = 0; bajtow < 1000000;) {
        std::string l = "QD72L4N7608 2026-12-14 09:30:00";
        for (int p = 0; p < 12; ++p, ++n) l += " E" + std::to_string(n % etykiet) + " " + std::to_string(p);
        l += "\r\n";
        bajtow += static_cast<long>(l.size());
        std::fwrite(l.data(), 1, l.size(), f);
    }
    std::fclose(f);
    return sciezka;
}

void BM_CsvEtykiety(benchmark::State& stan) {
    QTemporaryDir katalog;
    const QString avd = plik(katalog, stan.range(0));
    bool ok = false;
    long long bajty = 0;
    for (auto _ : stan) {
        Licznik l;
        std::ostream wy(&l);
        QString blad;
        ok = avdNaCsv(avd, wy, OpcjeCsv{}, &blad);
        bajty = l.bajty;
    }
    stan.counters["written_MB"] = static_cast<double>(bajty) / 1e6;
    stan.SetLabel(ok ? "exported" : "refused");
}
BENCHMARK(BM_CsvEtykiety)->Arg(120000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
