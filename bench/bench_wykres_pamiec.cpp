// Memory of the chart, each case in a process of its own so that its resident memory is
// its own: loading a 1,000,000-record measurement file (time under 2 s, memory under
// 200 MB), the live chart after 7 days of 10 loggers x 12 channels x one record a second
// (under 150 MB: older data thinned, extremes kept), and the peak of loading large files
// against their size (at most 1.5 times): 1 GB of dense lines (13,000 pairs a line, the
// labels L1 to L9 over and over) and 512 MB of 12-channel records. A third file is
// measured for what it shows, with no target: 256 MB of lines with 128 labels of one or
// two letters and values of one digit, the fewest bytes a value can take in a file, where
// the 8 bytes a value takes in memory come to some 1.7 times the file (the fixed limit of
// values bounds it all the same). Exit code 0 when every target is met.
//
// The floor of memory: for a load, the file's size (what is read, held once); for the live
// chart, the bytes its store and CSV lines hold by their own count. Each case prints
// measured, floor and ratio; goals: a load's peak at most 1.5 times the file (the 1,000,000
// records too), the live chart's peak at most 2 times its own count (2026-12, with
// --size-mb 128: 0.71 for the 1,000,000 records, 0.02 dense lines, 0.71 12-channel records;
// 0.85 live).
//
//   bench_wykres_pamiec [--size-mb N]   N: the size of the largest file (default 1024)
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>

#include "app/wykres.h"
#include "bench/wspolne.h"
#include "bench/wykres_dane.h"
#include "chart/ladowanie.h"

namespace {

using namespace qd72;
using bench::poleStatusu;

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }
const char* ocena(bool ok) { return ok ? "ok" : "MISSED"; }

constexpr long rekordowPliku = 1000000;
constexpr double celWczytaniaS = 2.0, celWczytaniaMB = 200.0, celTygodniaMB = 150.0;
constexpr double celSzczytuDoPliku = 1.5, celTygodniaDoDanych = 2.0;

int wczytanie(const QString& plik) {
    const long przed = poleStatusu("VmRSS:");
    QElapsedTimer zegar;
    zegar.start();
    qd72::Postep p;
    const qd72::WynikWczytania w = qd72::wczytajHistorie(plik, &p);
    const double s = static_cast<double>(zegar.nsecsElapsed()) / 1e9;
    const double wzrost = mb(poleStatusu("VmRSS:") - przed), szczyt = mb(poleStatusu("VmHWM:") - przed);
    bool ok = w.statystyka.rekordy == rekordowPliku && s < celWczytaniaS && szczyt < celWczytaniaMB;
    std::printf("load 1,000,000 records x 12 channels: %.2f s (target < %.0f), memory %.1f MB held, %.1f MB at "
                "peak (target < %.0f), store %.1f MB  [%s]\n",
                s, celWczytaniaS, wzrost, szczyt, celWczytaniaMB,
                static_cast<double>(w.magazyn->bajty()) / 1048576.0, ocena(ok));
    ok = bench::ocenPodloge("  its memory at peak against the file", szczyt,
                            static_cast<double>(QFileInfo(plik).size()) / 1048576.0, "MB", celSzczytuDoPliku, false) &&
         ok;
    return ok ? 0 : 1;
}

int tydzien(int argc, char** argv) {
    QApplication app(argc, argv);
    qd72::TZakladkaWykresu zakladka;  // the tab as the window holds it, not shown
    const long przed = poleStatusu("VmRSS:");
    QElapsedTimer zegar;
    zegar.start();
    char linia[512];
    const long sekund = 7L * 86400;
    for (long s = 0; s < sekund; ++s)
        for (int sys = 0; sys < 10; ++sys) {
            const int n = qd72::bench::liniaRekordu(linia, sizeof linia, sys, s);
            zakladka.dodajRekord(std::string_view(linia, static_cast<std::size_t>(n)), qd72::bench::czasRekordu(s));
        }
    const double wzrost = mb(poleStatusu("VmRSS:") - przed), szczyt = mb(poleStatusu("VmHWM:") - przed);
    bool ok = szczyt < celTygodniaMB;
    std::printf("live chart, 7 days x 10 loggers x 12 channels, 1 record/s (%ld records, %.1f s to feed): memory "
                "%.1f MB held, %.1f MB at peak (target < %.0f); series store %.1f MB, CSV lines %.1f MB  [%s]\n",
                sekund * 10, static_cast<double>(zegar.elapsed()) / 1000.0, wzrost, szczyt, celTygodniaMB,
                static_cast<double>(zakladka.naZywo().bajty()) / 1048576.0,
                static_cast<double>(qd72::TZakladkaWykresu::limitLiniiNaZywo) / 1048576.0, ocena(ok));
    ok = bench::ocenPodloge("  its memory at peak against what it holds", szczyt,
                            static_cast<double>(zakladka.naZywo().bajty() + qd72::TZakladkaWykresu::limitLiniiNaZywo) /
                                1048576.0,
                            "MB", celTygodniaDoDanych, false) &&
         ok;
    return ok ? 0 : 1;
}


// Writes lines made by linia(i, buf) until the file holds at least bajtow bytes.
template <typename Linia>
bool piszPlik(const QString& sciezka, long long bajtow, Linia linia) {
    std::FILE* f = std::fopen(sciezka.toLocal8Bit().constData(), "wb");
    if (!f) return false;
    std::string bufor;
    long long zapisane = 0;
    for (long i = 0; zapisane < bajtow; ++i) {
        bufor.clear();
        linia(i, bufor);
        bufor += "\r\n";
        zapisane += static_cast<long long>(bufor.size());
        if (std::fwrite(bufor.data(), 1, bufor.size(), f) != bufor.size()) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

void naglowek(long s, std::string& b) {
    char l[512];
    const int n = bench::liniaRekordu(l, sizeof l, 0, s);
    b.append(l, static_cast<std::size_t>(std::min(n, 31)));  // "QD72L4N7610 2026-03-02 00:00:00"
}

bool plikGesty(const QString& sciezka, long long bajtow) {
    return piszPlik(sciezka, bajtow, [](long i, std::string& b) {
        naglowek(i, b);
        for (int p = 0; p < 13000; ++p) {
            b += " L";
            b += static_cast<char>('1' + p % 9);
            b += ' ';
            b += static_cast<char>('0' + (i + p) % 10);
        }
    });
}

bool plikRekordowMB(const QString& sciezka, long long bajtow) {
    return piszPlik(sciezka, bajtow, [](long i, std::string& b) {
        char l[512];
        b.append(l, static_cast<std::size_t>(bench::liniaRekordu(l, sizeof l, 0, i)));
    });
}

bool plikRozny(const QString& sciezka, long long bajtow) {
    return piszPlik(sciezka, bajtow, [](long i, std::string& b) {
        static const std::string litery = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        naglowek(i, b);
        for (int p = 0; p < 128; ++p) {
            b += ' ';
            b += litery[static_cast<std::size_t>(p) % litery.size()];
            if (p >= static_cast<int>(litery.size())) b += static_cast<char>('0' + p / static_cast<int>(litery.size()));
            b += ' ';
            b += static_cast<char>('0' + (i + p) % 10);
        }
    });
}

int szczyt(const char* opis, const QString& plik, bool zCelem) {
    const long przed = poleStatusu("VmRSS:");
    QElapsedTimer zegar;
    zegar.start();
    qd72::Postep p;
    const qd72::WynikWczytania w = qd72::wczytajHistorie(plik, &p);
    const double s = static_cast<double>(zegar.nsecsElapsed()) / 1e9;
    const double rozmiar = static_cast<double>(QFileInfo(plik).size()) / 1048576.0;
    const double wzrost = mb(poleStatusu("VmRSS:") - przed), najwiecej = mb(poleStatusu("VmHWM:") - przed);
    std::printf("load %s: %.0f MB, %lld records, %llu values in %.1f s: memory %.1f MB held%s\n", opis, rozmiar,
                static_cast<long long>(w.wczytane), static_cast<unsigned long long>(w.magazyn->wartosci()), s, wzrost,
                zCelem ? "" : " (no goal: the goal printed is for comparison)");
    const bool ok = bench::ocenPodloge("  its memory at peak against the file", najwiecej, rozmiar, "MB",
                                       celSzczytuDoPliku, false) &&
                    w.ok && !w.przyciety;
    return ok || !zCelem ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return wczytanie(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--week") == 0) return tydzien(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0)
        return szczyt(argv[2], QString::fromLocal8Bit(argv[3]), std::strcmp(argv[4], "target") == 0);

    QCoreApplication app(argc, argv);
    long long najwiekszy = 1024;
    if (argc == 3 && std::strcmp(argv[1], "--size-mb") == 0) najwiekszy = std::atoll(argv[2]);
    QTemporaryDir katalog;
    auto uruchom = [](const QStringList& argumenty) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), argumenty);
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return 2;
        return p.exitCode();
    };
    int wynik = 0;
    {
        const QString plik = katalog.filePath("milion.avd");
        if (!qd72::bench::plikRekordow(plik, rekordowPliku)) return 2;
        wynik |= uruchom({"--load", plik});
        QFile::remove(plik);
    }
    wynik |= uruchom({"--week"});
    const struct {
        const char* opis;
        bool (*pisz)(const QString&, long long);
        long long dzielnik;
        bool cel;
    } pliki[] = {{"dense lines (13,000 pairs, L1-L9 repeated)", plikGesty, 1, true},
                 {"12-channel records", plikRekordowMB, 2, true},
                 {"128 short labels, one-digit values", plikRozny, 4, false}};
    for (const auto& p : pliki) {
        const QString plik = katalog.filePath("duzy.avd");
        if (!p.pisz(plik, (najwiekszy << 20) / p.dzielnik)) return 2;
        wynik |= uruchom({"--peak", p.opis, plik, p.cel ? "target" : "none"});
        QFile::remove(plik);
    }
    return wynik;
}
