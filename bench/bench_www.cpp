// The web page's cost to the recorder: the core of qd72rec (settings, sensors, the
// measurement file) fed frames as fast as it takes them, with its web page on, once with
// no viewer and once with 100 live viewers (in a child process that reads every update).
// Prints the recorder's CPU time per record both ways and their ratio, the median of 3
// runs each; exit code 0 when 100 viewers add under 5 %.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "recorder/rejestrator_bez_okna.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"
#include "www/serwer_www.h"

namespace {

constexpr int widzow = 100;
constexpr int ramek = 60000;
constexpr int naTure = 50;  // frames handed over per event-loop turn, as a busy link hands them

double czasProcesora() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Child: the viewers, each reading all it is sent until the parent goes.
int widzowie(quint16 port, int ile) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<pollfd> p;
    const std::string zadanie = "GET /api/zdarzenia HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    for (int i = 0; i < ile; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
        if (::send(fd, zadanie.data(), zadanie.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(zadanie.size())) return 1;
        p.push_back({fd, POLLIN, 0});
    }
    char bufor[65536];
    for (;;) {
        if (::poll(p.data(), p.size(), -1) < 0) return 1;
        for (auto& x : p)
            if (x.revents & (POLLIN | POLLHUP) && ::read(x.fd, bufor, sizeof bufor) <= 0) return 2;
        // Viewers are elsewhere and cost this computer nothing: here they wake at most 10
        // times a second, so that their wake-ups on the recorder's cores weigh little.
        ::usleep(100000);
    }
}

std::string ramka(int i) {
    char b[160];
    std::snprintf(b, sizeof b, "QD72L4N7608  00:09:13  L1  %d.%02d L2  -3.25 < Err000000 NeTx 00:00:01  T 21.0 Bat  4.0 >",
                  i % 100, i % 97);
    return b;
}

// One run: CPU seconds of this process per record, with `ile` viewers connected.
double przebieg(int ile) {
    QTemporaryDir katalog;
    qd72::test::zapiszUstawieniaTestowe(katalog.path(), QString::number(qd72::test::wolnyPort()), false);
    for (int i = 1; i <= 2; ++i) qd72::test::zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    qd72::TRejestratorBezOkna rec(katalog.path(), [](const QString&) {});
    if (rec.start(false) != qd72::TRejestratorBezOkna::Start::ok) return -1;
    qd72::OpcjeWww o;
    o.wlaczona = true;
    qd72::TSerwerWww www(rec.rdzen(), o, katalog.path(), [](const QString&) {});
    QString blad;
    if (!www.uruchom(&blad)) {
        std::fprintf(stderr, "%s\n", blad.toUtf8().constData());
        return -1;
    }
    if (!QTest::qWaitFor([&] { return !www.dane().czekaNaHistorie(); }, 10000)) return -1;
    QProcess dzieci;
    if (ile > 0) {
        dzieci.start(QCoreApplication::applicationFilePath(),
                     {"--viewers", QString::number(www.port()), QString::number(ile)});
        if (!QTest::qWaitFor([&] { return www.widzowie() == ile; }, 20000)) {
            std::fprintf(stderr, "viewers did not connect: %d\n", www.widzowie());
            return -1;
        }
    }
    // Connecting is not the cost measured: what it leaves to the event loop is done first.
    QTest::qWait(300);
    int przetworzone = 0;
    QObject::connect(&rec.rdzen(), &qd72::TRdzen::rekord, &rec, [&] { ++przetworzone; });
    int podane = 0;
    QTimer podawanie;
    podawanie.setInterval(0);
    QObject::connect(&podawanie, &QTimer::timeout, [&] {
        for (int i = 0; i < naTure && podane < ramek; ++i) rec.rdzen().podajLinie(qd72::ZrodloLinii::tcp, ramka(podane++));
        if (podane == ramek) podawanie.stop();
    });
    const double start = czasProcesora();
    podawanie.start();
    if (!QTest::qWaitFor([&] { return przetworzone >= ramek; }, 120000)) return -1;
    // The last update goes out too: wait past the interval between updates.
    QTest::qWait(static_cast<int>(qd72::TSerwerWww::odstepWysylki.count()) + 50);
    const double cpu = czasProcesora() - start;
    if (ile > 0 && www.widzowie() != ile) std::fprintf(stderr, "viewers dropped: %d left\n", www.widzowie());
    www.zatrzymaj();
    rec.zatrzymaj();
    dzieci.kill();
    dzieci.waitForFinished();
    return cpu / ramek;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--viewers") return widzowie(static_cast<quint16>(std::stoi(argv[2])), std::stoi(argv[3]));
    QCoreApplication app(argc, argv);
    std::vector<double> bez, z;
    for (int i = 0; i < 3; ++i) {
        // Alternating, so that a slower moment of the machine falls on both.
        bez.push_back(przebieg(0));
        z.push_back(przebieg(widzow));
        std::printf("run %d: %.2f us/record without viewers, %.2f us/record with %d\n", i + 1, bez.back() * 1e6,
                    z.back() * 1e6, widzow);
        if (bez.back() <= 0 || z.back() <= 0) return 1;
    }
    std::sort(bez.begin(), bez.end());
    std::sort(z.begin(), z.end());
    const double stosunek = z[1] / bez[1];
    std::printf("median CPU per record: %.2f us with no viewer, %.2f us with %d viewers; ratio %.3f (%+.1f %%, limit +5 %%)\n",
                bez[1] * 1e6, z[1] * 1e6, widzow, stosunek, (stosunek - 1) * 100);
    return stosunek < 1.05 ? 0 : 1;
}
