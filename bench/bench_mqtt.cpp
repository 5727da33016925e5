// Publishing rate to a local Mosquitto at QoS 1, against its floor measured in the same run.
// A broker is started on a free loopback port; then three rounds of:
//   floor:     a plain libmosquitto QoS 1 loop (no queue, no JSON, nothing on disk) publishing
//              the same number of records of the same size to the same topic, with the same
//              in-flight window as the publisher;
//   publisher: the publisher fed 200,000 record lines as fast as the caller hands them over,
//              nobody subscribed; first hand-over to the broker's last acknowledgement (an
//              acknowledged QoS 1 record is the broker's to deliver).
// The medians give the ratio publisher / floor. Then one run with a QoS 1 subscriber on every
// record topic checks that each seq arrives, in order; its rate shows the broker's fan-out on
// this machine more than the publisher.
// Each run also gives the caller's cost per record (what the window's thread pays) and CPU
// per record of the publisher's threads and of the broker; the machine is shared, so CPU
// time says more than wall time. Exit code 0 when the publisher reaches half of its floor
// and nothing is lost.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/json_rekordu.h"
#include "mqtt/publikator.h"
#include "tests/mqtt_broker.h"

namespace {

constexpr std::uint64_t rekordow = 200000;
constexpr double minimalnyUlamek = 0.5;
constexpr int rund = 3;
const std::string linia = "QD72L4N7608 2026-12-15 09:30:00 L1 -29.89 L2 -30.57 L3 -30.61 L4 -30.30";
const std::string temat = "qd72/QD72L4N7608/record";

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
    double publikator = 0, pomocnicy = 0, broker = 0, subskrybent = 0;
};

Cpu zmierzCpu(qint64 pidBrokera) {
    Cpu c;
    std::string n;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const double s = cpu(e.path().string() + "/stat", n);
        if (n == "qd72-mqtt") c.publikator += s;
        else if (n.rfind("qd72-mqtt-", 0) == 0) c.pomocnicy += s;
        else if (n != "bench_mqtt") c.subskrybent += s;
    }
    c.broker = cpu("/proc/" + std::to_string(pidBrokera) + "/stat", n);
    return c;
}

double cpuWatku() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

std::uint64_t seqZJson(const std::string& j) { return std::stoull(j.substr(8)); }  // {"seq": N, ...

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pomiar {
    double naS = 0;          // acknowledged records per second
    double cpuUs = 0;        // CPU per record of the sending thread
    double cpuPomocnikowUs = 0;
    double cpuBrokeraUs = 0;
    double wywolanieUs = 0;  // the caller's cost per record, wall time
    double wywolanieCpuUs = 0;  // and its CPU time
    bool ok = false;
};

// The floor: what libmosquitto alone does with the same records on the same broker.
Pomiar podloga(const qd72test::TBroker& broker, const std::string& tresc, int okno) {
    Pomiar p;
    std::thread t([&] {
        struct Stan {
            std::uint64_t potwierdzone = 0;
            int wLocie = 0;
        } s;
        mosquitto* m = mosquitto_new(nullptr, true, &s);
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, okno);
        mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* o, int, int, const mosquitto_property*) {
            auto* st = static_cast<Stan*>(o);
            ++st->potwierdzone;
            --st->wLocie;
        });
        if (mosquitto_connect(m, "127.0.0.1", broker.port(), 60) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(m);
            return;
        }
        for (int i = 0; i < 20; ++i) mosquitto_loop(m, 10, 1);
        const Cpu przed = zmierzCpu(broker.pid());
        const double cpuPrzed = cpuWatku();
        QElapsedTimer zegar;
        zegar.start();
        bool dobrze = true;
        for (std::uint64_t i = 0; i < rekordow && dobrze; ++i) {
            while (s.wLocie >= okno && dobrze) dobrze = mosquitto_loop(m, 1000, 1) == MOSQ_ERR_SUCCESS;
            dobrze = dobrze && mosquitto_publish_v5(m, nullptr, temat.c_str(), static_cast<int>(tresc.size()),
                                                    tresc.data(), 1, false, nullptr) == MOSQ_ERR_SUCCESS;
            ++s.wLocie;
        }
        while (s.potwierdzone < rekordow && dobrze && zegar.elapsed() < 300000)
            dobrze = mosquitto_loop(m, 1000, 1) == MOSQ_ERR_SUCCESS;
        const double sekundy = static_cast<double>(zegar.nsecsElapsed()) / 1e9;
        p.cpuUs = (cpuWatku() - cpuPrzed) * 1e6 / rekordow;
        p.cpuBrokeraUs = (zmierzCpu(broker.pid()).broker - przed.broker) * 1e6 / rekordow;
        p.naS = static_cast<double>(rekordow) / sekundy;
        p.ok = s.potwierdzone == rekordow;
        mosquitto_disconnect(m);
        mosquitto_destroy(m);
    });
    t.join();
    std::printf("   floor:      %8.0f records/s, CPU per record: loop %.1f us, broker %.1f us\n", p.naS, p.cpuUs,
                p.cpuBrokeraUs);
    return p;
}

Pomiar przebieg(const qd72test::TBroker& broker, bool subskrybent) {
    Pomiar wynik;
    QTemporaryDir dir;
    std::unique_ptr<qd72test::TSubskrybent> sub;
    if (subskrybent) {
        sub = std::make_unique<qd72test::TSubskrybent>(broker.port(), "qd72/+/record", 1);
        if (!sub->czekajNaZapis()) {
            std::fprintf(stderr, "the subscriber did not subscribe\n");
            return wynik;
        }
    }
    qd72::OpcjeMqtt o;
    std::string blad;
    std::vector<std::string> slowa{"--mqtt", broker.url()};
    qd72::czytajArgumentyMqtt(slowa, o, blad);
    auto pub = std::make_unique<qd72::TPublikatorMqtt>(o, dir.path().toStdString(), [](const std::string&) {});
    if (!pub->uruchom(blad) || !QTest::qWaitFor([&] { return pub->stan().polaczony; }, 10000)) {
        std::fprintf(stderr, "the publisher did not connect: %s\n", blad.c_str());
        return wynik;
    }
    const Cpu przed = zmierzCpu(broker.pid());
    const long rssPrzed = rssKB();
    long rssSzczyt = rssPrzed;

    qd72::TPublikatorMqtt::Rekord r;
    r.linia = linia;
    r.bateria = "4.0";
    r.temperatura = "22.2";
    r.blad = "000077";
    r.zarejestrowany = true;
    QElapsedTimer zegar;
    zegar.start();
    const double cpuWywolujacego = cpuWatku();
    std::uint64_t odrzucone = 0;
    for (std::uint64_t i = 0; i < rekordow; ++i) {
        r.czas = std::chrono::system_clock::now();
        if (pub->publikuj(r) != qd72::TPublikatorMqtt::Przyjecie::wKolejce) ++odrzucone;
    }
    const qint64 nsWywolan = zegar.nsecsElapsed();
    wynik.wywolanieCpuUs = (cpuWatku() - cpuWywolujacego) * 1e6 / rekordow;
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
    wynik.naS = static_cast<double>(rekordow) / sPotwierdzen;
    wynik.cpuUs = (po.publikator - przed.publikator) * 1e6 / rekordow;
    wynik.cpuPomocnikowUs = (po.pomocnicy - przed.pomocnicy) * 1e6 / rekordow;
    wynik.cpuBrokeraUs = (po.broker - przed.broker) * 1e6 / rekordow;
    wynik.wywolanieUs = static_cast<double>(nsWywolan) / 1e3 / rekordow;
    wynik.ok = potwierdzone && odrzucone == 0 && zgubione == 0 && nieWKolejnosci == 0;

    std::printf("   publisher:  %8.0f records/s%s, CPU per record: publisher thread %.1f us, its helpers %.2f us, "
                "broker %.1f us; caller %.2f us (CPU %.2f us, %llu refused)\n",
                wynik.naS, potwierdzone ? "" : " (NOT ALL)", wynik.cpuUs, wynik.cpuPomocnikowUs, wynik.cpuBrokeraUs,
                wynik.wywolanieUs, wynik.wywolanieCpuUs, static_cast<unsigned long long>(odrzucone));
    if (sub) {
        std::printf("   arrived at subscriber:   %.0f records/s, subscriber CPU %.1f us per record\n",
                    static_cast<double>(rekordow) / sDostarczenia, (po.subskrybent - przed.subskrybent) * 1e6 / rekordow);
        std::printf("   lost: %llu, out of order: %llu, duplicates: %llu\n", static_cast<unsigned long long>(zgubione),
                    static_cast<unsigned long long>(nieWKolejnosci), static_cast<unsigned long long>(duplikaty));
    }
    std::printf("   resident memory:         %ld kB before, %ld kB at peak\n", rssPrzed, rssSzczyt);
    pub.reset();
    return wynik;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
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
    mosquitto_lib_init();
    // The floor sends what the publisher sends: the record's JSON, of the same size.
    qd72::WidokRekordu w;
    qd72::JsonRekordu j;
    qd72::jsonRekordu(linia, std::chrono::system_clock::now(), "4.0", "22.2", "000077", w, j);
    const std::string tresc = qd72::jsonZSeq(rekordow, j.reszta);
    const int okno = qd72::TPublikatorMqtt::Limity{}.okno;
    std::printf("%llu records of %zu bytes (JSON %zu bytes), QoS 1, window %d, broker on 127.0.0.1:%d\n",
                static_cast<unsigned long long>(rekordow), linia.size(), tresc.size(), okno, broker.port());

    std::vector<double> podlogi, publikatory, cpuPodlogi, cpuPublikatora, wywolania, cpuWywolan;
    bool ok = true;
    for (int r = 1; r <= rund; ++r) {
        std::printf("round %d\n", r);
        const Pomiar p = podloga(broker, tresc, okno);
        const Pomiar q = przebieg(broker, false);
        ok = ok && p.ok && q.ok;
        podlogi.push_back(p.naS);
        publikatory.push_back(q.naS);
        cpuPodlogi.push_back(p.cpuUs);
        cpuPublikatora.push_back(q.cpuUs);
        wywolania.push_back(q.wywolanieUs);
        cpuWywolan.push_back(q.wywolanieCpuUs);
    }
    const double ulamek = mediana(publikatory) / mediana(podlogi);
    std::printf("median of %d: publisher %.0f records/s (CPU %.1f us per record; caller %.2f us, CPU %.2f us), "
                "floor %.0f records/s (CPU %.1f us per record), ratio %.2f\n",
                rund, mediana(publikatory), mediana(cpuPublikatora), mediana(wywolania), mediana(cpuWywolan),
                mediana(podlogi), mediana(cpuPodlogi), ulamek);

    std::printf("with one QoS 1 subscriber\n");
    ok = przebieg(broker, true).ok && ok;
    ok = ok && ulamek >= minimalnyUlamek;
    std::printf("%s: the publisher at %.2f of its floor (at least %.2f), none lost\n", ok ? "PASS" : "FAIL", ulamek,
                minimalnyUlamek);
    return ok ? 0 : 1;
}
