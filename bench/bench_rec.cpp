// qd72rec under load as a field box runs it, each figure beside its floor in the same run:
//  - start to listening: from the process's start until its TCP port takes a connection;
//    the floor is a program that does nothing but listen (pusty_serwer). Goal: under
//    100 ms (the ratio is printed, not judged: the floor loads no library at all);
//  - 1,000 loggers connected at once (a child process, one connection each), each with its
//    own name sending 200 frames as fast as they are taken: every frame recorded exactly once
//    with its own values; records per
//    second of wall time and of qd72rec's CPU time beside the floor under the same senders,
//    a bare loop in C (poll, read, cut at CR, open-append-close per line: tcp_podloga.h).
//    Three rounds, floor and qd72rec in turn, medians. Goal: qd72rec's CPU rate at least
//    0.75 of the floor's (the machine is shared: CPU time says more than wall time);
//  - qd72rec's resident memory at its peak under the 1,000 loggers, beside its own before
//    they came. Goal: under 100 MB.
// Exit code 0 when every goal is met.
//
//   bench_rec [--rounds N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/tcp_podloga.h"
#include "bench/wspolne.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"

using qd72::test::wolnyPort;

namespace {

constexpr int loggerow = 1000;
constexpr int ramekNaLoggera = 200;
constexpr long wszystkich = static_cast<long>(loggerow) * ramekNaLoggera;
constexpr double celStartuMs = 100.0;
constexpr double celPodlogi = 0.75;
constexpr double celPamieciMB = 100.0;

const char* ocena(bool ok) { return ok ? "ok" : "MISSED"; }

// Frame i of logger k: each logger its own name (all 1,000 registered), its frame's number
// in L1 and its own number in L2, so a record shows that its values are its own.
int ramka(char* b, std::size_t n, int k, int i) {
    return std::snprintf(b, n, "QD72K%04d  00:00:01  L1  %d.5 L2  %d < Err000000 NeTx 00:00:59  T 21.0 Bat  4.0 >\r",
                         k, i, k);
}

// Until the port takes a connection, at most 10 s; the milliseconds since t started.
double doNasluchu(quint16 port, const QElapsedTimer& t) {
    for (;;) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(50) || t.elapsed() > 10000) break;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Counts the lines of a file as it grows.
struct Licznik {
    QFile plik;
    long linie = 0;
    explicit Licznik(const QString& p) : plik(p) {}
    void czytaj() {
        if (!plik.isOpen() && !plik.open(QIODevice::ReadOnly)) return;
        char b[1 << 16];
        for (qint64 n; (n = plik.read(b, sizeof b)) > 0;)
            linie += static_cast<long>(std::count(b, b + n, '\n'));
    }
};

struct Rec {
    qd72::bench::PomiarOdbioru m;
    long rssPrzedKB = 0, rssSzczytKB = 0;
    bool kompletne = false;
};

Rec rec(const QString& program) {
    Rec r;
    QTemporaryDir k;
    const quint16 port = wolnyPort();
    qd72::test::zapiszUstawieniaTestowe(k.path(), QString::number(port), true);
    for (int i = 1; i <= 2; ++i) qd72::test::zapiszCzujnik(k.path(), i, "L" + QString::number(i));
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, {"--folder", k.path()});
    QElapsedTimer t;
    t.start();
    doNasluchu(port, t);
    QThread::msleep(200);
    r.rssPrzedKB = r.rssSzczytKB = qd72::bench::poleStatusu("VmRSS:", p.processId());

    Licznik licznik(k.filePath("pomiary.avd"));
    QElapsedTimer zegar;
    zegar.start();
    const double cpuOd = qd72::bench::cpuProcesu(p.processId());
    const auto nad = qd72::bench::uruchomNadawcow(port, loggerow, ramekNaLoggera);
    qint64 pierwsza = -1, ostatnia = 0, postep = 0;
    long bylo = 0;
    double cpu = 0;
    while (licznik.linie < wszystkich && zegar.elapsed() - postep < 10000) {
        QThread::usleep(2000);
        licznik.czytaj();
        if (licznik.linie == bylo) continue;
        bylo = licznik.linie;
        ostatnia = zegar.nsecsElapsed();
        postep = zegar.elapsed();
        if (pierwsza < 0) pierwsza = ostatnia;
        cpu = qd72::bench::cpuProcesu(p.processId()) - cpuOd;
        r.rssSzczytKB = std::max(r.rssSzczytKB, qd72::bench::poleStatusu("VmRSS:", p.processId()));
    }
    r.m.linie = licznik.linie;
    r.m.cpu = cpu;
    r.m.sekundy = static_cast<double>(ostatnia - pierwsza) / 1e9;
    nad->waitForFinished(10000);
    p.terminate();
    p.waitForFinished();

    // Every frame exactly once, with its own values: logger from the name, number from L1.
    QFile f(k.filePath("pomiary.avd"));
    if (!f.open(QIODevice::ReadOnly)) return r;
    const QByteArray tresc = f.readAll();
    std::vector<unsigned char> widziane(static_cast<std::size_t>(wszystkich), 0);
    long podwojne = 0, obce = 0, rekordy = 0;
    std::string_view reszta(tresc.constData(), static_cast<std::size_t>(tresc.size()));
    while (!reszta.empty()) {
        const std::size_t lf = reszta.find('\n');
        const std::string_view l = reszta.substr(0, lf);
        reszta.remove_prefix(lf == std::string_view::npos ? reszta.size() : lf + 1);
        ++rekordy;
        // Values as the file writes them: "12.5", ".5" for 0.5, ".0" for 0.
        int kl = -1;
        double v1 = -1, v2 = -1;
        if (std::sscanf(std::string(l).c_str(), "QD72K%4d %*s %*s L1 %lf L2 %lf", &kl, &v1, &v2) != 3) kl = -1;
        const int i = static_cast<int>(v1);
        if (kl < 0 || kl >= loggerow || i < 0 || i >= ramekNaLoggera || v1 != i + 0.5 || v2 != kl) {
            if (obce++ < 3) std::printf("  stray: %.*s\n", static_cast<int>(std::min<std::size_t>(l.size(), 120)), l.data());
            continue;
        }
        unsigned char& n = widziane[static_cast<std::size_t>(kl * ramekNaLoggera + i)];
        if (n) ++podwojne;
        n = 1;
    }
    const long zgubione = static_cast<long>(std::count(widziane.begin(), widziane.end(), 0));
    r.kompletne = rekordy == wszystkich && zgubione == 0 && podwojne == 0 && obce == 0;
    if (!r.kompletne)
        std::printf("  qd72rec: %ld records; lost %ld, doubled %ld, stray %ld\n", rekordy, zgubione, podwojne, obce);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], qd72::bench::opcjaNadawcow) == 0)
        return qd72::bench::nadawcy(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                                    ramka);
    int rund = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rund = std::max(1, std::atoi(argv[++i]));
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(QD72_BIN_DIR "/qd72rec");

    // Start to listening, ten times each, in turn.
    std::vector<double> starty, startyPodlogi;
    for (int i = 0; i < 10; ++i) {
        QTemporaryDir k;
        const quint16 port = wolnyPort();
        qd72::test::zapiszUstawieniaTestowe(k.path(), QString::number(port), true);
        QProcess p;
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(program, {"--folder", k.path()});
        starty.push_back(doNasluchu(port, t));
        p.terminate();
        p.waitForFinished();

        const quint16 portPodlogi = wolnyPort();
        QProcess pusty;
        t.start();
        pusty.start(QStringLiteral(QD72_BIN_DIR "/pusty_serwer"), {QString::number(portPodlogi)});
        startyPodlogi.push_back(doNasluchu(portPodlogi, t));
        pusty.kill();
        pusty.waitForFinished();
    }
    const double start = qd72::bench::mediana(starty), startPodlogi = qd72::bench::mediana(startyPodlogi);
    std::printf("start to listening (median of 10): measured %.1f ms (worst %.1f), floor %.1f ms (a program that only "
                "listens); ratio %.1f; goal < %.0f ms  [%s]\n",
                start, *std::max_element(starty.begin(), starty.end()), startPodlogi, start / startPodlogi, celStartuMs,
                ocena(start < celStartuMs));
    std::fflush(stdout);
    bool ok = start < celStartuMs;

    QTemporaryDir katalogPodlogi;
    const std::string plikPodlogi = QFile::encodeName(katalogPodlogi.filePath("pomiary.avd")).toStdString();
    std::vector<double> podlogaNaS, podlogaNaSCpu, podlogaUs, recNaS, recNaSCpu, recUs;
    long rssPrzed = 0, rssSzczyt = 0;
    bool kompletne = true;
    for (int r = 0; r < rund; ++r) {
        const qd72::bench::PomiarOdbioru p = qd72::bench::golaPetla(loggerow, ramekNaLoggera, plikPodlogi);
        QFile::remove(QString::fromStdString(plikPodlogi));
        if (p.linie != wszystkich) {
            std::printf("  floor: %ld of %ld lines\n", p.linie, wszystkich);
            kompletne = false;
        }
        const Rec q = rec(program);
        kompletne = kompletne && q.kompletne;
        rssPrzed = std::max(rssPrzed, q.rssPrzedKB);
        rssSzczyt = std::max(rssSzczyt, q.rssSzczytKB);
        std::printf("round %d: floor %.0f records/s, %.2f us CPU/record; qd72rec %.0f records/s, %.2f us CPU/record\n",
                    r + 1, p.naS(), p.usCpu(), q.m.naS(), q.m.usCpu());
        std::fflush(stdout);
        podlogaNaS.push_back(p.naS());
        podlogaNaSCpu.push_back(p.naSCpu());
        podlogaUs.push_back(p.usCpu());
        recNaS.push_back(q.m.naS());
        recNaSCpu.push_back(q.m.naSCpu());
        recUs.push_back(q.m.usCpu());
    }
    const double cpu = qd72::bench::mediana(recNaSCpu) / qd72::bench::mediana(podlogaNaSCpu);
    const double wall = qd72::bench::mediana(recNaS) / qd72::bench::mediana(podlogaNaS);
    const double mb = static_cast<double>(rssSzczyt) / 1024.0;
    std::printf("qd72rec, %d loggers x %d frames, every frame written (median of %d):\n", loggerow, ramekNaLoggera,
                rund);
    std::printf("  CPU : measured %.2f us/record, floor %.2f us/record; ratio (as rates) %.2f, goal >= %.2f  [%s]\n",
                qd72::bench::mediana(recUs), qd72::bench::mediana(podlogaUs), cpu, celPodlogi,
                ocena(cpu >= celPodlogi));
    std::printf("  wall: measured %.0f records/s, floor %.0f records/s; ratio %.2f\n", qd72::bench::mediana(recNaS),
                qd72::bench::mediana(podlogaNaS), wall);
    std::printf("  every frame recorded once: %s\n", ocena(kompletne));
    std::printf("  memory: peak %.1f MB, floor %.1f MB (qd72rec before the loggers came); ratio %.2f; goal < %.0f MB  "
                "[%s]\n",
                mb, static_cast<double>(rssPrzed) / 1024.0, static_cast<double>(rssSzczyt) / static_cast<double>(rssPrzed),
                celPamieciMB, ocena(mb < celPamieciMB));
    ok = ok && cpu >= celPodlogi && kompletne && mb < celPamieciMB;
    return ok ? 0 : 1;
}
