// The publisher against a real Mosquitto broker on loopback, with a real subscriber.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mqtt/publikator.h"
#include "tests/mqtt_broker.h"
#include "tests/mqtt_linie.h"

namespace {

using qd72::TPublikatorMqtt;
using qd72test::TBroker;
using qd72test::TSubskrybent;
using qd72test::TWiadomosc;

// Events of one publisher, kept for the test.
struct TZdarzenia {
    std::mutex m;
    std::vector<std::string> linie;

    TPublikatorMqtt::Zdarzenie odbiorca() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> g(m);
            linie.push_back(l);
        };
    }
    std::vector<std::string> wszystkie() {
        std::lock_guard<std::mutex> g(m);
        return linie;
    }
    int ile(const std::string& fragment) {
        const auto w = wszystkie();
        return static_cast<int>(std::count_if(w.begin(), w.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    ::testing::AssertionResult czekaj(const std::string& fragment, int ms = 15000) {
        if (QTest::qWaitFor([&] { return ile(fragment) > 0; }, ms)) return ::testing::AssertionSuccess();
        auto r = ::testing::AssertionFailure() << "no event with \"" << fragment << "\"; the events:";
        for (const std::string& l : wszystkie()) r << "\n  " << l;
        return r;
    }
};

long long seqZJson(const std::string& j) { return j.rfind("{\"seq\": ", 0) == 0 ? std::atoll(j.c_str() + 8) : 0; }

// The record messages' seqs in order of arrival, without repeats (QoS 1 may repeat).
std::vector<long long> pierwszeSeq(const std::vector<TWiadomosc>& w, const std::string& temat) {
    std::vector<long long> s;
    std::set<long long> byly;
    for (const TWiadomosc& m : w)
        if (m.temat == temat && byly.insert(seqZJson(m.tresc)).second) s.push_back(seqZJson(m.tresc));
    return s;
}

std::vector<long long> odDo(long long a, long long b) {
    std::vector<long long> v;
    for (long long i = a; i <= b; ++i) v.push_back(i);
    return v;
}

const std::string tematRekordow = "qd72/QD72L4N7608/record";

class RecorderPublisher : public ::testing::Test {
protected:
    void SetUp() override {
        if (qd72test::programMosquitto().isEmpty())
            GTEST_SKIP() << "the mosquitto broker is not installed (Debian: apt-get install mosquitto); "
                            "broker tests skipped";
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
        ASSERT_TRUE(dir.isValid() && brokerDir.isValid());
    }

    std::unique_ptr<TPublikatorMqtt> publikator(const std::vector<std::string>& argumenty, const std::string& folder,
                                                TZdarzenia& z, TPublikatorMqtt::Limity l = {}) {
        qd72::OpcjeMqtt o;
        std::string blad;
        std::vector<std::string> slowa = argumenty;
        EXPECT_TRUE(qd72::czytajArgumentyMqtt(slowa, o, blad)) << blad;
        auto p = std::make_unique<TPublikatorMqtt>(o, folder, z.odbiorca(), l);
        EXPECT_TRUE(p->uruchom(blad)) << blad;
        return p;
    }

    void publikuj(TPublikatorMqtt& p, int od, int doI) {
        for (int i = od; i <= doI; ++i)
            ASSERT_EQ(p.publikuj(qd72test::liniaRekordu(i), "4.0", "22.2", "000077"),
                      TPublikatorMqtt::Przyjecie::wKolejce) << i;
    }

    std::string folder() const { return dir.path().toStdString(); }

    QTemporaryDir dir;        // the working folder
    QTemporaryDir brokerDir;  // the broker's files
};

TEST_F(RecorderPublisher, EveryRecordArrivesAsJsonWithRetainedStatusAndOnlineState) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "site1/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url(), "--mqtt-topic", "site1"}, folder(), z);
    ASSERT_TRUE(z.czekaj("MQTT: połączono z mqtt://127.0.0.1:"));

    for (int i = 1; i <= 30; ++i) {
        ASSERT_EQ(pub->publikuj(qd72test::liniaRekordu(i), "4.0", "22.2", "000077"), TPublikatorMqtt::Przyjecie::wKolejce);
        ASSERT_EQ(pub->publikuj(qd72test::liniaRekordu(i, "QD72L4N7609"), "4.0", "22.2", "000077"),
                  TPublikatorMqtt::Przyjecie::wKolejce);
    }
    EXPECT_EQ(pub->publikuj("not a record line", "4.0", "22.2", "0"), TPublikatorMqtt::Przyjecie::nieRekord);
    EXPECT_EQ(pub->publikuj("QD72L4N7608 2026-12-15 09:30:00 L1 " + std::string(10000, '1'), "4.0", "22.2", "0"),
              TPublikatorMqtt::Przyjecie::nieRekord);

    auto rekordy = [&](const std::string& system) {
        std::vector<std::string> r;
        for (const TWiadomosc& m : sub.wiadomosci())
            if (m.temat == "site1/" + system + "/record") r.push_back(m.tresc);
        return r;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy("QD72L4N7608").size() >= 30 && rekordy("QD72L4N7609").size() >= 30; },
                                15000));
    const auto a = rekordy("QD72L4N7608"), b = rekordy("QD72L4N7609");
    ASSERT_EQ(a.size(), 30u) << "nothing twice on a steady connection";
    ASSERT_EQ(b.size(), 30u);
    for (int i = 1; i <= 30; ++i) {
        // The two systems' records alternate, and seq counts them all.
        EXPECT_EQ(a[static_cast<std::size_t>(i - 1)], qd72test::jsonRekordu(2 * i - 1, i));
        EXPECT_EQ(b[static_cast<std::size_t>(i - 1)], qd72test::jsonRekordu(2 * i, i, "QD72L4N7609"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 60; }, 10000));

    // A subscriber that comes later gets each system's last state (retained, or sent on
    // when it comes after the subscription) and the recorder's state.
    std::map<std::string, std::string> stan;
    std::string tematStanu;
    TSubskrybent pozny(broker.port(), "site1/#");
    const std::string oczekiwany1 = qd72test::jsonRekordu(59, 30), oczekiwany2 = qd72test::jsonRekordu(60, 30, "QD72L4N7609");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const TWiadomosc& m : pozny.wiadomosci()) {
            if (m.temat.size() < 7 || m.temat.compare(m.temat.size() - 7, 7, "/record") != 0) stan[m.temat] = m.tresc;
            if (m.temat.rfind("site1/recorder/", 0) == 0) tematStanu = m.temat;
        }
        return stan["site1/QD72L4N7608/status"] == oczekiwany1 && stan["site1/QD72L4N7609/status"] == oczekiwany2 &&
               !tematStanu.empty();
    }, 15000)) << stan["site1/QD72L4N7608/status"] << "\n" << stan["site1/QD72L4N7609/status"];
    ASSERT_FALSE(tematStanu.empty());
    EXPECT_EQ(stan[tematStanu], "online");
    std::map<std::string, std::string> zachowane;
    TSubskrybent jeszczePozniejszy(broker.port(), "site1/+/status");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const TWiadomosc& m : jeszczePozniejszy.wiadomosci())
            if (m.zachowana) zachowane[m.temat] = m.tresc;
        return zachowane.size() >= 2;
    }, 10000));
    EXPECT_EQ(zachowane["site1/QD72L4N7608/status"], oczekiwany1);
    EXPECT_EQ(zachowane["site1/QD72L4N7609/status"], oczekiwany2);

    // A clean end says "offline" on the same topic.
    pub.reset();
    TSubskrybent koniec(broker.port(), tematStanu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return koniec.ile() > 0; }, 10000));
    EXPECT_EQ(koniec.wiadomosci().back().tresc, "offline");
}

TEST_F(RecorderPublisher, BrokerStoppedAndRestartedMidStreamLosesNothing) {
    // The broker keeps the subscriber's session over its restart, so every record it has
    // acknowledged reaches the subscriber.
    TBroker broker(brokerDir.path().toStdString(), {}, true);
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record", 1, "qd72-test-sub", true);
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z);
    ASSERT_TRUE(z.czekaj("połączono"));

    publikuj(*pub, 1, 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq >= 300; }, 15000));
    broker.zatrzymaj();
    ASSERT_TRUE(z.czekaj("MQTT: rozłączono z " + broker.url().substr(0) + ": "));
    publikuj(*pub, 1001, 2000);
    ASSERT_TRUE(z.czekaj("nie można połączyć"));
    QTest::qWait(2000);  // the broker stays down a few seconds
    EXPECT_FALSE(pub->stan().polaczony);
    EXPECT_EQ(pub->stan().ostatniSeq, 2000u);

    ASSERT_TRUE(broker.uruchom());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 2000; }, 60000))
        << pierwszeSeq(sub.wiadomosci(), tematRekordow).size();
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 2000)) << "every seq, first seen in order";
    for (const TWiadomosc& m : sub.wiadomosci()) {
        const long long s = seqZJson(m.tresc);
        ASSERT_EQ(m.tresc, qd72test::jsonRekordu(s, static_cast<int>(s)));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 2000; }, 10000));
    EXPECT_GE(z.ile("połączono z"), 2);
}

TEST_F(RecorderPublisher, RestartedPublisherKeepsSeqAndSendsWhatWasQueued) {
    TBroker broker(brokerDir.path().toStdString());  // not started yet
    {
        TZdarzenia z;
        auto a = publikator({"--mqtt", broker.url()}, folder(), z);
        publikuj(*a, 1, 300);
        ASSERT_TRUE(z.czekaj("MQTT: " + broker.url() + ": nie można połączyć: "));
        EXPECT_EQ(a->stan().ostatniSeq, 300u);

        // One folder, one queue: a second publisher on it is refused.
        qd72::OpcjeMqtt o;
        o.wlaczone = true;
        o.host = "127.0.0.1";
        o.port = broker.port();
        TPublikatorMqtt drugi(o, folder(), nullptr);
        std::string blad;
        EXPECT_FALSE(drugi.uruchom(blad));
        EXPECT_NE(blad.find("jest używana przez inny proces"), std::string::npos) << blad;
    }
    // A crash in the middle of an append leaves a line cut short at the queue's end.
    {
        QDir kolejka(dir.filePath(QStringLiteral("qd72mqtt-kolejka")));
        QStringList segmenty = kolejka.entryList({QStringLiteral("*.kol")}, QDir::Files);
        std::sort(segmenty.begin(), segmenty.end(),
                  [](const QString& x, const QString& y) { return x.chopped(4).toULongLong() < y.chopped(4).toULongLong(); });
        ASSERT_FALSE(segmenty.isEmpty());
        std::ofstream(kolejka.filePath(segmenty.back()).toStdString(), std::ios::app | std::ios::binary)
            << "301\tQD72L4N7608\t{\"seq\": 301, \"system\": \"QD7";
    }

    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto b = publikator({"--mqtt", broker.url()}, folder(), z);
    EXPECT_EQ(b->stan().ostatniSeq, 300u);
    publikuj(*b, 301, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 600; }, 30000));
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 600));
    for (const TWiadomosc& m : sub.wiadomosci()) {
        const long long s = seqZJson(m.tresc);
        ASSERT_EQ(m.tresc, qd72test::jsonRekordu(s, static_cast<int>(s)));
    }
    EXPECT_EQ(z.ile("MQTT: w kolejce czekają rekordy seq 1-300 z poprzedniego uruchomienia"), 1);
}

TEST_F(RecorderPublisher, KilledProcessLeavesItsWillAndLosesNoRecord) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    auto stany = [&] {
        std::vector<TWiadomosc> s;
        for (const TWiadomosc& m : sub.wiadomosci())
            if (m.temat.rfind("qd72/recorder/", 0) == 0) s.push_back(m);
        return s;
    };

    QProcess proces;
    proces.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proces.start(QStringLiteral(QD72_BIN_DIR "/mqtt_proces"),
                 {dir.path(), QString::fromStdString(broker.url()), QStringLiteral("5000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return proces.canReadLine(); }, 30000));
    ASSERT_EQ(proces.readLine(), "gotowe\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stany().empty(); }, 10000));
    EXPECT_EQ(stany().back().tresc, "online");
    const std::string tematStanu = stany().back().temat;
    proces.kill();  // no goodbye
    ASSERT_TRUE(proces.waitForFinished(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stany().back().tresc == "offline"; }, 15000))
        << "the broker sends the will when the connection dies";
    EXPECT_EQ(stany().back().temat, tematStanu);

    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z);
    publikuj(*pub, 5001, 5001);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 5001; }, 30000));
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 5001));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stany().back().tresc == "online"; }, 10000));
    EXPECT_EQ(stany().back().temat, tematStanu) << "the same client after a restart";
}

TEST_F(RecorderPublisher, QueueBoundRefusesRecordsAndSaysSoOnce) {
    TBroker broker(brokerDir.path().toStdString());  // down while the queue fills
    TZdarzenia z;
    TPublikatorMqtt::Limity l;
    l.maxBajtow = 64 * 1024;
    l.segment = 8 * 1024;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z, l);

    const QString kolejka = dir.filePath(QStringLiteral("qd72mqtt-kolejka"));
    auto naDysku = [&] {
        qint64 s = 0;
        for (const QFileInfo& f : QDir(kolejka).entryInfoList({QStringLiteral("*.kol")}, QDir::Files)) s += f.size();
        return s;
    };
    int przyjete = 0;
    qint64 ostatniRekord = 0;
    for (;;) {
        const qint64 przed = naDysku();
        const auto p = pub->publikuj(qd72test::liniaRekordu(przyjete + 1), "4.0", "22.2", "000077");
        if (p != TPublikatorMqtt::Przyjecie::wKolejce) {
            ASSERT_EQ(p, TPublikatorMqtt::Przyjecie::pelna);
            break;
        }
        ++przyjete;
        ostatniRekord = naDysku() - przed;
        ASSERT_LT(przyjete, 10000);
    }
    EXPECT_LE(naDysku(), 65536) << "the bound holds";
    EXPECT_GT(naDysku() + ostatniRekord, 65536) << "and the refused record would have crossed it";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pub->publikuj(qd72test::liniaRekordu(przyjete + 1), "4.0", "22.2", "000077"),
                  TPublikatorMqtt::Przyjecie::pelna);
    const std::string pelna = "MQTT: rekordy od seq " + std::to_string(przyjete + 1) +
                              " nie trafiają do kolejki: kolejka na dysku pełna (65536 B";
    ASSERT_TRUE(z.czekaj(pelna));
    EXPECT_EQ(z.ile("nie trafiają do kolejki"), 1) << "once, not per record";

    // The broker comes: the queue drains and takes records again; the refused seqs stay unused.
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record");
    ASSERT_TRUE(sub.czekajNaZapis());
    ASSERT_TRUE(QTest::qWaitFor([&] { return naDysku() < 65536 / 2; }, 30000));
    const int nastepny = przyjete + 12;
    EXPECT_EQ(pub->publikuj(qd72test::liniaRekordu(nastepny), "4.0", "22.2", "000077"),
              TPublikatorMqtt::Przyjecie::wKolejce);
    ASSERT_TRUE(z.czekaj("MQTT: kolejka znów przyjmuje rekordy; nie opublikowano 11 (seq " +
                         std::to_string(przyjete + 1) + "-" + std::to_string(przyjete + 11) + ")"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= static_cast<std::size_t>(przyjete + 1); }, 30000));
    std::vector<long long> oczekiwane = odDo(1, przyjete);
    oczekiwane.push_back(nastepny);
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), oczekiwane);
}

TEST_F(RecorderPublisher, PasswordFromTheAuthFileAndNeverInAMessage) {
    QProcess haslo;
    const QString plikHasel = brokerDir.filePath(QStringLiteral("passwd"));
    haslo.start(QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-c"), QStringLiteral("-b"), plikHasel, QStringLiteral("jan"), QStringLiteral("tajne123")});
    if (!haslo.waitForFinished(10000) || haslo.exitCode() != 0) GTEST_SKIP() << "mosquitto_passwd is not available";
    TBroker broker(brokerDir.path().toStdString(),
                   {"allow_anonymous false", "password_file " + plikHasel.toStdString()});
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record", 1, {}, false, "jan", "tajne123");
    ASSERT_TRUE(sub.czekajNaZapis());

    const std::string dobre = folder() + "/auth", zle = folder() + "/auth-zle";
    std::ofstream(dobre) << "jan\ntajne123\n";
    std::ofstream(zle) << "jan\nzle-haslo\n";
    ::chmod(dobre.c_str(), 0600);
    ::chmod(zle.c_str(), 0644);

    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url(), "--mqtt-auth", dobre}, folder(), z);
    publikuj(*pub, 1, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 5; }, 15000));

    QTemporaryDir drugi;
    TZdarzenia zz;
    auto odrzucony = publikator({"--mqtt", broker.url(), "--mqtt-auth", zle}, drugi.path().toStdString(), zz);
    ASSERT_TRUE(zz.czekaj("broker odmówił połączenia: "));
    // Two more attempts, refused the same way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.wDzienniku("disconnected, not authorised.") >= 3; }, 5000));
    EXPECT_EQ(zz.ile("MQTT: " + broker.url() + ": "), 1) << "a refusal that repeats is said once";
    EXPECT_EQ(zz.ile("chmod 600"), 1) << "a password file others may read is pointed out";
    EXPECT_EQ(z.ile("chmod 600"), 0);
    for (const auto& zdarzenia : {z.wszystkie(), zz.wszystkie()})
        for (const std::string& l : zdarzenia) {
            EXPECT_EQ(l.find("tajne123"), std::string::npos) << l;
            EXPECT_EQ(l.find("zle-haslo"), std::string::npos) << l;
        }
}

TEST_F(RecorderPublisher, TlsChecksTheBrokersCertificate) {
    const QString d = brokerDir.path();
    auto openssl = [&](const QStringList& a) {
        QProcess p;
        p.setWorkingDirectory(d);
        p.start(QStringLiteral("openssl"), a);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    {
        std::ofstream(d.toStdString() + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
    }
    if (!openssl(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=qd72 test CA"}) ||
        !openssl(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "inny.key", "-out", "inny.pem", "-days", "2", "-subj", "/CN=another CA"}) ||
        !openssl(QStringList{"req"} + ec + QStringList{"-keyout", "broker.key", "-out", "broker.csr", "-subj", "/CN=127.0.0.1"}) ||
        !openssl({"x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                  "broker.pem", "-days", "2", "-extfile", "san.ext"}))
        GTEST_SKIP() << "openssl could not make test certificates";

    const int portTls = qd72test::wolnyPort();
    TBroker broker(d.toStdString(), {"listener " + std::to_string(portTls) + " 127.0.0.1",
                                     "certfile " + d.toStdString() + "/broker.pem",
                                     "keyfile " + d.toStdString() + "/broker.key"});
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record");  // on the plain listener
    ASSERT_TRUE(sub.czekajNaZapis());
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(portTls);

    TZdarzenia z;
    auto pub = publikator({"--mqtt", url, "--mqtt-ca", d.toStdString() + "/ca.pem"}, folder(), z);
    publikuj(*pub, 1, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 5; }, 15000));
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 5));

    QTemporaryDir drugi;
    TZdarzenia zz;
    auto obcy = publikator({"--mqtt", url, "--mqtt-ca", d.toStdString() + "/inny.pem"}, drugi.path().toStdString(), zz);
    ASSERT_EQ(obcy->publikuj(qd72test::liniaRekordu(1, "QD72OBCY"), "4.0", "22.2", "0"),
              TPublikatorMqtt::Przyjecie::wKolejce);
    ASSERT_TRUE(zz.czekaj("MQTT: " + url + ": nie można połączyć: "));
    EXPECT_EQ(zz.ile("certificate verify failed"), 1) << zz.wszystkie().front();
    // Its next attempt fails the same way: the publisher that trusts the broker made one
    // connection to the TLS port, the other one two by now.
    const std::string naPorcie = " on port " + std::to_string(portTls) + ".";
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.wDzienniku(naPorcie) >= 3; }, 5000));
    EXPECT_EQ(zz.ile("połączono"), 0) << zz.wszystkie().front();
    for (const TWiadomosc& m : sub.wiadomosci()) EXPECT_EQ(m.temat.find("QD72OBCY"), std::string::npos);
}

// Connections to a loopback port still waiting for the other side's answer (SYN_SENT).
int bezOdpowiedzi(int port) {
    std::ifstream f("/proc/net/tcp");
    int n = 0;
    std::string l;
    std::getline(f, l);  // the header
    while (std::getline(f, l)) {
        std::istringstream w(l);
        std::string nr, lokalny, zdalny, stan;
        w >> nr >> lokalny >> zdalny >> stan;
        const auto dwukropek = zdalny.find(':');
        if (stan == "02" && dwukropek != std::string::npos && std::stoi(zdalny.substr(dwukropek + 1), nullptr, 16) == port)
            ++n;
    }
    return n;
}

// No broker needed: a listening socket that never accepts, its queue filled, so that a
// connect to it hangs as one to a host that does not answer.
TEST(RecorderPublisherLink, ABrokerThatDoesNotAnswerHoldsUpNeitherTheEndNorTheRecords) {
    const int gluchy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    ASSERT_EQ(::bind(gluchy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(gluchy, 0), 0);
    ASSERT_EQ(::getsockname(gluchy, reinterpret_cast<sockaddr*>(&a), &d), 0);
    std::vector<int> kolejka;
    for (int i = 0; i < 8; ++i) {
        kolejka.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        (void)::connect(kolejka.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const int proba = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(proba, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{proba, POLLOUT, 0};
    const bool wisi = ::poll(&p, 1, 300) == 0;
    ::close(proba);
    if (!wisi) {
        for (const int s : kolejka) ::close(s);
        ::close(gluchy);
        GTEST_SKIP() << "this system completes connects beyond a full listen queue";
    }

    const int wKolejce = bezOdpowiedzi(ntohs(a.sin_port));
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    QTemporaryDir dir;
    qd72::OpcjeMqtt o;
    o.wlaczone = true;
    o.host = "127.0.0.1";
    o.port = ntohs(a.sin_port);
    TZdarzenia z;
    auto pub = std::make_unique<TPublikatorMqtt>(o, dir.path().toStdString(), z.odbiorca());
    std::string blad;
    ASSERT_TRUE(pub->uruchom(blad)) << blad;
    QElapsedTimer zegar;
    zegar.start();
    EXPECT_EQ(pub->publikuj(qd72test::liniaRekordu(1), "4.0", "22.2", "000077"), TPublikatorMqtt::Przyjecie::wKolejce);
    EXPECT_LT(zegar.elapsed(), 1000) << "the caller waited for the network";
    // The publisher is in its first connect now: one more connection waits for an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bezOdpowiedzi(ntohs(a.sin_port)) > wKolejce; }, 5000));
    zegar.restart();
    pub.reset();
    EXPECT_LT(zegar.elapsed(), 3000) << "the end waited for the connect";

    // The record stays queued for the next run.
    TZdarzenia z2;
    TPublikatorMqtt nastepny(o, dir.path().toStdString(), z2.odbiorca());
    ASSERT_TRUE(nastepny.uruchom(blad)) << blad;
    EXPECT_EQ(nastepny.stan().ostatniSeq, 1u);
    EXPECT_TRUE(z2.czekaj("MQTT: w kolejce czekają rekordy seq 1-1 z poprzedniego uruchomienia"));
    for (const int s : kolejka) ::close(s);
    ::close(gluchy);
}

}  // namespace
