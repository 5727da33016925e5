// The order that keeps a seq from being used twice: a block of seqs is reserved on the
// disk (the marker file written and synced) before the first seq of the block goes out to
// the broker. Without the sync a power loss can forget the reservation, and the restarted
// publisher hands out again seqs that a consumer has already seen. The calls are watched
// by interposing fdatasync and mosquitto_publish_v5 in this program: a sync of the marker
// file logs the reservation the file holds as it is synced, a publish the record's seq.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <mosquitto.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/publikator.h"
#include "mqtt_broker.h"
#include "mqtt_linie.h"

namespace {

struct Wywolanie {
    bool synchronizacja;  // else a record's publish
    unsigned long long liczba;  // the reservation synced, or the record's seq
};

std::mutex mDziennika;
std::vector<Wywolanie>* dziennik = nullptr;

void zapisz(Wywolanie w) {
    std::lock_guard<std::mutex> g(mDziennika);
    if (dziennik) dziennik->push_back(w);
}

std::string sciezkaDeskryptora(int fd) {
    char cel[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), cel, sizeof cel - 1);
    return n > 0 ? std::string(cel, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fdatasync(int fd) {
    using Fdatasync = int (*)(int);
    static const auto prawdziwy = reinterpret_cast<Fdatasync>(::dlsym(RTLD_NEXT, "fdatasync"));
    const std::string sciezka = sciezkaDeskryptora(fd);
    const std::string marker = "/qd72mqtt-kolejka/znaczniki";
    if (sciezka.size() >= marker.size() && sciezka.compare(sciezka.size() - marker.size(), marker.size(), marker) == 0) {
        char tresc[128] = {};
        const ssize_t n = ::pread(fd, tresc, sizeof tresc - 1, 0);
        const char* r = n > 0 ? std::strstr(tresc, "zarezerwowane ") : nullptr;
        zapisz({true, r ? std::strtoull(r + 14, nullptr, 10) : 0});
    }
    return prawdziwy(fd);
}

extern "C" int mosquitto_publish_v5(struct mosquitto* mosq, int* mid, const char* topic, int payloadlen,
                                    const void* payload, int qos, bool retain, const mosquitto_property* properties) {
    using Publish = int (*)(struct mosquitto*, int*, const char*, int, const void*, int, bool, const mosquitto_property*);
    static const auto prawdziwy = reinterpret_cast<Publish>(::dlsym(RTLD_NEXT, "mosquitto_publish_v5"));
    const std::string t = topic ? topic : "";
    const std::string p = payload ? std::string(static_cast<const char*>(payload), static_cast<std::size_t>(payloadlen)) : "";
    if (t.size() > 7 && t.compare(t.size() - 7, 7, "/record") == 0 && p.rfind("{\"seq\": ", 0) == 0)
        zapisz({false, std::strtoull(p.c_str() + 8, nullptr, 10)});
    return prawdziwy(mosq, mid, topic, payloadlen, payload, qos, retain, properties);
}

// 1,200 records: seq 1 goes out under the first block's reservation, seq 1,001 under the
// second's. Every seq that goes out is covered by a reservation synced before it.
TEST(KolejnoscRezerwacji, AReservedBlockIsOnDiskBeforeItsFirstSeqGoesOut) {
    if (qd72test::programMosquitto().isEmpty()) GTEST_SKIP() << "the mosquitto broker is not installed";
    QTemporaryDir folderBrokera, folderPracy;
    qd72test::TBroker broker(folderBrokera.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    std::vector<Wywolanie> wywolania;
    {
        std::lock_guard<std::mutex> g(mDziennika);
        dziennik = &wywolania;
    }
    {
        qd72::OpcjeMqtt o;
        std::string blad;
        std::vector<std::string> slowa{"--mqtt", broker.url()};
        ASSERT_TRUE(qd72::czytajArgumentyMqtt(slowa, o, blad)) << blad;
        qd72::TPublikatorMqtt pub(o, folderPracy.path().toStdString(), nullptr);
        ASSERT_TRUE(pub.uruchom(blad)) << blad;
        for (int i = 1; i <= 1200; ++i) qd72test::publikujRekord(pub, i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pub.stan().potwierdzonySeq == 1200; }, 60000));
    }
    {
        std::lock_guard<std::mutex> g(mDziennika);
        dziennik = nullptr;
    }
    unsigned long long naDysku = 0, wyslane = 0;
    std::string pierwszyBlad;
    for (const Wywolanie& w : wywolania) {
        if (w.synchronizacja) {
            naDysku = std::max(naDysku, w.liczba);
            continue;
        }
        wyslane = std::max(wyslane, w.liczba);
        if (w.liczba > naDysku && pierwszyBlad.empty())
            pierwszyBlad = "seq " + std::to_string(w.liczba) + " went out with seqs through " + std::to_string(naDysku) +
                           " reserved on disk";
    }
    EXPECT_EQ(wyslane, 1200u);
    EXPECT_GE(naDysku, 1200u);
    EXPECT_EQ(pierwszyBlad, "");
}
