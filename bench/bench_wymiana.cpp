// One measurement request ("?DAT  &") against qd72sim on a pseudo-terminal, beside its
// floor measured in the same run: the same exchange done with plain POSIX calls on the
// same pseudo-terminal (each command byte written and followed by a 1 ms pause, then read
// until 10 ms pass without a byte after the frame's CR), and the least time it could take
// on a real 115200 baud line (printed only). Goal: an exchange at most 1.3 times the
// POSIX one (2026-12: 1.17 on a busy machine). Exit code 0 when it is met.
#include "link/polecenia.h"
#include "link/wymiana.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/wspolne.h"

namespace {

struct TCichyOdbiorca : qd72::TOdbiorcaWymiany {
    std::size_t ramki = 0;
    std::size_t dlugoscRamki = 0;
    void ramka(const std::string& linia, qd72::Czas) override {
        ++ramki;
        dlugoscRamki = linia.size() + 1;  // with its CR
    }
    void liniaPamieci(const std::string&, qd72::Czas) override {}
    void liniaSerwisowa(const std::string&) override {}
    void stanPortu(const std::string&, bool) override {}
    void bladWysylania() override {}
    void bladOdczytu() override {}
    void liniaOdrzucona() override {}
};

std::string sciezkaSymulatora;

double minimumLiniiMs(std::size_t bajtyRamki) {
    constexpr double bitowNaBajt = 10.0;  // start, 8 data, stop
    const double pacing = static_cast<double>(qd72::polecenieDAT.size()) * 1.0;
    const double transfer = static_cast<double>(bajtyRamki) * bitowNaBajt * 1000.0 / 115200.0;
    const double przerwa = qd72::przerwaOdczytuMs(qd72::trybPomiar);
    return pacing + transfer + przerwa;
}

void BM_WymianaDAT(benchmark::State& state) {
    qd72::TPortCom portCom;
    portCom.nazwaPortu = sciezkaSymulatora;
    TCichyOdbiorca okno;
    for (auto _ : state) {
        portCom.trybOdpowiedzi = qd72::trybPomiar;
        portCom.polecenie = std::string(qd72::polecenieDAT);
        qd72::wymiana(portCom, okno);
    }
    if (okno.ramki != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("an exchange brought no frame");
        return;
    }
    const double minimum = minimumLiniiMs(okno.dlugoscRamki);
    state.counters["frame_bytes"] = static_cast<double>(okno.dlugoscRamki);
    state.counters["wire_min_ms"] = minimum;
    state.counters["target_ms"] = 1.5 * minimum;
}
BENCHMARK(BM_WymianaDAT)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: the same exchange with plain POSIX calls, nothing parsed.
void BM_WymianaPosix(benchmark::State& state) {
    const int fd = ::open(sciezkaSymulatora.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    const std::string polecenie(qd72::polecenieDAT);
    const int przerwa = qd72::przerwaOdczytuMs(qd72::trybPomiar);
    char b[4096];
    std::size_t ramki = 0;
    for (auto _ : state) {
        for (const char znak : polecenie) {
            if (::write(fd, &znak, 1) != 1) state.SkipWithError("write failed");
            const timespec pauza{0, 1000000};
            ::nanosleep(&pauza, nullptr);
        }
        bool cr = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, cr ? przerwa : 5000) <= 0) break;
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) break;
            cr = cr || std::memchr(b, '\r', static_cast<std::size_t>(n)) != nullptr;
        }
        ramki += cr;
    }
    ::close(fd);
    if (ramki != static_cast<std::size_t>(state.iterations())) state.SkipWithError("an exchange brought no frame");
}
BENCHMARK(BM_WymianaPosix)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Pacing alone: a 24-byte command, reported per byte.
void BM_WyslijPolecenie(benchmark::State& state) {
    qd72::TPortCom portCom;
    portCom.nazwaPortu = sciezkaSymulatora;
    portCom.otworz();
    const std::string polecenie(24, 'X');
    for (auto _ : state) {
        portCom.polecenie = polecenie;
        portCom.wyslij();
    }
    portCom.zamknij();
    // Seconds per byte sent.
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(polecenie.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WyslijPolecenie)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(QD72_BIN_DIR "/qd72sim"), {QStringLiteral("--seed"), QStringLiteral("1")});
    if (!QTest::qWaitFor([&] { return sim.canReadLine(); }, 20000)) {
        std::fprintf(stderr, "qd72sim did not start\n");
        return 1;
    }
    sciezkaSymulatora = sim.readLine().trimmed().toStdString();

    qd72::bench::ZbieraczCzasow z;
    qd72::bench::uruchomBenchmarki(argc, argv, z);
    sim.terminate();
    sim.waitForFinished(5000);
    using Z = qd72::bench::ZbieraczCzasow;
    return qd72::bench::ocenPodloge("?DAT exchange", Z::czas(z.sciana, "BM_WymianaDAT") * 1e3,
                                    Z::czas(z.sciana, "BM_WymianaPosix") * 1e3, "ms", 1.3, false)
               ? 0
               : 1;
}
