// CSV export of a 1 MB measurement file with many distinct labels: 120,000 of them (one
// error, no output; the export used to take 19.5 s) and 10,000, the most it writes (every
// record gets a cell for each label). Records of 12 pairs, labels "E<n>" in turn.
// The floor of each, in the same run: a plain writer of the same table (BM_CsvPodloga).
// Goal: the export at most 3 times its floor (2026-12: 0.04 with 120,000 labels, which the
// export refuses at once, where the floor reads the whole table first; 0.81 with 10,000).
// Exit code 0 when both are met.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "bench/podloga.h"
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

// The floor: a plain CSV writer of the same table. The file read in 64 KB blocks; the
// labels numbered as they first come; with at most 10,000 of them, per record a row of
// the time and a cell per label (its value's text or nothing), comma-separated, written to
// the same counting stream. Beyond 10,000 labels nothing is written, as the export refuses.
void BM_CsvPodloga(benchmark::State& stan) {
    QTemporaryDir katalog;
    const QString avd = plik(katalog, stan.range(0));
    static char b[65536];
    for (auto _ : stan) {
        std::FILE* f = std::fopen(avd.toLocal8Bit().constData(), "rb");
        if (!f) {
            stan.SkipWithError("no file");
            return;
        }
        std::string tresc;
        for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) tresc.append(b, n);
        std::fclose(f);
        std::map<std::string, std::size_t, std::less<>> etykiety;
        std::vector<std::vector<std::pair<std::size_t, std::string_view>>> rekordy;
        std::vector<std::string_view> czasy;
        std::string_view r(tresc);
        while (!r.empty()) {
            const std::size_t lf = r.find('\n');
            std::string_view l = r.substr(0, lf == std::string_view::npos ? r.size() : lf);
            r.remove_prefix(lf == std::string_view::npos ? r.size() : lf + 1);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            czasy.push_back(l.substr(12, 19));
            l.remove_prefix(std::min<std::size_t>(l.size(), 32));
            rekordy.emplace_back();
            while (!l.empty()) {
                const std::size_t a = l.find(' ');
                const std::string_view e = l.substr(0, a);
                l.remove_prefix(a == std::string_view::npos ? l.size() : a + 1);
                const std::size_t c = l.find(' ');
                const std::string_view v = l.substr(0, c);
                l.remove_prefix(c == std::string_view::npos ? l.size() : c + 1);
                auto it = etykiety.find(e);
                if (it == etykiety.end()) it = etykiety.emplace(std::string(e), etykiety.size()).first;
                rekordy.back().emplace_back(it->second, v);
            }
        }
        Licznik licznik;
        std::ostream wy(&licznik);
        if (etykiety.size() <= 10000) {
            std::vector<std::string_view> wiersz(etykiety.size());
            std::string linia;
            for (std::size_t i = 0; i < rekordy.size(); ++i) {
                std::fill(wiersz.begin(), wiersz.end(), std::string_view{});
                for (const auto& [k, v] : rekordy[i]) wiersz[k] = v;
                linia.assign(czasy[i]);
                for (const std::string_view v : wiersz) linia.append(1, ',').append(v);
                linia += "\r\n";
                wy << linia;
            }
        }
        benchmark::DoNotOptimize(licznik.bajty);
    }
}
BENCHMARK(BM_CsvPodloga)->Arg(120000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::ZbieraczCzasow z;
    bench::uruchomBenchmarki(argc, argv, z);
    using Z = bench::ZbieraczCzasow;
    bool ok = true;
    for (const char* n : {"120000", "10000"})
        ok = bench::ocenPodloge((std::string("CSV export, ") + n + " labels").c_str(),
                                Z::czas(z.sciana, std::string("BM_CsvEtykiety/") + n) * 1e3,
                                Z::czas(z.sciana, std::string("BM_CsvPodloga/") + n) * 1e3, "ms", 3.0, false) &&
             ok;
    return ok ? 0 : 1;
}
