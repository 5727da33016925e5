// The WiFi port under a connection flood, on the running window with 1,024 descriptors:
// a logger sends a frame every 10 ms over its connection while another process opens
// 1,100 connections that say nothing (or each send a 16 KiB line without its end).
//
// Reported: connections held at the ceiling, resident memory before and at the
// ceiling, the logger's frames lost (must be 0), the window's CPU time while the flood
// is refused, failed accepts. Each flood is run against its floor too, in the same run: a
// bare accept/read loop in C under the same logger and flood (poll, accept, read 64 KB,
// count the CRs; beyond the window's ceiling the connection held longest that never sent a
// frame is closed), whose
// CPU time is the floor of the window's. Goal: the window's CPU at most 4 times the floor's
// (2026-12: 2.3 and 2.4). Exit code 0 when no frame is lost, the ceiling holds
// and the CPU goal is met.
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
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "app/Unit32.h"
#include "bench/wspolne.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"

namespace {

constexpr int polaczenZalewu = 1100;
constexpr int ramekLoggera = 400;
constexpr int odstepRamekMs = 10;
constexpr int trzymanieMs = 4000;


// Child: opens the connections (each sending `bajtow` bytes without a CR), holds them, exits.
int zalew(quint16 port, int bajtow) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    qd72::podniesLimitDeskryptorow();
    const std::string czesc(static_cast<std::size_t>(bajtow), 'x');
    std::vector<int> fds;
    for (int i = 0; i < polaczenZalewu; ++i) {
        const int fd = qd72::test::polaczLoopback(port);
        if (fd < 0) continue;
        if (bajtow > 0) [[maybe_unused]] const ssize_t n = ::send(fd, czesc.data(), czesc.size(), MSG_DONTWAIT);
        fds.push_back(fd);
    }
    std::fprintf(stderr, "flood: %zu connections opened\n", fds.size());
    ::usleep(trzymanieMs * 1000);
    for (const int fd : fds) ::close(fd);
    return 0;
}

// Child: the logger, one frame every odstepRamekMs over one connection.
int logger(quint16 port) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = qd72::test::polaczLoopback(port);
    if (fd < 0) return 1;
    for (int i = 0; i < ramekLoggera; ++i) {
        const std::string r = "QD72L4N7608  00:00:01 L1 " + std::to_string(i) + " < NeTx 00:00:59  T 20 Bat 4.0 >\r";
        if (::send(fd, r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) return 1;
        ::usleep(odstepRamekMs * 1000);
    }
    ::close(fd);
    return 0;
}


double cpuS() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The floor: the same logger and flood into a bare loop; its CPU seconds, and the
// logger's frames it got into ramki.
double podloga(const char* program, int bajtowNaPolaczenie, std::size_t sufit, int& ramki) {
    ramki = 0;
    const auto [s, numer] = qd72::test::nasluchLoopback();
    if (s < 0) return 0;
    const QString port = QString::number(numer);
    QProcess log, zal;
    log.start(QString::fromLocal8Bit(program), {"--logger", port});
    std::deque<int> otwarte;
    std::set<int> loggery;  // those that sent a frame
    std::vector<pollfd> p;
    static char b[65536];
    const auto petla = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            p.assign(1, {s, POLLIN, 0});
            for (int fd : otwarte) p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 10) <= 0) continue;
            for (std::size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(p[i].fd, b, sizeof b);
                if (n <= 0) {
                    ::close(p[i].fd);
                    otwarte.erase(std::find(otwarte.begin(), otwarte.end(), p[i].fd));
                    loggery.erase(p[i].fd);
                    continue;
                }
                for (const char* c = b; (c = static_cast<const char*>(std::memchr(c, '\r', static_cast<std::size_t>(b + n - c))));
                     ++c) {
                    ++ramki;
                    loggery.insert(p[i].fd);
                }
            }
            if (p[0].revents & POLLIN) {
                const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    otwarte.push_back(c);
                    if (otwarte.size() > sufit) {
                        // The one held longest that never sent a frame goes, as in the window.
                        auto it = std::find_if(otwarte.begin(), otwarte.end(), [&](int fd) { return !loggery.count(fd); });
                        if (it == otwarte.end()) it = otwarte.begin();
                        ::close(*it);
                        loggery.erase(*it);
                        otwarte.erase(it);
                    }
                }
            }
        }
    };
    petla(100);
    const double cpuPrzed = cpuS();
    zal.start(QString::fromLocal8Bit(program), {"--flood", port, QString::number(bajtowNaPolaczenie)});
    QElapsedTimer t;
    t.start();
    while ((zal.state() != QProcess::NotRunning || log.state() != QProcess::NotRunning) && t.elapsed() < 60000) {
        petla(20);
        QCoreApplication::processEvents();
    }
    petla(100);
    const double cpu = cpuS() - cpuPrzed;
    for (int fd : otwarte) ::close(fd);
    ::close(s);
    return cpu;
}

bool przebieg(const char* program, int bajtowNaPolaczenie) {
    QTemporaryDir katalog;
    qd72::test::zapiszUstawieniaTestowe(katalog.path(), QString::number(qd72::test::wolnyPort()), true);
    qd72::test::zapiszCzujnik(katalog.path(), 1, "L1");
    qd72::TForm1 okno(katalog.path());
    okno.komunikat = [](const QString& t, const QString&, QMessageBox::StandardButtons) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(t));
        return QMessageBox::Ok;
    };
    okno.FormCreate();
    okno.show();
    const quint16 port = okno.serwerTcp().port();
    if (port == 0) return false;
    QTest::qWait(200);
    const long rssPrzed = qd72::bench::poleStatusu("VmRSS:");

    QProcess log, zal;
    log.start(QString::fromLocal8Bit(program), {"--logger", QString::number(port)});
    QTest::qWait(100);  // the logger is connected and sending before the flood comes
    const double cpuPrzed = cpuS();
    zal.start(QString::fromLocal8Bit(program), {"--flood", QString::number(port), QString::number(bajtowNaPolaczenie)});
    std::size_t najwiecej = 0;
    long rssSzczyt = rssPrzed;
    QElapsedTimer t;
    t.start();
    while (zal.state() != QProcess::NotRunning || log.state() != QProcess::NotRunning) {
        QTest::qWait(20);
        najwiecej = std::max(najwiecej, okno.serwerTcp().liczbaPolaczen());
        rssSzczyt = std::max(rssSzczyt, qd72::bench::poleStatusu("VmRSS:"));
        if (t.elapsed() > 60000) break;
    }
    const double cpu = cpuS() - cpuPrzed;
    const double sekund = static_cast<double>(t.elapsed()) / 1000.0;
    QTest::qWait(500);

    std::set<int> odebrane;
    QFile plik(katalog.filePath("pomiary.avd"));
    if (plik.open(QIODevice::ReadOnly))
        for (const QByteArray& w : plik.readAll().split('\n')) {
            const qsizetype l1 = w.indexOf(" L1 ");
            if (w.startsWith("QD72L4N7608 ") && l1 > 0) odebrane.insert(static_cast<int>(w.mid(l1 + 4).trimmed().toDouble()));
        }
    int zgubione = 0;
    for (int i = 0; i < ramekLoggera; ++i) zgubione += odebrane.count(i) ? 0 : 1;
    const std::size_t sufit = okno.serwerTcp().maxPolaczen();
    std::printf("flood of %d connections, %d bytes each, 1024 descriptors:\n", polaczenZalewu, bajtowNaPolaczenie);
    std::printf("  ceiling %zu, most held %zu, dropped %llu, failed accepts %llu\n", sufit, najwiecej,
                static_cast<unsigned long long>(okno.serwerTcp().usunietePolaczenia()),
                static_cast<unsigned long long>(okno.serwerTcp().bledyPrzyjecia()));
    std::printf("  VmRSS before %.1f MB, peak %.1f MB\n", static_cast<double>(rssPrzed) / 1024.0,
                static_cast<double>(rssSzczyt) / 1024.0);
    std::printf("  logger frames lost: %d of %d\n", zgubione, ramekLoggera);
    std::printf("  window CPU time during the flood: %.2f s in %.1f s\n", cpu, sekund);
    int ramkiPodlogi = 0;
    const double cpuPodlogi = podloga(program, bajtowNaPolaczenie, sufit, ramkiPodlogi);
    std::printf("  floor (bare loop, same ceiling): %d of %d frames\n", ramkiPodlogi, ramekLoggera);
    const bool cpuOk = qd72::bench::ocenPodloge("  window CPU during the flood", cpu, cpuPodlogi, "s", 4.0, false);
    return zgubione == 0 && najwiecej <= sufit && cpuOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--logger") return logger(static_cast<quint16>(std::atoi(argv[2])));
    if (argc >= 4 && std::string(argv[1]) == "--flood")
        return zalew(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]));
    // The window's process as an operator's machine often has it.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(1024, r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool bezczynne = przebieg(argv[0], 0);
    const bool czesciowe = przebieg(argv[0], 16384);
    return bezczynne && czesciowe ? 0 : 1;
}
