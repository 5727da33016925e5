// Flood of frames over many connections: hand-off throughput, and the longest
// time the event loop went without a turn (the window must answer within 50 ms).
// Flood of connections at the ceiling: idle ones and ones that close at once, with
// loggers among them that each send a frame; connections taken per second, and the
// loggers' frames lost (must be 0).
#include "link/tcp_serwer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

void BM_ZalewRamek(benchmark::State& state) {
    const int klienci = static_cast<int>(state.range(0));
    const int linieNaKlienta = 2000;
    const std::string ramka =
        "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >\r";
    std::string dane;
    for (int i = 0; i < linieNaKlienta; ++i) dane += ramka;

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
}
BENCHMARK(BM_ZalewRamek)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

int polacz(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
        // One thread: a logger's frame is sent before the next connection is made.
        std::thread zalew([&] {
            std::vector<int> fds;
            int nr = 0;
            for (int i = 0; i < bezczynnych; ++i) {
                fds.push_back(polacz(port));
                if (i % 3 == 0) ::close(polacz(port));
                if (i % (bezczynnych / loggerow) == 0 && nr < loggerow) {
                    const int l = polacz(port);
                    const std::string r = "QD72L" + std::to_string(nr++) + " 00:00:01 L1 1 <>\r";
                    if (l >= 0) [[maybe_unused]] const ssize_t n = ::send(l, r.data(), r.size(), MSG_NOSIGNAL);
                    fds.push_back(l);
                }
            }
            polaczen = static_cast<int>(fds.size() + static_cast<std::size_t>(bezczynnych + 2) / 3);
            while (!koniec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const int fd : fds)
                if (fd >= 0) ::close(fd);
        });
        QElapsedTimer bezPostepu;
        bezPostepu.start();
        std::size_t bylo = 0;
        while ((polaczen == 0 || przyjete < static_cast<std::size_t>(polaczen) || ramki < static_cast<std::size_t>(loggerow)) &&
               bezPostepu.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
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
        while (serwer.liczbaPolaczen() > 0 && bezPostepu.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    state.counters["conn/s"] = benchmark::Counter(state.counters["connections"], benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_lost"] = static_cast<double>(zgubione);
    if (zgubione > 0) state.SkipWithError("a logger's frame was lost");
}
BENCHMARK(BM_ZalewPolaczen)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
