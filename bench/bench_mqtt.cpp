// Publishing rate to a local Mosquitto at QoS 1. A broker is started on a free loopback
// port and the publisher is fed 200,000 record lines as fast as the caller hands them over,
// twice:
//   1. nobody subscribed: the publisher's own rate, first hand-over to the broker's last
//      acknowledgement (an acknowledged QoS 1 record is the broker's to deliver);
//   2. one QoS 1 subscriber on every record topic: each seq is checked to arrive, in order.
//      The broker's delivery to the subscriber costs it more than the publishing does, so
//      this rate shows the broker's fan-out on this machine more than the publisher.
// Both runs also give the caller's cost per record (what the window's thread pays) and CPU
// seconds per thread and of the broker; the machine is shared, so CPU time says more than
// wall time. Exit code 0 when run 1 reaches 20,000 records/s and nothing is lost in either.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mqtt/publikator.h"
#include "tests/mqtt_broker.h"

namespace {

constexpr std::uint64_t rekordow = 200000;
constexpr double celRekordowNaS = 20000.0;
const std::string linia = "QD72L4N7608 2026-12-15 09:30:00 L1 -29.89 L2 -30.57 L3 -30.61 L4 -30.30";

long rssKB() {
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
    return 0;
}

// CPU seconds (user + system) from a /proc stat file, and the thread's name.
double cpu(const std::string& stat, std::string& nazwa) {
    std::ifstream f(stat);
    const std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto a = t.find('('), b = t.rfind(')');
    if (a == std::string::npos || b == std::string::npos) return 0.0;
    nazwa = t.substr(a + 1, b - a - 1);
    std::istringstream r(t.substr(b + 2));
    std::string pole;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && r >> pole; ++i) {
        if (i == 14) ut = std::stod(pole);
        if (i == 15) st = std::stod(pole);
    }
    return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Cpu {
    double publikator = 0, broker = 0, subskrybent = 0;
};

Cpu zmierzCpu(qint64 pidBrokera) {
    Cpu c;
    std::string n;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const double s = cpu(e.path().string() + "/stat", n);
        if (n == "qd72-mqtt") c.publikator += s;
        else if (n != "bench_mqtt") c.subskrybent += s;
    }
    c.broker = cpu("/proc/" + std::to_string(pidBrokera) + "/stat", n);
    return c;
}

std::uint64_t seqZJson(const std::string& j) { return std::stoull(j.substr(8)); }  // {"seq": N, ...

bool przebieg(const qd72test::TBroker& broker, bool subskrybent) {
    QTemporaryDir dir;
    std::unique_ptr<qd72test::TSubskrybent> sub;
    if (subskrybent) {
        sub = std::make_unique<qd72test::TSubskrybent>(broker.port(), "qd72/+/record", 1);
        if (!sub->czekajNaZapis()) {
            std::fprintf(stderr, "the subscriber did not subscribe\n");
            return false;
        }
    }
    qd72::OpcjeMqtt o;
    std::string blad;
    std::vector<std::string> slowa{"--mqtt", broker.url()};
    qd72::czytajArgumentyMqtt(slowa, o, blad);
    auto pub = std::make_unique<qd72::TPublikatorMqtt>(o, dir.path().toStdString(), [](const std::string&) {});
    if (!pub->uruchom(blad) || !QTest::qWaitFor([&] { return pub->stan().polaczony; }, 10000)) {
        std::fprintf(stderr, "the publisher did not connect: %s\n", blad.c_str());
        return false;
    }
    const Cpu przed = zmierzCpu(broker.pid());
    const long rssPrzed = rssKB();
    long rssSzczyt = rssPrzed;

    QElapsedTimer zegar;
    zegar.start();
    std::uint64_t odrzucone = 0;
    for (std::uint64_t i = 0; i < rekordow; ++i)
        if (pub->publikuj(linia, "4.0", "22.2", "000077") != qd72::TPublikatorMqtt::Przyjecie::wKolejce) ++odrzucone;
    const qint64 nsWywolan = zegar.nsecsElapsed();
    const bool potwierdzone = QTest::qWaitFor([&] {
        rssSzczyt = std::max(rssSzczyt, rssKB());
        return pub->stan().potwierdzonySeq >= rekordow;
    }, 300000);
    const double sPotwierdzen = static_cast<double>(zegar.nsecsElapsed()) / 1e9;

    std::uint64_t zgubione = 0, nieWKolejnosci = 0, duplikaty = 0;
    double sDostarczenia = 0;
    if (sub) {
        // Whether all came is counted below, seq by seq.
        (void)QTest::qWaitFor([&] { return sub->ile() >= rekordow; }, 120000);
        sDostarczenia = static_cast<double>(zegar.nsecsElapsed()) / 1e9;
        std::vector<bool> jest(rekordow + 1, false);
        std::uint64_t poprzedni = 0;
        for (const auto& w : sub->wiadomosci()) {
            const std::uint64_t s = seqZJson(w.tresc);
            if (s == 0 || s > rekordow) continue;
            if (jest[s]) {
                ++duplikaty;
                continue;
            }
            jest[s] = true;
            if (s < poprzedni) ++nieWKolejnosci;
            poprzedni = s;
        }
        for (std::uint64_t s = 1; s <= rekordow; ++s)
            if (!jest[s]) ++zgubione;
    }
    const Cpu po = zmierzCpu(broker.pid());
    const double naS = static_cast<double>(rekordow) / sPotwierdzen;

    std::printf("%s\n", subskrybent ? "2. one QoS 1 subscriber" : "1. nobody subscribed");
    std::printf("   caller, per record:      %.2f us (%llu refused)\n", static_cast<double>(nsWywolan) / 1e3 / rekordow,
                static_cast<unsigned long long>(odrzucone));
    std::printf("   acknowledged by broker:  %.0f records/s%s\n", naS, potwierdzone ? "" : " (NOT ALL)");
    if (sub) {
        std::printf("   arrived at subscriber:   %.0f records/s\n", static_cast<double>(rekordow) / sDostarczenia);
        std::printf("   lost: %llu, out of order: %llu, duplicates: %llu\n", static_cast<unsigned long long>(zgubione),
                    static_cast<unsigned long long>(nieWKolejnosci), static_cast<unsigned long long>(duplikaty));
    }
    std::printf("   CPU per record:          publisher thread %.1f us, broker %.1f us", 
                (po.publikator - przed.publikator) * 1e6 / rekordow, (po.broker - przed.broker) * 1e6 / rekordow);
    if (sub) std::printf(", subscriber %.1f us", (po.subskrybent - przed.subskrybent) * 1e6 / rekordow);
    std::printf("\n   resident memory:         %ld kB before, %ld kB at peak\n", rssPrzed, rssSzczyt);
    pub.reset();
    return potwierdzone && odrzucone == 0 && zgubione == 0 && nieWKolejnosci == 0 &&
           (subskrybent || naS >= celRekordowNaS);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qd72test::programMosquitto().isEmpty()) {
        std::fprintf(stderr, "mosquitto not installed: nothing measured\n");
        return 1;
    }
    QTemporaryDir dir;
    qd72test::TBroker broker(dir.path().toStdString());
    if (!broker.uruchom()) {
        std::fprintf(stderr, "the broker did not start\n");
        return 1;
    }
    std::printf("%llu records of %zu bytes, QoS 1, broker on 127.0.0.1:%d\n", static_cast<unsigned long long>(rekordow),
                linia.size(), broker.port());
    const bool ok1 = przebieg(broker, false);
    const bool ok2 = przebieg(broker, true);
    const bool ok = ok1 && ok2;
    std::printf("%s: at least %.0f records/s acknowledged, none lost\n", ok ? "PASS" : "FAIL", celRekordowNaS);
    return ok ? 0 : 1;
}
