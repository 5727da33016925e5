// What the TCP benchmarks share: senders of numbered frames over loopback (a child
// process, so that their CPU is not the receiver's), the floor of receiving them (a bare
// loop in C: poll, read, cut at CR, open-append-close per line, nothing else) and the CPU
// clocks both sides are measured with.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/wolny_port.h"

namespace qd72::bench {

// Frame i of sender k, with its CR, into b (at most n bytes); its length.
using Ramka = int (*)(char* b, std::size_t n, int k, int i);

// The process's CPU time (all its threads, user and system), in seconds.
inline double cpuProcesu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU time of another process, all its threads, in seconds (from the scheduler's
// nanosecond counts); -1 when it is gone.
inline double cpuProcesu(long long pid) {
    const std::string katalog = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(katalog.c_str());
    if (!d) return -1.0;
    double s = 0.0;
    while (const dirent* w = ::readdir(d)) {
        if (w->d_name[0] == '.') continue;
        std::ifstream f(katalog + "/" + w->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (f >> ns) s += static_cast<double>(ns) / 1e9;
    }
    ::closedir(d);
    return s;
}

inline double mediana(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Child mode: `polaczen` connections to 127.0.0.1:port, all made first, then `ramek`
// frames each, written as fast as the receiver takes them, then closed.
inline int nadawcy(quint16 port, int polaczen, int ramek, Ramka ramka) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    struct Nadawca {
        int fd = -1;
        int nastepna = 0;  // the next frame to put into the buffer
        std::string bufor;
        std::size_t wyslane = 0;
    };
    std::vector<Nadawca> n(static_cast<std::size_t>(polaczen));
    for (Nadawca& x : n) {
        x.fd = qd72::test::polaczLoopback(port);
        if (x.fd < 0) return 1;
        ::fcntl(x.fd, F_SETFL, O_NONBLOCK);
    }
    // Refilled 64 KB at a time: a million frames are not held at once.
    const auto dopelnij = [&](Nadawca& x, int k) {
        x.bufor.erase(0, x.wyslane);
        x.wyslane = 0;
        char b[512];
        while (x.bufor.size() < 65536 && x.nastepna < ramek)
            x.bufor.append(b, static_cast<std::size_t>(ramka(b, sizeof b, k, x.nastepna++)));
    };
    std::size_t gotowe = 0;
    std::vector<pollfd> p(n.size());
    for (std::size_t k = 0; k < n.size(); ++k) dopelnij(n[k], static_cast<int>(k));
    while (gotowe < n.size()) {
        for (std::size_t k = 0; k < n.size(); ++k) p[k] = {n[k].fd, POLLOUT, 0};
        if (::poll(p.data(), p.size(), 10000) <= 0) return 1;
        for (std::size_t k = 0; k < n.size(); ++k) {
            Nadawca& x = n[k];
            if (x.fd < 0 || !(p[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            const ssize_t w = ::send(x.fd, x.bufor.data() + x.wyslane, x.bufor.size() - x.wyslane, MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN && errno != EINTR) return 1;
            if (w > 0) x.wyslane += static_cast<std::size_t>(w);
            if (x.wyslane == x.bufor.size()) dopelnij(x, static_cast<int>(k));
            if (x.bufor.empty()) {
                ::close(x.fd);
                x.fd = -1;
                ++gotowe;
            }
        }
    }
    return 0;
}

// Starts this program as the senders (it must call nadawcy() on opcjaNadawcow). They
// run niced: they stand for devices elsewhere on the network, so they compete with the
// receiver for its server, not for its CPU.
inline constexpr const char* opcjaNadawcow = "--senders";
inline std::unique_ptr<QProcess> uruchomNadawcow(quint16 port, int polaczen, int ramek) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setChildProcessModifier([] { (void)!::nice(10); });
    p->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(opcjaNadawcow), QString::number(port),
                                                        QString::number(polaczen), QString::number(ramek)});
    return p;
}

struct PomiarOdbioru {
    long linie = 0;
    double sekundy = 0;  // wall time from the first line to the last
    double cpu = 0;      // the receiver's CPU seconds from the senders' start to the last line
    double naS() const { return sekundy > 0 ? static_cast<double>(linie) / sekundy : 0.0; }
    double naSCpu() const { return cpu > 0 ? static_cast<double>(linie) / cpu : 0.0; }
    double usCpu() const { return linie > 0 ? cpu * 1e6 / static_cast<double>(linie) : 0.0; }
};

// The floor: a bare loop in C receiving the senders' frames and appending each line to
// plik: poll over the listening socket and the connections, read what one holds (64 KB
// at most), cut it at CR, and per line open the file for appending, write the line with
// CR LF and close it. Nothing is parsed, checked or shown. Runs until `wszystkich` lines
// came or none came for 10 s.
inline PomiarOdbioru golaPetla(int polaczen, int ramek, const std::string& plik) {
    PomiarOdbioru m;
    const long wszystkich = static_cast<long>(polaczen) * ramek;
    const auto [s, port] = qd72::test::nasluchLoopback();
    if (s < 0) return m;
    std::vector<pollfd> p{{s, POLLIN, 0}};
    std::vector<std::string> czesci(1);
    static char bufor[65536];
    char linia[70000];
    QElapsedTimer zegar;
    double cpuOd = cpuProcesu();
    const auto nad = uruchomNadawcow(port, polaczen, ramek);
    qint64 pierwsza = -1, ostatnia = 0;
    QElapsedTimer bezPostepu;
    bezPostepu.start();
    zegar.start();
    while (m.linie < wszystkich && bezPostepu.elapsed() < 10000) {
        if (::poll(p.data(), p.size(), 1000) <= 0) continue;
        if (p[0].revents & POLLIN) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c >= 0) {
                p.push_back({c, POLLIN, 0});
                czesci.emplace_back();
            }
        }
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t r = ::read(p[i].fd, bufor, sizeof bufor);
            if (r <= 0) {
                ::close(p[i].fd);
                p[i].fd = -1;  // poll passes over it
                continue;
            }
            std::string& cz = czesci[i];
            const char* d = bufor;
            const char* koniec = bufor + r;
            while (const char* cr = static_cast<const char*>(std::memchr(d, '\r', static_cast<std::size_t>(koniec - d)))) {
                std::size_t n = 0;
                if (!cz.empty()) {  // frames are short: a longer start is cut
                    n = std::min(cz.size(), sizeof linia - sizeof bufor - 2);
                    std::memcpy(linia, cz.data(), n);
                    cz.clear();
                }
                const auto dlugosc = static_cast<std::size_t>(cr - d);
                std::memcpy(linia + n, d, dlugosc);
                n += dlugosc;
                linia[n++] = '\r';
                linia[n++] = '\n';
                const int f = ::open(plik.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (f >= 0) {
                    [[maybe_unused]] const ssize_t w = ::write(f, linia, n);
                    ::close(f);
                }
                ++m.linie;
                d = cr + 1;
            }
            cz.append(d, static_cast<std::size_t>(koniec - d));
            ostatnia = zegar.nsecsElapsed();
            if (pierwsza < 0) pierwsza = ostatnia;
            bezPostepu.restart();
        }
    }
    m.cpu = cpuProcesu() - cpuOd;
    m.sekundy = static_cast<double>(ostatnia - pierwsza) / 1e9;
    nad->waitForFinished(10000);
    for (const pollfd& x : p)
        if (x.fd >= 0) ::close(x.fd);
    return m;
}

}  // namespace qd72::bench
