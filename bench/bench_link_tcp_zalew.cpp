// Flood of frames over many connections: hand-off throughput, and the longest
// time the event loop went without a turn (the window must answer within 50 ms).
// Flood of connections at the ceiling: idle ones and ones that close at once, with
// loggers among them that each send a frame; connections taken per second, and the
// loggers' frames lost (must be 0).
// Each beside its floor in the same run: a bare accept/read loop in C (poll over the
// listening socket and the connections, read 64 KB, count the CRs; at the ceiling the
// connection held longest is closed). Goals (2026-12 figures in brackets): the frame
// flood's hand-off at most 4 times the floor's time over 20 and 200 connections (3.0, 2.2)
// and 15 times over one (11.7: a connection gives at most its 4 KiB read buffer per turn of
// the event loop, where the floor reads 64 KB at once), the event loop's longest gap under
// 50 ms; the connection flood at most 20 times (13 on a quiet machine, 4.8 on a busy one:
// the server's time stays at 1.1-1.2 s whatever the load, the floor's does not) with no
// logger's frame lost. Exit code 0 when every goal is met.
#include "link/tcp_serwer.h"
#include "bench/wspolne.h"
#include "tests/wolny_port.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// One logger: connects to 127.0.0.1 and sends its lines with blocking writes.
// False when it could not deliver them all.
void logger(quint16 port, const std::string& dane, std::atomic<int>& bledy) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        std::size_t w = 0;
        while (w < dane.size()) {
            const ssize_t n = ::send(fd, dane.data() + w, dane.size() - w, MSG_NOSIGNAL);
            if (n <= 0) break;
            w += static_cast<std::size_t>(n);
        }
        if (w < dane.size()) ++bledy;
    } else {
        ++bledy;
    }
    if (fd >= 0) ::close(fd);
}

// What one client of the frame flood sends: `linii` frames of a logger.
std::string zalewKlienta(int linii) {
    const std::string ramka =
        "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >\r";
    std::string dane;
    for (int i = 0; i < linii; ++i) dane += ramka;
    return dane;
}

qint64 najwiekszaPrzerwa = 0;  // of every run
bool zgubionaRamka = false;

void BM_ZalewRamek(benchmark::State& state) {
    const int klienci = static_cast<int>(state.range(0));
    const int linieNaKlienta = 2000;
    const std::string dane = zalewKlienta(linieNaKlienta);

    qd72::TSerwerTcp serwer;
    std::size_t odebrane = 0;
    QObject::connect(&serwer, &qd72::TSerwerTcp::odebranoLinie, &serwer,
                     [&](const std::string& l, qd72::Czas) { odebrane += l.size() > 0; });
    if (!serwer.aktywuj()) {
        state.SkipWithError("cannot listen");
        return;
    }
    // A 1 ms timer stands for the window's other events.
    QElapsedTimer odTiku;
    qint64 najdluzszaPrzerwa = 0;
    QTimer tik;
    QObject::connect(&tik, &QTimer::timeout, &tik, [&] {
        najdluzszaPrzerwa = std::max(najdluzszaPrzerwa, odTiku.restart());
    });
    const std::size_t naPrzebieg = static_cast<std::size_t>(klienci * linieNaKlienta);
    for (auto _ : state) {
        odebrane = 0;
        std::vector<std::thread> watki;
        std::atomic<int> bledy{0};
        for (int k = 0; k < klienci; ++k)
            watki.emplace_back(logger, serwer.port(), std::cref(dane), std::ref(bledy));
        odTiku.start();
        tik.start(1);
        // Lines that stop coming for long are lines lost.
        QElapsedTimer bezPostepu;
        bezPostepu.start();
        std::size_t bylo = 0;
        while ((odebrane < naPrzebieg || serwer.liczbaPolaczen() > 0) && bezPostepu.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (odebrane != bylo) {
                bylo = odebrane;
                bezPostepu.restart();
            }
        }
        tik.stop();
        for (auto& w : watki) w.join();
        if (bledy > 0 || odebrane != naPrzebieg) {
            state.SkipWithError(bledy > 0 ? "a logger could not send" : "lines lost");
            break;
        }
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(naPrzebieg),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["max_loop_gap_ms"] = static_cast<double>(najdluzszaPrzerwa);
    najwiekszaPrzerwa = std::max(najwiekszaPrzerwa, najdluzszaPrzerwa);
}
BENCHMARK(BM_ZalewRamek)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor's loop: accepts, reads and counts CRs until `linii` came and every connection
// closed (or `polaczen` were accepted when linii is 0), nothing for 10 s, or koniec says so.
// At most `ceiling` connections are held: beyond it the one held longest is closed.
struct WynikPetli {
    std::size_t linie = 0, przyjete = 0;
};
WynikPetli golaPetla(int s, std::size_t linii, std::size_t polaczen, std::size_t ceiling) {
    WynikPetli w;
    std::deque<int> otwarte;
    std::vector<pollfd> p;
    static char b[65536];
    QElapsedTimer bezPostepu;
    bezPostepu.start();
    while (bezPostepu.elapsed() < 10000 &&
           (linii > 0 ? w.linie < linii || !otwarte.empty() : w.przyjete < polaczen || w.linie < 100)) {
        p.assign(1, {s, POLLIN, 0});
        for (int fd : otwarte) p.push_back({fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), 100) <= 0) continue;
        bezPostepu.restart();
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(p[i].fd, b, sizeof b);
            if (n <= 0) {
                ::close(p[i].fd);
                otwarte.erase(std::find(otwarte.begin(), otwarte.end(), p[i].fd));
                continue;
            }
            for (const char* c = b; (c = static_cast<const char*>(std::memchr(c, '\r', static_cast<std::size_t>(b + n - c))));
                 ++c)
                ++w.linie;
        }
        if (p[0].revents & POLLIN) {
            const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++w.przyjete;
                otwarte.push_back(c);
                if (otwarte.size() > ceiling) {
                    ::close(otwarte.front());
                    otwarte.pop_front();
                }
            }
        }
    }
    for (int fd : otwarte) ::close(fd);
    return w;
}

void BM_ZalewRamekPodloga(benchmark::State& state) {
    const int klienci = static_cast<int>(state.range(0));
    const int linieNaKlienta = 2000;
    const std::string dane = zalewKlienta(linieNaKlienta);
    const auto [s, port] = qd72::test::nasluchLoopback();
    const std::size_t naPrzebieg = static_cast<std::size_t>(klienci * linieNaKlienta);
    for (auto _ : state) {
        std::vector<std::thread> watki;
        std::atomic<int> bledy{0};
        for (int k = 0; k < klienci; ++k) watki.emplace_back(logger, port, std::cref(dane), std::ref(bledy));
        const WynikPetli w = golaPetla(s, naPrzebieg, 0, 1u << 30);
        for (auto& t : watki) t.join();
        if (bledy > 0 || w.linie != naPrzebieg) {
            state.SkipWithError("lines lost");
            break;
        }
    }
    ::close(s);
}
BENCHMARK(BM_ZalewRamekPodloga)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The flood of connections, from one thread: idle ones, every third closed at once, and now
// and then a logger whose frame is sent before the next connection is made. The ones held.
std::vector<int> zalejPolaczeniami(quint16 port, int bezczynnych, int loggerow) {
    std::vector<int> fds;
    int nr = 0;
    for (int i = 0; i < bezczynnych; ++i) {
        fds.push_back(qd72::test::polaczLoopback(port));
        if (i % 3 == 0) ::close(qd72::test::polaczLoopback(port));
        if (i % (bezczynnych / loggerow) == 0 && nr < loggerow) {
            const int l = qd72::test::polaczLoopback(port);
            const std::string r = "QD72L" + std::to_string(nr++) + " 00:00:01 L1 1 <>\r";
            if (l >= 0) [[maybe_unused]] const ssize_t n = ::send(l, r.data(), r.size(), MSG_NOSIGNAL);
            fds.push_back(l);
        }
    }
    return fds;
}

void BM_ZalewPolaczen(benchmark::State& state) {
    const int bezczynnych = static_cast<int>(state.range(0));
    const int loggerow = 100;
    qd72::podniesLimitDeskryptorow();
    qd72::TSerwerTcp serwer;
    serwer.ustawMaxPolaczen(16);
    std::size_t ramki = 0;
    std::size_t przyjete = 0;
    QObject::connect(&serwer, &qd72::TSerwerTcp::odebranoLinie, &serwer, [&](const std::string&, qd72::Czas) { ++ramki; });
    QObject::connect(&serwer, &qd72::TSerwerTcp::polaczono, &serwer, [&] { ++przyjete; });
    if (!serwer.aktywuj()) {
        state.SkipWithError("cannot listen");
        return;
    }
    const quint16 port = serwer.port();
    std::size_t zgubione = 0;
    for (auto _ : state) {
        ramki = 0;
        przyjete = 0;
        std::atomic<bool> koniec{false};
        std::atomic<int> polaczen{0};
        std::thread zalew([&] {
            const std::vector<int> fds = zalejPolaczeniami(port, bezczynnych, loggerow);
            polaczen = static_cast<int>(fds.size() + static_cast<std::size_t>(bezczynnych + 2) / 3);
            while (!koniec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const int fd : fds)
                if (fd >= 0) ::close(fd);
        });
        QElapsedTimer bezPostepu;
        bezPostepu.start();
        std::size_t bylo = 0;
        // Waits as the program's event loop does: processEvents with a time limit never
        // blocks, and a spinning loop would take the CPU that the flood and the server need.
        QTimer budzik;
        budzik.start(10);
        const auto czekajNaZdarzenia = [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        while ((polaczen == 0 || przyjete < static_cast<std::size_t>(polaczen) || ramki < static_cast<std::size_t>(loggerow)) &&
               bezPostepu.elapsed() < 5000) {
            czekajNaZdarzenia();
            if (przyjete + ramki != bylo) {
                bylo = przyjete + ramki;
                bezPostepu.restart();
            }
        }
        koniec = true;
        zalew.join();
        zgubione += static_cast<std::size_t>(loggerow) - std::min<std::size_t>(ramki, loggerow);
        state.counters["connections"] = static_cast<double>(przyjete);
        // The closed ones go before the next round.
        while (serwer.liczbaPolaczen() > 0 && bezPostepu.elapsed() < 10000) czekajNaZdarzenia();
    }
    state.counters["conn/s"] = benchmark::Counter(state.counters["connections"], benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_lost"] = static_cast<double>(zgubione);
    if (zgubione > 0) {
        zgubionaRamka = true;
        state.SkipWithError("a logger's frame was lost");
    }
}
BENCHMARK(BM_ZalewPolaczen)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same flood of connections into the bare loop, 16 held at most.
void BM_ZalewPolaczenPodloga(benchmark::State& state) {
    const int bezczynnych = static_cast<int>(state.range(0));
    const int loggerow = 100;
    const auto [s, port] = qd72::test::nasluchLoopback();
    for (auto _ : state) {
        std::atomic<bool> koniec{false};
        std::size_t wszystkich = 0;
        for (int i = 0; i < bezczynnych; ++i) wszystkich += 1 + (i % 3 == 0) + (i % (bezczynnych / loggerow) == 0 && i / (bezczynnych / loggerow) < loggerow);
        std::thread zalew([&, port = port] {
            const std::vector<int> fds = zalejPolaczeniami(port, bezczynnych, loggerow);
            while (!koniec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const int fd : fds)
                if (fd >= 0) ::close(fd);
        });
        const WynikPetli w = golaPetla(s, 0, wszystkich, 16);
        koniec = true;
        zalew.join();
        state.counters["connections"] = static_cast<double>(w.przyjete);
        state.counters["frames"] = static_cast<double>(w.linie);
    }
    ::close(s);
}
BENCHMARK(BM_ZalewPolaczenPodloga)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qd72::bench::ZbieraczCzasow z;
    qd72::bench::uruchomBenchmarki(argc, argv, z);
    using Z = qd72::bench::ZbieraczCzasow;
    bool ok = true;
    for (const auto& [n, cel] :
         std::initializer_list<std::pair<const char*, double>>{{"1", 15.0}, {"20", 4.0}, {"200", 4.0}}) {
        const std::string co = std::string("frame flood, ") + n + " connections x 2,000 lines";
        ok = qd72::bench::ocenPodloge(co.c_str(), Z::czas(z.sciana, std::string("BM_ZalewRamek/") + n) * 1e3,
                                      Z::czas(z.sciana, std::string("BM_ZalewRamekPodloga/") + n) * 1e3, "ms", cel,
                                      false) &&
             ok;
    }
    ok = qd72::bench::ocenPodloge("connection flood, 1,500 idle with 100 loggers",
                                  Z::czas(z.sciana, "BM_ZalewPolaczen/") * 1e3,
                                  Z::czas(z.sciana, "BM_ZalewPolaczenPodloga/") * 1e3, "ms", 20.0, false) &&
         ok;
    std::printf("longest event-loop gap under the frame flood: %lld ms, goal < 50 ms  [%s]\n",
                static_cast<long long>(najwiekszaPrzerwa), najwiekszaPrzerwa < 50 ? "ok" : "MISSED");
    std::printf("a logger's frame lost in the connection flood: %s\n", zgubionaRamka ? "yes  [MISSED]" : "none  [ok]");
    return ok && najwiekszaPrzerwa < 50 && !zgubionaRamka ? 0 : 1;
}
