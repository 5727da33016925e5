// qd72rec under load, as a field box runs it:
//  - start to listening: from the process's start until its TCP port takes a connection;
//  - 1,000 loggers connected at once, each with its own name sending its own values: every
//    frame recorded exactly once with its values (every logger is registered: the table
//    takes 1,000), the records per second beside a bare loop under the same senders (poll,
//    cut lines at CR, open-append-close per line, nothing else), and qd72rec's resident memory.
// Exit code 0 when every target is met: under 100 ms to listen, at least 60 % of the
// bare loop's rate, no frame lost or doubled, under 100 MB.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "link/tcp_serwer.h"
#include "bench/wspolne.h"
#include "tests/folder_testowy.h"
#include "tests/wolny_port.h"

using qd72::test::wolnyPort;

namespace {

constexpr int loggerow = 1000;
constexpr int ramekNaLoggera = 200;
constexpr int wszystkich = loggerow * ramekNaLoggera;


// Frame i of logger k: its sequence rides in L1 and the logger's number in L2, so the
// record shows that its values are its own.
std::string ramka(int k, int i) {
    char b[160];
    std::snprintf(b, sizeof b, "QD72K%04d  00:00:01  L1  %d.5 L2  %d < Err000000 NeTx 00:00:59  T 21.0 Bat  4.0 >\r",
                  k, i, k);
    return b;
}

// Child: connects all loggers first, then each sends its frames as fast as it is let.
int nadawcy(quint16 port) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    qd72::podniesLimitDeskryptorow();
    std::vector<int> fds;
    std::vector<std::string> dane(loggerow);
    std::vector<std::size_t> wyslane(loggerow, 0);
    for (int k = 0; k < loggerow; ++k) {
        for (int i = 0; i < ramekNaLoggera; ++i) dane[static_cast<std::size_t>(k)] += ramka(k, i);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        fds.push_back(fd);
    }
    std::size_t gotowe = 0;
    std::vector<pollfd> p(fds.size());
    while (gotowe < fds.size()) {
        for (std::size_t k = 0; k < fds.size(); ++k) p[k] = {wyslane[k] < dane[k].size() ? fds[k] : -1, POLLOUT, 0};
        if (::poll(p.data(), p.size(), 1000) < 0) return 1;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(p[k].revents & POLLOUT)) continue;
            const ssize_t n = ::send(fds[k], dane[k].data() + wyslane[k], dane[k].size() - wyslane[k], MSG_NOSIGNAL);
            if (n > 0) {
                wyslane[k] += static_cast<std::size_t>(n);
                if (wyslane[k] == dane[k].size()) ++gotowe;
            }
        }
    }
    ::sleep(2);
    for (const int fd : fds) ::close(fd);
    return 0;
}

// The bare loop: poll, cut at CR, open-append-close per line.
double golaPetla(const QString& plik) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int tak = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &tak, sizeof tak);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1024);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    QProcess nad;
    nad.start(QCoreApplication::applicationFilePath(), {"--senders", QString::number(ntohs(a.sin_port))});
    const QByteArray nazwa = QFile::encodeName(plik);
    std::vector<pollfd> p{{s, POLLIN, 0}};
    std::vector<std::string> czesci(1);
    int linii = 0;
    QElapsedTimer t;
    char bufor[65536];
    while (linii < wszystkich) {
        if (::poll(p.data(), p.size(), 5000) <= 0) break;
        if (p[0].revents & POLLIN) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c >= 0) {
                if (!t.isValid()) t.start();
                p.push_back({c, POLLIN, 0});
                czesci.emplace_back();
            }
        }
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const ssize_t r = ::read(p[i].fd, bufor, sizeof bufor);
            if (r <= 0) {
                p[i].fd = -1;
                continue;
            }
            std::string& cz = czesci[i];
            cz.append(bufor, static_cast<std::size_t>(r));
            std::size_t od = 0, cr;
            while ((cr = cz.find('\r', od)) != std::string::npos) {
                const int f = ::open(nazwa.constData(), O_WRONLY | O_APPEND | O_CREAT, 0644);
                std::string l = cz.substr(od, cr - od) + "\r\n";
                [[maybe_unused]] const ssize_t w = ::write(f, l.data(), l.size());
                ::close(f);
                ++linii;
                od = cr + 1;
            }
            cz.erase(0, od);
        }
    }
    const double s_ = static_cast<double>(t.nsecsElapsed()) / 1e9;
    nad.kill();
    nad.waitForFinished();
    for (const auto& x : p) ::close(x.fd);
    return linii / s_;
}


}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--senders") return nadawcy(static_cast<quint16>(std::atoi(argv[2])));
    qd72::podniesLimitDeskryptorow();
    QCoreApplication app(argc, argv);
    const QString rec = QStringLiteral(QD72_BIN_DIR "/qd72rec");
    bool ok = true;

    // Start to listening, ten times.
    std::vector<double> starty;
    for (int i = 0; i < 10; ++i) {
        QTemporaryDir k;
        const quint16 port = wolnyPort();
        qd72::test::zapiszUstawieniaTestowe(k.path(), QString::number(port), true);
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(rec, {"--folder", k.path()});
        for (;;) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(50)) break;
            if (t.elapsed() > 10000) break;
        }
        starty.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        p.terminate();
        p.waitForFinished();
    }
    std::sort(starty.begin(), starty.end());
    std::printf("start to listening: median %.1f ms, worst %.1f ms (10 starts)\n", starty[5], starty.back());
    ok = ok && starty[5] < 100.0;

    // The bare loop under the senders.
    QTemporaryDir goly;
    const double gole = golaPetla(goly.filePath("pomiary.avd"));
    std::printf("bare poll-and-append loop: %.0f lines/s\n", gole);

    // qd72rec under the same senders.
    QTemporaryDir k;
    const quint16 port = wolnyPort();
    qd72::test::zapiszUstawieniaTestowe(k.path(), QString::number(port), true);
    for (int i = 1; i <= 2; ++i) qd72::test::zapiszCzujnik(k.path(), i, "L" + QString::number(i));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(rec, {"--folder", k.path()});
    for (QElapsedTimer t; ; ) {
        if (!t.isValid()) t.start();
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(50) || t.elapsed() > 10000) break;
    }
    QProcess nad;
    QElapsedTimer t;
    t.start();
    nad.start(QCoreApplication::applicationFilePath(), {"--senders", QString::number(port)});
    const QString plik = k.filePath("pomiary.avd");
    long rssSzczyt = 0;
    qint64 ostatniRozmiar = -1, bezZmian = 0, koniecNs = 0;
    while (bezZmian < 3000) {
        QTest::qWait(50);
        rssSzczyt = std::max(rssSzczyt, qd72::bench::poleStatusu("VmRSS:", p.processId()));
        const qint64 r = QFileInfo(plik).size();
        if (r != ostatniRozmiar) {
            ostatniRozmiar = r;
            koniecNs = t.nsecsElapsed();
            bezZmian = 0;
        } else {
            bezZmian += 50;
        }
    }
    p.terminate();
    p.waitForFinished();
    nad.kill();
    nad.waitForFinished();
    QFile f(plik);
    f.open(QIODevice::ReadOnly);
    std::unordered_set<std::string> widziane;
    long podwojne = 0, obce = 0;
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.isEmpty()) continue;
        // "QD72Kkkkk yyyy-mm-dd hh:mm:ss    L1 i.5    L2 k.0"
        const QList<QByteArray> s = l.trimmed().split(' ');
        QList<QByteArray> slowa;
        for (const QByteArray& x : s)
            if (!x.isEmpty()) slowa << x;
        bool okK = false, okI = false, okL2 = false;
        const int kNazwy = slowa.value(0).mid(5).toInt(&okK);
        slowa.value(4).toDouble(&okI);
        const double l2 = slowa.value(6).toDouble(&okL2);
        if (slowa.size() != 7 || !slowa[0].startsWith("QD72K") || !okK || !okI || !okL2 || slowa[3] != "L1" ||
            slowa[5] != "L2" || l2 != kNazwy) {
            ++obce;  // not a logger's record with its own values
            continue;
        }
        if (!widziane.insert(slowa[0].toStdString() + ' ' + slowa[4].toStdString()).second) ++podwojne;
    }
    const double tempo = static_cast<double>(widziane.size()) / (static_cast<double>(koniecNs) / 1e9);
    std::printf("qd72rec, %d loggers x %d frames: %zu recorded with their own values, %ld doubled, %ld stray or without "
                "values; %.0f records/s (%.0f %% of the bare loop); VmRSS peak %.1f MB\n",
                loggerow, ramekNaLoggera, widziane.size(), podwojne, obce, tempo, 100.0 * tempo / gole,
                static_cast<double>(rssSzczyt) / 1024.0);
    ok = ok && static_cast<int>(widziane.size()) == wszystkich && podwojne == 0 && obce == 0 &&
         tempo >= 0.6 * gole && rssSzczyt < 100 * 1024;
    return ok ? 0 : 1;
}
