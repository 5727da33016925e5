// Many sites, simulated on one machine: 20 qd72rec (a folder and a TCP port each), each with
// 50 loggers (a child process of this program, one connection per logger), publish every
// record to one Mosquitto on loopback; one persistent subscriber (clean session off, QoS 1)
// on sites/+/+/record must get every record once. Site n publishes under sites/siteNN.
//
// The rate is scaled so that the machine is not simply saturated: each logger sends a
// frame every 1/R s (R = --rate, default 1), spread evenly over the period, so the sites
// together offer 1,000 x R records/s for --seconds (default 20). A field logger sends far
// less often; the aggregate stands for many more sites.
//
// Delay, end to end: the sender notes the instant it sends each frame, the subscriber the
// instant each record comes; a logger's records come in the order of its frames (one TCP
// connection, one recorder, one topic at QoS 1), so the k-th record of a logger's topic
// is its k-th frame. That is the line read off the TCP link to the message at the
// subscriber, plus one loopback hop. Each recorder takes --max-loggers N (N the loggers of a
// site), so every logger is registered and every record carries its frame's own values:
// the k-th record of a logger must hold L1 = (k mod 100).5, as its k-th frame did. Every
// record once: each site's seq numbers, none twice, as many as frames were sent, and each
// logger's topic with all its records.
//
// Floor, in the same run before the recorders start: a bare libmosquitto client in this
// process publishing the same records (systems, numbers, size) on the same schedule, QoS 1,
// to the same broker and subscriber: what the broker alone costs in delay and CPU.
// Printed: records/s received against offered (ratio), the broker's CPU against the floor's,
// delay median and 99th percentile against the floor's. Goals (2026-12, measured with a
// margin): every record once; received rate >= 0.95 of offered; the 99th percentile under
// 1 s. Exit code 0 when every goal is met.
//
//   bench_wiele_miejsc [--sites N] [--loggers N] [--rate R] [--seconds S]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/tcp_podloga.h"
#include "tests/folder_testowy.h"
#include "tests/mqtt_broker.h"

namespace {

constexpr double celUlamka = 0.95;
constexpr double celP99Ms = 1000.0;

const char* ocena(bool ok) { return ok ? "ok" : "MISSED"; }

qint64 teraz() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double percentyl(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The senders' schedule: frame i of logger g (of n, site by site) is due this long after
// the start, all spread evenly over each period.
double termin(int i, int g, int n, double rate) {
    return (static_cast<double>(i) * n + g) / rate / static_cast<double>(n);
}

// Sender mode: `loggerow` connections to each port, then every logger a frame each
// 1/rate s for `sekund` s; the instant each frame went (ns, wall clock) goes into plik,
// frame by frame, logger by logger.
int nadawcy(const std::vector<int>& porty, int loggerow, double rate, int sekund, const char* plik) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<int> fd;
    for (int port : porty)
        for (int k = 0; k < loggerow; ++k) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
            const int tak = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &tak, sizeof tak);
            fd.push_back(s);
        }
    const int ramek = static_cast<int>(std::lround(rate * sekund));
    const int n = static_cast<int>(fd.size());
    std::vector<qint64> wyslane;
    wyslane.reserve(static_cast<std::size_t>(ramek) * fd.size());
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char b[256];
    for (int i = 0; i < ramek; ++i)
        for (int g = 0; g < n; ++g) {
            const double d = termin(i, g, n, rate);
            timespec t = t0;
            t.tv_sec += static_cast<time_t>(d);
            t.tv_nsec += static_cast<long>((d - std::floor(d)) * 1e9);
            if (t.tv_nsec >= 1000000000) {
                ++t.tv_sec;
                t.tv_nsec -= 1000000000;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
            const int dl = std::snprintf(b, sizeof b,
                                         "QD72M%02dL%02d  00:00:01  L1  %d.5 L2  -3.25 < Err000000 NeTx 00:00:59  T 21.0 "
                                         "Bat  4.0 >\r",
                                         g / loggerow, g % loggerow, i % 100);
            wyslane.push_back(teraz());
            if (::send(fd[static_cast<std::size_t>(g)], b, static_cast<std::size_t>(dl), MSG_NOSIGNAL) != dl) return 1;
        }
    std::FILE* f = std::fopen(plik, "wb");
    if (!f || std::fwrite(wyslane.data(), sizeof(qint64), wyslane.size(), f) != wyslane.size()) return 1;
    std::fclose(f);
    for (int s : fd) ::close(s);
    return 0;
}

// The persistent subscriber: per logger's topic the instants its records came; per site
// the seq numbers seen.
class Subskrybent {
public:
    Subskrybent(int port, int miejsc, int loggerow) : miejsc_(miejsc), loggerow_(loggerow) {
        zeruj();
        mosquitto_lib_init();
        m_ = mosquitto_new("qd72-wiele-miejsc", false, this);  // clean session off
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "sites/+/+/record", 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* o, int, int, const int*) {
            static_cast<Subskrybent*>(o)->zapisany_ = true;
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* o, const mosquitto_message* w) {
            static_cast<Subskrybent*>(o)->wiadomosc(w);
        });
        mosquitto_connect_async(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    ~Subskrybent() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    bool zapisany() const { return zapisany_; }

    // Counting starts afresh (the floor's records, then the sites').
    void zeruj() {
        std::lock_guard<std::mutex> l(mutex_);
        odbiory_.assign(static_cast<std::size_t>(miejsc_) * static_cast<std::size_t>(loggerow_), {});
        seq_.clear();
        odebrane_ = podwojne_ = obce_ = bezWartosci_ = 0;
    }
    long odebrane() {
        std::lock_guard<std::mutex> l(mutex_);
        return odebrane_;
    }
    struct Wynik {
        std::vector<std::vector<qint64>> odbiory;  // per logger, site by site
        long odebrane = 0, podwojne = 0, obce = 0;
        long bezWartosci = 0;  // records without their frame's own values
    };
    Wynik wynik() {
        std::lock_guard<std::mutex> l(mutex_);
        return {odbiory_, odebrane_, podwojne_, obce_, bezWartosci_};
    }

private:
    void wiadomosc(const mosquitto_message* w) {
        const qint64 kiedy = teraz();
        char miejsce[16] = {};
        int m = -1, nr = -1;
        const bool tematOk = std::sscanf(w->topic, "sites/%15[^/]/QD72M%2dL%2d/record", miejsce, &m, &nr) == 3;
        const std::string json(static_cast<const char*>(w->payload), static_cast<std::size_t>(w->payloadlen));
        const std::size_t s = json.find("\"seq\": ");
        const long long seq = s == std::string::npos ? -1 : std::atoll(json.c_str() + s + 7);
        const std::size_t v = json.find("\"values\": {\"L1\": ");
        const double l1 = v == std::string::npos ? -1.0 : std::atof(json.c_str() + v + 17);
        std::lock_guard<std::mutex> l(mutex_);
        if (!tematOk || m < 0 || m >= miejsc_ || nr < 0 || nr >= loggerow_ || seq < 0) {
            ++obce_;
            return;
        }
        // The floor numbers all its records in one run; a site its own.
        const std::string klucz = std::string(miejsce) + "/" + std::to_string(seq);
        if (!seq_.insert(klucz).second) {
            ++podwojne_;
            return;
        }
        ++odebrane_;
        auto& odbiory = odbiory_[static_cast<std::size_t>(m * loggerow_ + nr)];
        // Its frame's own value: the k-th frame of a logger carries L1 (k mod 100).5.
        if (l1 != static_cast<double>(odbiory.size() % 100) + 0.5) ++bezWartosci_;
        odbiory.push_back(kiedy);
    }

    int miejsc_, loggerow_;
    mosquitto* m_ = nullptr;
    std::atomic<bool> zapisany_{false};
    std::mutex mutex_;
    std::vector<std::vector<qint64>> odbiory_;
    std::unordered_set<std::string> seq_;
    long odebrane_ = 0, podwojne_ = 0, obce_ = 0, bezWartosci_ = 0;
};

// What came against what was sent: the delays (ms) of the records matched to their frames,
// the rate (records/s from the first record to the last) and whether every logger's topic
// has all its records.
struct Ocena {
    std::vector<double> opoznienia;
    double naS = 0;
    bool pelne = true;
};
Ocena ocen(const Subskrybent::Wynik& w, const std::vector<qint64>& wyslane, int n, int ramek) {
    Ocena o;
    qint64 pierwsza = INT64_MAX, ostatnia = 0;
    for (int g = 0; g < n; ++g) {
        const auto& r = w.odbiory[static_cast<std::size_t>(g)];
        if (r.size() != static_cast<std::size_t>(ramek)) o.pelne = false;
        for (std::size_t k = 0; k < r.size() && k < static_cast<std::size_t>(ramek); ++k) {
            const qint64 wyslana = wyslane[k * static_cast<std::size_t>(n) + static_cast<std::size_t>(g)];
            o.opoznienia.push_back(static_cast<double>(r[k] - wyslana) / 1e6);
            pierwsza = std::min(pierwsza, r[k]);
            ostatnia = std::max(ostatnia, r[k]);
        }
    }
    if (ostatnia > pierwsza) o.naS = static_cast<double>(w.odebrane) * 1e9 / static_cast<double>(ostatnia - pierwsza);
    return o;
}

// Waits until `wszystkich` came, or none came for 20 s.
void czekajNaWszystkie(Subskrybent& s, long wszystkich) {
    QElapsedTimer bezPostepu;
    bezPostepu.start();
    long bylo = -1;
    while (bezPostepu.elapsed() < 20000) {
        const long n = s.odebrane();
        if (n >= wszystkich) return;
        if (n != bylo) bezPostepu.restart();
        bylo = n;
        QTest::qWait(50);
    }
}

// The floor: a bare libmosquitto client publishing the records the sites would (the same
// topics and size) on the senders' schedule; the instants they went into wyslane.
bool podloga(int port, int miejsc, int loggerow, double rate, int sekund, std::vector<qint64>& wyslane,
             const std::function<void()>& poWyslaniu) {
    mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m, 1000);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return false;
    }
    mosquitto_loop_start(m);
    const int ramek = static_cast<int>(std::lround(rate * sekund));
    const int n = miejsc * loggerow;
    QElapsedTimer t;
    t.start();
    char b[512], temat[64];
    long seq = 0;
    for (int i = 0; i < ramek; ++i)
        for (int g = 0; g < n; ++g) {
            const qint64 ns = static_cast<qint64>(termin(i, g, n, rate) * 1e9) - t.nsecsElapsed();
            if (ns > 0) {
                const timespec s{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
                ::nanosleep(&s, nullptr);
            }
            const int dl = std::snprintf(
                b, sizeof b,
                "{\"seq\": %ld, \"system\": \"QD72M%02dL%02d\", \"time\": \"2026-12-15T09:30:00+01:00\", "
                "\"values\": {\"L1\": %d.5, \"L2\": -3.25}, \"battery\": 4.0, \"temperature\": 21.0, \"error\": \"000000\"}",
                ++seq, g / loggerow, g % loggerow, i % 100);
            std::snprintf(temat, sizeof temat, "sites/floor/QD72M%02dL%02d/record", g / loggerow, g % loggerow);
            wyslane.push_back(teraz());
            mosquitto_publish(m, nullptr, temat, dl, b, 1, false);
        }
    poWyslaniu();  // the client stays until its records are through
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::strcmp(argv[1], qd72::bench::opcjaNadawcow) == 0) {
        std::vector<int> porty;
        for (int i = 6; i < argc; ++i) porty.push_back(std::atoi(argv[i]));
        return nadawcy(porty, std::atoi(argv[2]), std::atof(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    int miejsc = 20, loggerow = 50, sekund = 20;
    double rate = 1.0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--sites") == 0) miejsc = std::clamp(std::atoi(argv[++i]), 1, 99);
        else if (std::strcmp(argv[i], "--loggers") == 0) loggerow = std::clamp(std::atoi(argv[++i]), 1, 99);
        else if (std::strcmp(argv[i], "--rate") == 0) rate = std::max(0.01, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0) sekund = std::max(1, std::atoi(argv[++i]));
    }
    QCoreApplication app(argc, argv);
    const int n = miejsc * loggerow;
    const int ramek = static_cast<int>(std::lround(rate * sekund));
    const long wszystkich = static_cast<long>(n) * ramek;
    const double oferowane = static_cast<double>(n) * rate;

    QTemporaryDir katalog;
    QDir(katalog.path()).mkpath(QStringLiteral("broker"));
    qd72test::TBroker broker(katalog.filePath(QStringLiteral("broker")).toStdString(), {}, true);
    if (!broker.uruchom()) {
        std::fprintf(stderr, "Mosquitto did not start\n");
        return 1;
    }
    Subskrybent sub(broker.port(), miejsc, loggerow);
    if (!QTest::qWaitFor([&] { return sub.zapisany(); }, 10000)) {
        std::fprintf(stderr, "the subscriber did not subscribe\n");
        return 1;
    }

    // The floor: the same records straight from one bare client.
    std::vector<qint64> wyslanePodlogi;
    double cpuOd = qd72::bench::cpuProcesu(broker.pid());
    double cpuPodlogi = 0;
    if (!podloga(broker.port(), miejsc, loggerow, rate, sekund, wyslanePodlogi, [&] {
            czekajNaWszystkie(sub, wszystkich);
            cpuPodlogi = qd72::bench::cpuProcesu(broker.pid()) - cpuOd;
        })) {
        std::fprintf(stderr, "the floor's client did not connect\n");
        return 1;
    }
    const Subskrybent::Wynik wp = sub.wynik();
    const Ocena op = ocen(wp, wyslanePodlogi, n, ramek);

    // The sites.
    std::vector<std::unique_ptr<QProcess>> rec;
    std::vector<int> porty;
    const QString plikWyslanych = katalog.filePath(QStringLiteral("wyslane"));
    QStringList argumenty{QString::fromLatin1(qd72::bench::opcjaNadawcow), QString::number(loggerow),
                          QString::number(rate), QString::number(sekund), plikWyslanych};
    for (int m = 0; m < miejsc; ++m) {
        const QString nazwa = QStringLiteral("site%1").arg(m, 2, 10, QLatin1Char('0'));
        const QString folder = katalog.filePath(nazwa);
        QDir().mkpath(folder);
        const int port = qd72::test::wolnyPort();
        qd72::test::zapiszUstawieniaTestowe(folder, QString::number(port), true);
        for (int i = 1; i <= 2; ++i) qd72::test::zapiszCzujnik(folder, i, "L" + QString::number(i));
        auto p = std::make_unique<QProcess>();
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", folder, "--max-loggers", QString::number(loggerow),
                                                           "--mqtt", QString::fromStdString(broker.url()),
                                                           "--mqtt-topic", "sites/" + nazwa});
        rec.push_back(std::move(p));
        porty.push_back(port);
        argumenty << QString::number(port);
    }
    for (int port : porty)
        if (!QTest::qWaitFor([&] { return qd72test::przyjmujePolaczenia(port); }, 10000)) {
            std::fprintf(stderr, "a qd72rec did not listen\n");
            return 1;
        }
    QTest::qWait(1000);  // each has connected to the broker
    sub.zeruj();
    cpuOd = qd72::bench::cpuProcesu(broker.pid());
    std::vector<double> cpuRecOd;
    for (auto& p : rec) cpuRecOd.push_back(qd72::bench::cpuProcesu(p->processId()));
    QProcess nad;
    nad.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nad.start(QCoreApplication::applicationFilePath(), argumenty);
    czekajNaWszystkie(sub, wszystkich);
    const double cpuBrokera = qd72::bench::cpuProcesu(broker.pid()) - cpuOd;
    double cpuRec = 0;
    for (std::size_t i = 0; i < rec.size(); ++i) cpuRec += qd72::bench::cpuProcesu(rec[i]->processId()) - cpuRecOd[i];
    const Subskrybent::Wynik w = sub.wynik();
    nad.waitForFinished(10000);
    for (auto& p : rec) p->terminate();
    for (auto& p : rec) p->waitForFinished(5000);
    std::vector<qint64> wyslane(static_cast<std::size_t>(wszystkich));
    {
        std::FILE* f = std::fopen(QFile::encodeName(plikWyslanych).constData(), "rb");
        if (!f || std::fread(wyslane.data(), sizeof(qint64), wyslane.size(), f) != wyslane.size()) {
            std::fprintf(stderr, "the senders did not finish\n");
            return 1;
        }
        std::fclose(f);
    }
    const Ocena o = ocen(w, wyslane, n, ramek);

    const double med = percentyl(o.opoznienia, 0.5), p99 = percentyl(o.opoznienia, 0.99);
    const double medP = percentyl(op.opoznienia, 0.5), p99P = percentyl(op.opoznienia, 0.99);
    const bool kazdy = w.odebrane == wszystkich && w.podwojne == 0 && w.obce == 0 && w.bezWartosci == 0 && o.pelne;
    const bool tempo = o.naS >= celUlamka * oferowane;
    const bool szybko = p99 < celP99Ms;
    std::printf("many sites: %d qd72rec x %d loggers, a frame per logger every %.2f s for %d s (%.0f records/s offered), "
                "one Mosquitto, one persistent subscriber (QoS 1)\n",
                miejsc, loggerow, 1.0 / rate, sekund, oferowane);
    std::printf("  records: %ld of %ld received once, %ld doubled, %ld stray, %ld without their frame's values  [%s]\n",
                w.odebrane, wszystkich, w.podwojne, w.obce, w.bezWartosci, ocena(kazdy));
    std::printf("  rate : measured %.0f records/s, floor %.0f records/s (the floor's bare client); ratio %.2f; "
                "against the offered %.0f: %.2f, goal >= %.2f  [%s]\n",
                o.naS, op.naS, op.naS > 0 ? o.naS / op.naS : 0.0, oferowane, o.naS / oferowane, celUlamka, ocena(tempo));
    std::printf("  delay: measured median %.1f ms, p99 %.1f ms; floor median %.1f ms, p99 %.1f ms (%ld of %ld); "
                "ratio p99 %.1f; goal p99 < %.0f ms  [%s]\n",
                med, p99, medP, p99P, wp.odebrane, wszystkich, p99P > 0 ? p99 / p99P : 0.0, celP99Ms, ocena(szybko));
    std::printf("  broker CPU: measured %.2f s (%.1f us/record), floor %.2f s; ratio %.2f\n", cpuBrokera,
                w.odebrane > 0 ? cpuBrokera * 1e6 / static_cast<double>(w.odebrane) : 0.0, cpuPodlogi,
                cpuPodlogi > 0 ? cpuBrokera / cpuPodlogi : 0.0);
    std::printf("  the %d recorders' CPU, all told: %.2f s (%.1f us/record)\n", miejsc, cpuRec,
                w.odebrane > 0 ? cpuRec * 1e6 / static_cast<double>(w.odebrane) : 0.0);
    return kazdy && tempo && szybko ? 0 : 1;
}
