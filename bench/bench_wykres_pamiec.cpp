// Memory of the chart, each case in a process of its own so that its resident memory is
// its own: loading a 1,000,000-record measurement file (time under 2 s, memory under
// 200 MB), and the live chart after 7 days of 10 loggers x 12 channels x one record a
// second (under 150 MB: older data thinned, extremes kept). Exit code 0 when every target
// is met.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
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

int wczytanie(const QString& plik) {
    const long przed = poleStatusu("VmRSS:");
    QElapsedTimer zegar;
    zegar.start();
    qd72::Postep p;
    const qd72::WynikWczytania w = qd72::wczytajHistorie(plik, &p);
    const double s = static_cast<double>(zegar.nsecsElapsed()) / 1e9;
    const double wzrost = mb(poleStatusu("VmRSS:") - przed), szczyt = mb(poleStatusu("VmHWM:") - przed);
    const bool ok = w.statystyka.rekordy == rekordowPliku && s < celWczytaniaS && szczyt < celWczytaniaMB;
    std::printf("load 1,000,000 records x 12 channels: %.2f s (target < %.0f), memory %.1f MB held, %.1f MB at "
                "peak (target < %.0f), store %.1f MB  [%s]\n",
                s, celWczytaniaS, wzrost, szczyt, celWczytaniaMB,
                static_cast<double>(w.magazyn->bajty()) / 1048576.0, ocena(ok));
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
    const bool ok = szczyt < celTygodniaMB;
    std::printf("live chart, 7 days x 10 loggers x 12 channels, 1 record/s (%ld records, %.1f s to feed): memory "
                "%.1f MB held, %.1f MB at peak (target < %.0f); series store %.1f MB, CSV lines %.1f MB  [%s]\n",
                sekund * 10, static_cast<double>(zegar.elapsed()) / 1000.0, wzrost, szczyt, celTygodniaMB,
                static_cast<double>(zakladka.naZywo().bajty()) / 1048576.0,
                static_cast<double>(qd72::TZakladkaWykresu::limitLiniiNaZywo) / 1048576.0, ocena(ok));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return wczytanie(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--week") == 0) return tydzien(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir katalog;
    const QString plik = katalog.filePath("milion.avd");
    if (!qd72::bench::plikRekordow(plik, rekordowPliku)) return 2;
    int wynik = 0;
    for (const QStringList& argumenty : {QStringList{"--load", plik}, QStringList{"--week"}}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), argumenty);
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return 2;
        wynik |= p.exitCode();
    }
    return wynik;
}
