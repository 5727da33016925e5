// One measurement request ("?DAT  &") against qd72sim on a pseudo-terminal, beside
// the least time the same exchange can take on a real 115200 baud line: seven
// paced command bytes of 1 ms, the frame's transfer and the 10 ms gap that ends
// the read.
#include "link/polecenia.h"
#include "link/wymiana.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <string>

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

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
