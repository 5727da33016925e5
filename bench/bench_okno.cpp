// The window against its floor, both measured in the same run.
//
// Throughput: ten loggers (a child process, one connection each) send 100,000 frames each
// over loopback to the real window (offscreen, shown on "Pomiary.", its TCP server, every
// frame recorded: N = 1, the log capped at 100), as fast as it takes them. The floor is a
// bare loop in C under the same senders: poll, read, cut at CR, open-append-close per line
// (tcp_podloga.h). Three rounds, floor and window in turn; the medians count. Compared as
// rates: frames per second of wall time, and frames per second of the receiver's CPU time
// (the machine is shared, so CPU time says more than wall time). Every frame must be in
// the file exactly once.
// Goal: the window's CPU rate at least 0.5 of the floor's.
//
// Start-up: from the window's construction to its being shown, against a plain main window
// of the same size holding as many labels as the window has widgets, shown on the same
// platform. Ten starts of each in turn, medians. Goal: at most 8 times the plain window
// (2026-12: see the printed ratio).
//
// Exit code 0 when both goals are met and no frame is lost or doubled.
//
//   bench_okno [--rounds N] [--window-only]   --window-only: no floor, no start-up (for a profiler)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/Unit32.h"
#include "bench/tcp_podloga.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"

namespace {

using namespace qd72;

constexpr int loggerow = 10;
constexpr int ramekLoggera = 100000;
constexpr long wszystkich = static_cast<long>(loggerow) * ramekLoggera;
constexpr double celPodlogi = 0.5;
constexpr double celStartu = 8.0;

std::string nazwaLoggera(int k) {
    // The two systems the window knows, then eight more: the full table.
    char nazwa[32];
    std::snprintf(nazwa, sizeof nazwa, "QD72L4N76%02d", 8 + k);
    return nazwa;
}

// Frame i of logger k: its number rides in L1.
int ramka(char* b, std::size_t n, int k, int i) {
    return std::snprintf(b, n,
                         "QD72L4N76%02d  00:00:01  L1  %d L2  -30.57 L3  -30.61 L4  -30.30 "
                         "< Err000000 NeTx 00:00:59  T 22.2 Bat  4.0 >\r",
                         8 + k, i);
}

const char* ocena(bool ok) { return ok ? "ok" : "MISSED"; }

// Every frame of every logger in the records exactly once.
bool kazdaRaz(const QString& plik, long& zgubione, long& podwojne, long& obce) {
    QFile f(plik);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray tresc = f.readAll();
    std::vector<std::vector<unsigned char>> widziane(loggerow, std::vector<unsigned char>(ramekLoggera, 0));
    std::vector<std::string> nazwy;
    for (int k = 0; k < loggerow; ++k) nazwy.push_back(nazwaLoggera(k) + ' ');
    zgubione = podwojne = obce = 0;
    std::string_view reszta(tresc.constData(), static_cast<std::size_t>(tresc.size()));
    while (!reszta.empty()) {
        const std::size_t lf = reszta.find('\n');
        const std::string_view r = reszta.substr(0, lf);
        reszta.remove_prefix(lf == std::string_view::npos ? reszta.size() : lf + 1);
        int k = 0;
        while (k < loggerow && r.substr(0, nazwy[static_cast<std::size_t>(k)].size()) != nazwy[static_cast<std::size_t>(k)]) ++k;
        const std::size_t l1 = r.find(" L1 ");
        if (k == loggerow || l1 == std::string_view::npos || r.empty() || r.back() != '\r') {
            ++obce;
            continue;
        }
        const double v = std::atof(std::string(r.substr(l1 + 4, 16)).c_str());
        const int i = static_cast<int>(v);
        if (i < 0 || i >= ramekLoggera || static_cast<double>(i) != v) {
            ++obce;
            continue;
        }
        unsigned char& n = widziane[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
        if (n > 0) ++podwojne;
        n = 1;
    }
    for (const auto& w : widziane) zgubione += static_cast<long>(std::count(w.begin(), w.end(), 0));
    return true;
}

bench::PomiarOdbioru okno(bool& kompletne) {
    bench::PomiarOdbioru m;
    QTemporaryDir katalog;
    test::zapiszUstawieniaTestowe(katalog.path(), QString::number(test::wolnyPort()), true);
    for (int i = 1; i <= 4; ++i) test::zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    TForm1 f(katalog.path());
    f.komunikat = [](const QString& t, const QString&, QMessageBox::StandardButtons) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(t));
        return QMessageBox::Ok;
    };
    f.FormCreate();
    const quint16 port = f.serwerTcp().port();
    if (port == 0) {
        std::fprintf(stderr, "the TCP server did not start\n");
        kompletne = false;
        return m;
    }
    // The loggers registered beforehand (a logger's first frame registers it), so that
    // every frame counted carries its values; those records are not counted.
    for (int k = 0; k < loggerow; ++k) f.odbierzLinie(nazwaLoggera(k) + " 00:00:00 < >");
    QFile::remove(katalog.filePath("pomiary.avd"));
    f.show();
    if (!QTest::qWaitForWindowExposed(&f)) {
        kompletne = false;
        return m;
    }

    QEventLoop petla;
    QElapsedTimer zegar;
    qint64 pierwsza = -1, ostatnia = 0, postep = 0;
    QObject::connect(&f.serwerTcp(), &TSerwerTcp::odebranoLinie, &f, [&](const std::string&, Czas) {
        ostatnia = zegar.nsecsElapsed();
        if (pierwsza < 0) pierwsza = ostatnia;
        if (++m.linie == wszystkich) petla.quit();
    });
    QTimer straznik;
    long bylo = 0;
    QObject::connect(&straznik, &QTimer::timeout, &f, [&] {
        if (m.linie != bylo) postep = zegar.elapsed();
        bylo = m.linie;
        if (zegar.elapsed() - postep > 20000) petla.quit();  // frames lost
    });
    zegar.start();
    const double cpuOd = bench::cpuProcesu();
    const auto nad = bench::uruchomNadawcow(port, loggerow, ramekLoggera);
    straznik.start(1000);
    petla.exec();
    m.cpu = bench::cpuProcesu() - cpuOd;
    m.sekundy = static_cast<double>(ostatnia - pierwsza) / 1e9;
    straznik.stop();
    nad->waitForFinished(10000);
    if (!QTest::qWaitFor([&] { return f.serwerTcp().liczbaPolaczen() == 0; }, 5000)) kompletne = false;
    QCoreApplication::processEvents();

    long zgubione = 0, podwojne = 0, obce = 0;
    const bool plik = kazdaRaz(katalog.filePath("pomiary.avd"), zgubione, podwojne, obce);
    const int wDzienniku = test::K<TMemo>(f, "Memo2")->liczbaLinii();
    if (!plik || zgubione || podwojne || obce || m.linie != wszystkich || wDzienniku > 100) {
        std::printf("  window: %ld of %ld frames handed over; records lost %ld, doubled %ld, stray %ld; log %d lines "
                    "(cap 100)\n",
                    m.linie, wszystkich, zgubione, podwojne, obce, wDzienniku);
        kompletne = false;
    }
    f.close();
    return m;
}

// From construction to shown: the window, and a plain main window of its size and widget count.
void start(std::vector<double>& zmierzone, std::vector<double>& podloga) {
    QTemporaryDir katalog;
    test::zapiszUstawieniaTestowe(katalog.path(), QString::number(test::wolnyPort()), false);
    for (int i = 1; i <= 4; ++i) test::zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    QSize rozmiar;
    qsizetype kontrolek = 0;
    {
        QElapsedTimer t;
        t.start();
        TForm1 f(katalog.path());
        f.komunikat = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::Ok; };
        f.FormCreate();
        f.show();
        if (QTest::qWaitForWindowExposed(&f)) zmierzone.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        rozmiar = f.size();
        kontrolek = f.findChildren<QWidget*>().size();
        f.close();
    }
    QElapsedTimer t;
    t.start();
    QMainWindow w;
    auto* srodek = new QWidget(&w);
    for (qsizetype i = 0; i < kontrolek; ++i) {
        auto* l = new QLabel(QStringLiteral("L%1").arg(i), srodek);
        l->move(static_cast<int>(i % 20) * 40, static_cast<int>(i / 20) * 20);
    }
    w.setCentralWidget(srodek);
    w.resize(rozmiar);
    w.show();
    if (QTest::qWaitForWindowExposed(&w)) podloga.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], bench::opcjaNadawcow) == 0)
        return bench::nadawcy(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]), ramka);
    int rund = 3;
    bool samoOkno = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rund = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--window-only") == 0) samoOkno = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<double> startOkna, startPodlogi;
    for (int i = 0; i < (samoOkno ? 0 : 11); ++i) start(startOkna, startPodlogi);
    if (!samoOkno) {
        startOkna.erase(startOkna.begin());  // the first start loads fonts and plugins for both
        startPodlogi.erase(startPodlogi.begin());
    }

    QTemporaryDir katalogPodlogi;
    const std::string plikPodlogi = QFile::encodeName(katalogPodlogi.filePath("pomiary.avd")).toStdString();
    std::vector<double> podlogaNaS, podlogaNaSCpu, podlogaUs, oknoNaS, oknoNaSCpu, oknoUs;
    bool kompletne = true;
    for (int r = 0; r < rund; ++r) {
        const bench::PomiarOdbioru p =
            samoOkno ? bench::PomiarOdbioru{} : bench::golaPetla(loggerow, ramekLoggera, plikPodlogi);
        QFile::remove(QString::fromStdString(plikPodlogi));
        if (!samoOkno && p.linie != wszystkich) {
            std::printf("  floor: %ld of %ld lines\n", p.linie, wszystkich);
            kompletne = false;
        }
        const bench::PomiarOdbioru o = okno(kompletne);
        std::printf("round %d: floor %.0f frames/s, %.2f us CPU/frame; window %.0f frames/s, %.2f us CPU/frame\n", r + 1,
                    p.naS(), p.usCpu(), o.naS(), o.usCpu());
        std::fflush(stdout);
        podlogaNaS.push_back(p.naS());
        podlogaNaSCpu.push_back(p.naSCpu());
        podlogaUs.push_back(p.usCpu());
        oknoNaS.push_back(o.naS());
        oknoNaSCpu.push_back(o.naSCpu());
        oknoUs.push_back(o.usCpu());
    }
    const double cpu = bench::mediana(oknoNaSCpu) / bench::mediana(podlogaNaSCpu);
    const double wall = bench::mediana(oknoNaS) / bench::mediana(podlogaNaS);
    const double so = bench::mediana(startOkna), sp = bench::mediana(startPodlogi);
    const bool szybko = cpu >= celPodlogi, start = so / sp <= celStartu;
    std::printf("window, %d TCP loggers x %d frames, every frame written, log cap 100 (median of %d):\n", loggerow,
                ramekLoggera, rund);
    std::printf("  CPU : measured %.2f us/frame, floor %.2f us/frame; ratio (as rates) %.2f, goal >= %.2f  [%s]\n",
                bench::mediana(oknoUs), bench::mediana(podlogaUs), cpu, celPodlogi, ocena(szybko));
    std::printf("  wall: measured %.0f frames/s, floor %.0f frames/s; ratio %.2f\n", bench::mediana(oknoNaS),
                bench::mediana(podlogaNaS), wall);
    std::printf("  every frame recorded once: %s\n", ocena(kompletne));
    std::printf("window start to shown (median of %zu): measured %.1f ms, floor %.1f ms (a plain window, as many labels); ratio "
                "%.2f, goal <= %.1f  [%s]\n",
                startOkna.size(), so, sp, so / sp, celStartu, ocena(start));
    return szybko && start && kompletne ? 0 : 1;
}
