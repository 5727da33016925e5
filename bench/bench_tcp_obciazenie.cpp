// Load on the running window over TCP: ten simulated loggers (qd72sim --count, child
// processes) and one flooding connection (this program again, as a child in sender
// mode) send 200,000 frames over loopback as fast as the window takes them. The window
// is the real one, offscreen, recording every frame (N = 1) with its log capped at 100.
//
// Checked: every frame recorded exactly once in the measurement file (per sender, by
// sequence number), frames per second, resident memory before / at peak / after, the
// worst gap of a 10 ms timer on the window's thread (and how much of it the thread
// spent waiting for a CPU that other processes held), and status panel refreshes.
// The senders run niced: they stand for devices elsewhere on the network, so they
// compete with the window for its server, not for its CPU. Exit code 0 when every
// target is met. With --wykres the chart tab is the page shown, following the records live.
// The floor of the throughput, in the same run after the window: a bare loop in C
// (tcp_podloga.h: poll, read, cut at CR, open-append-close per line) under 11 senders of the
// same number of frames as fast as it takes them. Goal: the window's frames/s at least 0.4
// of the floor's (2026-12: 0.66), and the absolute target as before.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit32.h"
#include "app/wykres.h"
#include "bench/tcp_podloga.h"
#include "bench/wspolne.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"

namespace {

constexpr int loggerow = 10;
constexpr int ramekLoggera = 10000;
constexpr int ramekZalewu = 100000;
constexpr int wszystkich = loggerow * ramekLoggera + ramekZalewu;
// The flood's system is the eleventh, never registered: its frames carry no results,
// so its sequence number rides in the name, which every record starts with.
constexpr const char* prefiksZalewu = "QD72ZALEW-";
const char* const opcjaNadawcy = "--flood-sender";
const char* const opcjaWykresu = "--wykres";

constexpr double celRamekNaS = 20000.0;
constexpr qint64 celPrzerwyMs = 50;
constexpr double celWzrostuMB = 10.0;
constexpr int okresSondyMs = 10;
constexpr int bezPostepuMs = 20000;  // no hand-off for this long: frames are lost

std::string nazwaLoggera(int i) {
    // The two systems the window knows, then eight more.
    char nazwa[32];
    std::snprintf(nazwa, sizeof nazwa, "QD72L4N76%02d", 8 + i);
    return nazwa;
}

using qd72::bench::poleStatusu;
// Time this thread has been runnable but waiting for a CPU, in ns.
qint64 czekanieNaProcesor() {
    std::ifstream f("/proc/thread-self/schedstat");
    long long biegu = 0, czekania = -1;
    f >> biegu >> czekania;
    return czekania;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// Sender mode: one connection, frames numbered in the name, written with blocking sends.
int nadawca(quint16 port, int ilosc) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 1;
    std::string paczka;
    char ramka[256];
    for (int i = 0; i < ilosc;) {
        paczka.clear();
        for (int j = 0; j < 500 && i < ilosc; ++j, ++i) {
            const int n = std::snprintf(ramka, sizeof ramka,
                                        "%s%06d  00:00:01  L1  0.0 L2  -30.57 L3  -30.61 L4  -30.30 "
                                        "< Err000000 NeTx 00:00:00  T 22.2 Bat  4.0 >\r",
                                        prefiksZalewu, i);
            paczka.append(ramka, static_cast<std::size_t>(n));
        }
        for (std::size_t w = 0; w < paczka.size();) {
            const ssize_t n = ::send(fd, paczka.data() + w, paczka.size() - w, MSG_NOSIGNAL);
            if (n <= 0) return 1;
            w += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return 0;
}

// The record's sender (0..9 loggers, 10 the flood) and sequence number; false for a stray line.
bool rozbierz(const QByteArray& rekord, const std::vector<QByteArray>& nazwy, int& nadawcaNr, int& nr) {
    const qsizetype spacja = rekord.indexOf(' ');
    const QByteArray nazwa = rekord.left(spacja);
    bool ok = false;
    if (nazwa.startsWith(prefiksZalewu)) {
        nadawcaNr = loggerow;
        nr = nazwa.mid(static_cast<qsizetype>(std::strlen(prefiksZalewu))).toInt(&ok);
        return ok;
    }
    const auto it = std::find(nazwy.begin(), nazwy.end(), nazwa);
    const qsizetype l1 = rekord.indexOf(" L1 ");
    if (it == nazwy.end() || l1 < 0) return false;
    nadawcaNr = static_cast<int>(it - nazwy.begin());
    const qsizetype od = l1 + 4;
    const qsizetype koniec = rekord.indexOf(' ', od);
    const double v = rekord.mid(od, koniec < 0 ? -1 : koniec - od).toDouble(&ok);
    nr = static_cast<int>(v);
    return ok && static_cast<double>(nr) == v;
}

const char* ocena(bool ok) { return ok ? "ok" : "MISSED"; }

// Times every event the window's thread delivers (outermost only): which one ran longest.
class TAplikacja : public QApplication {
public:
    using QApplication::QApplication;
    bool mierz = false;
    qint64 najdluzszeNs = 0;
    QByteArray najdluzszeOpis;

    bool notify(QObject* odbiorca, QEvent* e) override {
        if (!mierz || glebokosc_ > 0) return QApplication::notify(odbiorca, e);
        // The event and its receiver may be gone once delivered.
        const QEvent::Type typ = e->type();
        const QMetaObject* klasa = odbiorca->metaObject();
        ++glebokosc_;
        zegar_.start();
        const bool w = QApplication::notify(odbiorca, e);
        const qint64 ns = zegar_.nsecsElapsed();
        --glebokosc_;
        if (ns > najdluzszeNs) {
            najdluzszeNs = ns;
            najdluzszeOpis = QByteArray("event type ") + QByteArray::number(static_cast<int>(typ)) + " to " +
                             klasa->className();
        }
        return w;
    }

private:
    int glebokosc_ = 0;
    QElapsedTimer zegar_;
};

}  // namespace

static int ramkaPodlogi(char* b, std::size_t n, int k, int i) {
    return std::snprintf(b, n,
                         "QD72L4N76%02d  00:00:01  L1  %d L2  -30.57 L3  -30.61 L4  -30.30 "
                         "< Err000000 NeTx 00:00:59  T 22.2 Bat  4.0 >\r",
                         8 + k, i);
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], qd72::bench::opcjaNadawcow) == 0)
        return qd72::bench::nadawcy(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                                    ramkaPodlogi);
    if (argc == 4 && std::strcmp(argv[1], opcjaNadawcy) == 0)
        return nadawca(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]));
    const bool wykres = argc == 2 && std::strcmp(argv[1], opcjaWykresu) == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TAplikacja app(argc, argv);

    // Settings: TCP server on at start-up on a free port, N = 1, log cap 100.
    QTemporaryDir katalog;
    qd72::test::zapiszUstawieniaTestowe(katalog.path(), QString::number(qd72::test::wolnyPort()), true);
    for (int i = 1; i <= 4; ++i) qd72::test::zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    qd72::TForm1 okno(katalog.path());
    okno.komunikat = [](const QString& t, const QString&, QMessageBox::StandardButtons) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(t));
        return QMessageBox::Ok;
    };
    okno.FormCreate();
    if (!okno.serwerTcp().aktywny()) {
        std::fprintf(stderr, "the TCP server did not start\n");
        return 2;
    }
    const quint16 port = okno.serwerTcp().port();
    // Channels L1..L4 bound by sensor files; the ten loggers registered beforehand (each
    // one's first frame registers it and reads no channel), so that every one of their
    // frames carries its results. The registering records are not counted.
    std::vector<QByteArray> nazwy;
    for (int i = 0; i < loggerow; ++i) {
        nazwy.push_back(QByteArray::fromStdString(nazwaLoggera(i)));
        okno.odbierzLinie(nazwaLoggera(i) + " 00:00:00 < >");
    }
    QFile::remove(katalog.filePath("pomiary.avd"));
    if (wykres)
        qd72::test::K<QTabWidget>(okno, "PageControl1")->setCurrentWidget(qd72::test::K<QWidget>(okno, "TabSheetWykres"));
    okno.show();
    if (!QTest::qWaitForWindowExposed(&okno)) return 2;
    QTest::qWait(300);
    const long rssPrzed = poleStatusu("VmRSS:");

    // Probes: a 10 ms timer on the window's thread, the status panel's refreshes, hand-offs.
    bool wToku = false;
    QElapsedTimer zegar, odTiku;
    qint64 najgorszaPrzerwa = 0;
    int tiki = 0, dlugiePrzerwy = 0;
    qint64 ostatnieCzekanie = czekanieNaProcesor(), czekanieWNajgorszej = 0, najgorszaWlasna = 0;
    long rssSzczyt = rssPrzed;
    QTimer sonda;
    sonda.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sonda, &QTimer::timeout, &okno, [&] {
        const qint64 przerwa = odTiku.restart();
        const qint64 czekanie = czekanieNaProcesor();
        const qint64 czekanieWPrzerwie = (czekanie - ostatnieCzekanie) / 1000000;
        ostatnieCzekanie = czekanie;
        if (!wToku) return;
        if (przerwa > najgorszaPrzerwa) czekanieWNajgorszej = czekanieWPrzerwie;
        najgorszaWlasna = std::max(najgorszaWlasna, przerwa - czekanieWPrzerwie);
        najgorszaPrzerwa = std::max(najgorszaPrzerwa, przerwa);
        ++tiki;
        if (przerwa > 2 * okresSondyMs) ++dlugiePrzerwy;
        rssSzczyt = std::max(rssSzczyt, poleStatusu("VmRSS:"));
    });
    int odswiezenia = 0;
    QObject::connect(qd72::test::K<qd72::TTimer>(okno, "Timer1"), &qd72::TTimer::OnTimer, &okno, [&] {
        if (wToku && qd72::test::K<qd72::TMemo>(okno, "Memo1")->liczbaLinii() > 0 && qd72::test::K<qd72::TMemo>(okno, "Memo1")->linia(0).startsWith(QLatin1String("System: ")))
            ++odswiezenia;
    });
    QEventLoop petla;
    int odebrane = 0;
    qint64 pierwszaNs = 0, ostatniaNs = 0, ostatniPostep = 0;
    QObject::connect(&okno.serwerTcp(), &qd72::TSerwerTcp::odebranoLinie, &okno, [&](const std::string&) {
        ostatniaNs = zegar.nsecsElapsed();
        if (odebrane++ == 0) pierwszaNs = ostatniaNs;
        if (odebrane == wszystkich) {
            wToku = false;
            petla.quit();
        }
    });
    QTimer straznik;
    int bylo = 0;
    QObject::connect(&straznik, &QTimer::timeout, &okno, [&] {
        if (odebrane != bylo) ostatniPostep = zegar.elapsed();
        bylo = odebrane;
        if (zegar.elapsed() - ostatniPostep > bezPostepuMs) petla.quit();
    });

    // The senders.
    std::vector<std::unique_ptr<QProcess>> nadawcy;
    const auto uruchom = [&](const QString& program, const QStringList& argumenty) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The senders stand for devices on the network, not for programs on this
        // computer: they yield the CPU to the window instead of taking turns with it.
        // A sender never outlives this program, whatever way it ends.
        p->setChildProcessModifier([] {
            (void)!::nice(10);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        p->start(program, argumenty);
        nadawcy.push_back(std::move(p));
    };
    zegar.start();
    for (int i = 0; i < loggerow; ++i)
        uruchom(QStringLiteral(QD72_BIN_DIR "/qd72sim"),
                {"--wifi", "--tcp-port", QString::number(port), "--count", QString::number(ramekLoggera), "--name",
                 QString::fromLatin1(nazwy[static_cast<std::size_t>(i)]), "--channels", "4", "--base",
                 "0,-30.5,-30.6,-30.3", "--drift", "1", "--decimals", "1", "--seed", "1"});
    uruchom(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(opcjaNadawcy), QString::number(port), QString::number(ramekZalewu)});
    // Starting the children is this program's own pause, not the window's: the probe starts after it.
    odTiku.start();
    wToku = true;
    app.mierz = true;
    sonda.start(okresSondyMs);
    straznik.start(1000);
    petla.exec();
    wToku = false;
    app.mierz = false;
    const long rssKoniecObciazenia = poleStatusu("VmRSS:");

    // Drain: senders gone, connections closed, then a second of idle event loop.
    bool nadawcyOk = true;
    for (auto& p : nadawcy) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished(5000);
            nadawcyOk = false;
        }
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            std::printf("  sender %s %s: exit status %d, code %d\n", qPrintable(p->program()),
                        qPrintable(p->arguments().join(' ')), static_cast<int>(p->exitStatus()), p->exitCode());
            nadawcyOk = false;
        }
    }
    if (!QTest::qWaitFor([&] { return okno.serwerTcp().liczbaPolaczen() == 0; }, 5000)) nadawcyOk = false;
    QTest::qWait(1000);
    sonda.stop();
    straznik.stop();
    const long rssPo = poleStatusu("VmRSS:");

    // Every frame exactly once.
    QFile plik(katalog.filePath("pomiary.avd"));
    const QByteArray tresc = plik.open(QIODevice::ReadOnly) ? plik.readAll() : QByteArray();
    std::vector<std::vector<int>> widziane(loggerow + 1);
    for (int i = 0; i < loggerow; ++i) widziane[static_cast<std::size_t>(i)].assign(ramekLoggera, 0);
    widziane[loggerow].assign(ramekZalewu, 0);
    long obce = 0, zgubione = 0, podwojne = 0, rekordy = 0;
    for (const QByteArray& rekord : tresc.split('\n')) {
        if (rekord.isEmpty()) continue;
        ++rekordy;
        int s = 0, nr = 0;
        if (!rekord.endsWith('\r') || !rozbierz(rekord.chopped(1), nazwy, s, nr) || nr < 0 ||
            nr >= static_cast<int>(widziane[static_cast<std::size_t>(s)].size())) {
            ++obce;
            continue;
        }
        ++widziane[static_cast<std::size_t>(s)][static_cast<std::size_t>(nr)];
    }
    for (std::size_t s = 0; s < widziane.size(); ++s) {
        long z = 0, d = 0;
        for (const int n : widziane[s]) {
            if (n == 0) ++z;
            if (n > 1) d += n - 1;
        }
        if (z || d)
            std::printf("  sender %s: %ld lost, %ld doubled\n",
                        s < nazwy.size() ? nazwy[s].constData() : prefiksZalewu, z, d);
        zgubione += z;
        podwojne += d;
    }

    const double sekundy = static_cast<double>(ostatniaNs - pierwszaNs) / 1e9;
    const double naS = sekundy > 0 ? static_cast<double>(odebrane) / sekundy : 0.0;
    const double wzrost = mb(rssPo - rssPrzed);
    // The chart keeps the records it was given, within its own bounds (bench_wykres_pamiec):
    // the window's growth is what is left.
    const double wykresMB = static_cast<double>(qd72::test::K<qd72::TZakladkaWykresu>(okno, "TabSheetWykres")->bajtyNaZywo()) / 1048576.0;
    const bool kompletne = odebrane == wszystkich && rekordy == wszystkich && obce == 0 && zgubione == 0 &&
                           podwojne == 0 && nadawcyOk;
    const bool szybko = naS >= celRamekNaS;
    const bool zywa = najgorszaPrzerwa <= celPrzerwyMs;
    const bool panel = odswiezenia > 0;
    const bool pamiec = wzrost - wykresMB <= celWzrostuMB;
    const bool dziennik = qd72::test::K<qd72::TMemo>(okno, "Memo2")->liczbaLinii() <= 100;

    std::printf("TCP load on the window: %d loggers x %d frames + 1 flood x %d frames, N = 1, log cap 100%s\n",
                loggerow, ramekLoggera, ramekZalewu, wykres ? ", chart tab shown" : "");
    std::printf("frames handed over : %d of %d; records %ld (lost %ld, doubled %ld, stray %ld)%s  [%s]\n",
                odebrane, wszystkich, rekordy, zgubione, podwojne, obce, nadawcyOk ? "" : ", a sender failed",
                ocena(kompletne));
    std::printf("throughput         : %.0f frames/s over %.2f s (target >= %.0f)  [%s]\n", naS, sekundy,
                celRamekNaS, ocena(szybko));
    std::printf("event loop         : worst gap %lld ms between %d ms ticks (target <= %lld)  [%s]\n",
                static_cast<long long>(najgorszaPrzerwa), okresSondyMs, static_cast<long long>(celPrzerwyMs),
                ocena(zywa));
    std::printf("                     of the worst gap %lld ms waiting for a CPU; worst gap less CPU wait %lld ms\n",
                static_cast<long long>(czekanieWNajgorszej), static_cast<long long>(najgorszaWlasna));
    std::printf("                     %d ticks, %d of them over %d ms late; longest single event %.1f ms: %s\n",
                tiki, dlugiePrzerwy, okresSondyMs, static_cast<double>(app.najdluzszeNs) / 1e6,
                app.najdluzszeOpis.constData());
    std::printf("status panel       : %d refreshes during the load (target >= 1)  [%s]\n", odswiezenia,
                ocena(panel));
    std::printf("measurement log    : %d lines (cap 100)  [%s]\n", qd72::test::K<qd72::TMemo>(okno, "Memo2")->liczbaLinii(), ocena(dziennik));
    std::printf("resident memory    : before %.1f MB, peak %.1f MB, end of load %.1f MB, after %.1f MB "
                "(growth %+.1f MB, of it %.1f MB the live chart's records; the rest %+.1f MB, target <= %.0f)  [%s]\n",
                mb(rssPrzed), mb(rssSzczyt), mb(rssKoniecObciazenia), mb(rssPo), wzrost, wykresMB, wzrost - wykresMB,
                celWzrostuMB, ocena(pamiec));
    okno.close();
    QTemporaryDir katalogPodlogi;
    const qd72::bench::PomiarOdbioru podloga = qd72::bench::golaPetla(
        11, wszystkich / 11, QFile::encodeName(katalogPodlogi.filePath("pomiary.avd")).toStdString());
    const bool wzgledem = qd72::bench::ocenPodloge("throughput against the bare loop", naS, podloga.naS(), "frames/s", 0.4, true);
    return kompletne && szybko && zywa && panel && pamiec && dziennik && wzgledem ? 0 : 1;
}
