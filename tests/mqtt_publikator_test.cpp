// The publisher against a real Mosquitto broker on loopback, with a real subscriber.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/publikator.h"
#include "mqtt_broker.h"
#include "mqtt_linie.h"
#include "mqtt_skryptowy_broker.h"
#include "recording/rejestrator.h"

namespace {

using qd72::TPublikatorMqtt;
using qd72test::TBroker;
using qd72test::TSubskrybent;
using qd72test::TWiadomosc;
using Zegar = std::chrono::steady_clock;

// Events of one publisher, kept for the test with the moment each came.
struct TZdarzenia {
    // Guards linie and czasy together. The lambda from odbiorca() appends while the test reads, so
    // every access to the two vectors takes this lock.
    std::mutex m;
    std::vector<std::string> linie;
    // Runs parallel to linie: czasy[i] is the moment linie[i] came. Both are pushed under one
    // lock, so the indexes stay matched.
    std::vector<Zegar::time_point> czasy;

    // The returned lambda keeps a pointer to this object, so the object has to outlive the
    // publisher that calls it. The tests declare their TZdarzenia before the publisher, which
    // makes the publisher go first at the end of the scope.
    TPublikatorMqtt::Zdarzenie odbiorca() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> g(m);
            linie.push_back(l);
            czasy.push_back(Zegar::now());
        };
    }
    // Hands out a copy, so that callers such as ile() and czekaj() can search and print the lines
    // without holding the lock and without holding up a publisher that reports an event meanwhile.
    std::vector<std::string> wszystkie() {
        std::lock_guard<std::mutex> g(m);
        return linie;
    }
    // Counts lines that contain the fragment, not occurrences: a line that has it twice counts
    // once. Tests that expect exactly 1 use this to show that an event is said once.
    int ile(const std::string& fragment) {
        const auto w = wszystkie();
        return static_cast<int>(std::count_if(w.begin(), w.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    // When the lines with the fragment came.
    std::vector<Zegar::time_point> kiedy(const std::string& fragment) {
        // Takes the lock itself instead of going through wszystkie(), because the text and its
        // moment must come from the same state of both vectors.
        std::lock_guard<std::mutex> g(m);
        std::vector<Zegar::time_point> k;
        for (std::size_t i = 0; i < linie.size(); ++i)
            if (linie[i].find(fragment) != std::string::npos) k.push_back(czasy[i]);
        return k;
    }
    ::testing::AssertionResult czekaj(const std::string& fragment, int ms = 15000, int razy = 1) {
        // Polls ile() while Qt's event loop runs and returns as soon as the count is reached. razy
        // counts from the creation of this object, not from this call: to wait for a second
        // connection reported to the same object, pass 2, as an earlier line would satisfy 1 at
        // once.
        if (QTest::qWaitFor([&] { return ile(fragment) >= razy; }, ms)) return ::testing::AssertionSuccess();
        // On a timeout the result carries all events so far, so a failed ASSERT_TRUE shows what
        // the publisher said instead of the expected line.
        auto r = ::testing::AssertionFailure() << "no event with \"" << fragment << "\"; the events:";
        for (const std::string& l : wszystkie()) r << "\n  " << l;
        return r;
    }
};

// The prefix {"seq": with its trailing space is 8 characters long, so parsing starts at the first
// digit and stops at the comma: {"seq": 12, "system"... gives 12. Any other payload, such as a gap
// or "online", gives 0, which serves as "no seq".
long long seqZJson(const std::string& j) { return j.rfind("{\"seq\": ", 0) == 0 ? std::atoll(j.c_str() + 8) : 0; }

// The record messages' seqs in order of arrival, without repeats (QoS 1 may repeat).
std::vector<long long> pierwszeSeq(const std::vector<TWiadomosc>& w, const std::string& temat) {
    std::vector<long long> s;
    // insert() reports false in .second for a seq seen before, so a repeated delivery is dropped
    // and the first arrival keeps its place. For messages 1, 2, 2, 3, 1 the result is 1, 2, 3. The
    // topic is compared whole, so a subscription with wildcards can be passed in unfiltered.
    std::set<long long> byly;
    for (const TWiadomosc& m : w)
        if (m.temat == temat && byly.insert(seqZJson(m.tresc)).second) s.push_back(seqZJson(m.tresc));
    return s;
}

// At least n records of QD72L4N7608 have arrived, repeats not counted.
bool dotarlo(TSubskrybent& sub, long long n);

// Both ends are included: odDo(1, 3) is 1, 2, 3, and odDo(1, 0) is empty.
std::vector<long long> odDo(long long a, long long b) {
    std::vector<long long> v;
    for (long long i = a; i <= b; ++i) v.push_back(i);
    return v;
}

// Announcements of gaps on the recorders' status topics, as they came.
std::vector<std::string> luki(const std::vector<TWiadomosc>& w) {
    // Both tests look at the start of the text: the topic has to lie under qd72/recorder/ and the
    // payload has to open with a gap object. That leaves out "online", "offline" and the operator
    // messages. It fits just the default topic prefix, so a test that uses --mqtt-topic cannot
    // rely on it.
    std::vector<std::string> l;
    for (const TWiadomosc& m : w)
        if (m.temat.rfind("qd72/recorder/", 0) == 0 && m.tresc.rfind("{\"gap\": ", 0) == 0) l.push_back(m.tresc);
    return l;
}

// A system's retained state: its last record and whether it is overdue.
std::string stanSystemu(const std::string& jsonRekordu, bool zalegly) {
    // Cuts the closing brace off the record's JSON and appends the overdue field and a new brace:
    // {"seq": 5} becomes {"seq": 5, "overdue": true}. The argument therefore has to end in its
    // closing brace, with nothing after it.
    return jsonRekordu.substr(0, jsonRekordu.size() - 1) + ", \"overdue\": " + (zalegly ? "true" : "false") + "}";
}

const std::string tematRekordow = "qd72/QD72L4N7608/record";

// Counts distinct seqs, so a repeat under QoS 1 cannot make it true too early. It does not say
// which seqs came; the tests compare the list with odDo() afterwards.
bool dotarlo(TSubskrybent& sub, long long n) {
    return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= static_cast<std::size_t>(n);
}

// A file size limit on this process (a full disk) until it goes out of scope.
class TLimitRozmiaru {
public:
    // Keeps the old limits and lowers the soft one alone. The hard limit stays as it was, which is
    // what lets zdejmij() raise the soft limit again without privileges. The limit applies to each
    // file this process writes, the test's own files included, not to their sum.
    explicit TLimitRozmiaru(rlim_t bajty) {
        ::getrlimit(RLIMIT_FSIZE, &stary_);
        rlimit r = stary_;
        r.rlim_cur = bajty;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~TLimitRozmiaru() { zdejmij(); }
    // A copy would restore the limit when it went out of scope, while the first object still
    // counts on it being in force.
    TLimitRozmiaru(const TLimitRozmiaru&) = delete;
    TLimitRozmiaru& operator=(const TLimitRozmiaru&) = delete;
    // May be called more than once: after an early call from a test, aktywny_ is false and the
    // destructor's call changes nothing.
    void zdejmij() {
        if (aktywny_) ::setrlimit(RLIMIT_FSIZE, &stary_);
        aktywny_ = false;
    }

private:
    rlimit stary_{};
    bool aktywny_ = true;
};

// Gives each broker test two fresh folders and a fixed time zone, and helpers to start a publisher
// and feed it. The folders belong to the fixture, so they outlive the brokers and publishers that
// a test body creates as locals and are removed after those have stopped.
class RecorderPublisher : public ::testing::Test {
protected:
    void SetUp() override {
        if (qd72test::programMosquitto().isEmpty())
            GTEST_SKIP() << "the mosquitto broker is not installed (Debian: apt-get install mosquitto); "
                            "broker tests skipped";
        // The expected JSON carries local times with the offset +01:00, which is what this zone
        // gives for a date in December. tzset() makes the C library take up the new value; the
        // setting holds for the whole process from here on.
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
        ASSERT_TRUE(dir.isValid() && brokerDir.isValid());
    }

    // Goes through the same argument parser as a command line, so the tests cover the option names
    // as well. Limits left out stay at their defaults. The folder holds the queue and thus decides
    // whether a publisher starts afresh or carries on from an earlier one.
    std::unique_ptr<TPublikatorMqtt> publikator(const std::vector<std::string>& argumenty, const std::string& folder,
                                                TZdarzenia& z, TPublikatorMqtt::Limity l = {}) {
        qd72::OpcjeMqtt o;
        std::string blad;
        std::vector<std::string> slowa = argumenty;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
        // start the test goes on with a publisher that is not running and fails at its next wait.
        EXPECT_TRUE(qd72::czytajArgumentyMqtt(slowa, o, blad)) << blad;
        auto p = std::make_unique<TPublikatorMqtt>(o, folder, z.odbiorca(), l);
        EXPECT_TRUE(p->uruchom(blad)) << blad;
        return p;
    }

    // Publishes od to doI, both included. An ASSERT in a helper leaves the helper alone, not the
    // test that called it. Where a test starts at 1 on an empty folder and has no gaps, record i
    // also gets seq i, and the checks with jsonRekordu(s, s) build on that.
    void publikuj(TPublikatorMqtt& p, int od, int doI) {
        for (int i = od; i <= doI; ++i)
            ASSERT_EQ(qd72test::publikujRekord(p, i), TPublikatorMqtt::Przyjecie::wKolejce) << i;
    }

    std::string folder() const { return dir.path().toStdString(); }

    QTemporaryDir dir;        // the working folder
    QTemporaryDir brokerDir;  // the broker's files
};

// Follows records of two systems from publikuj() to a live subscriber, then checks what later
// subscribers find: the retained states, first mixed with live messages and then by their retained
// flag, and last the state that the publisher leaves when it ends.
TEST_F(RecorderPublisher, EveryRecordArrivesAsJsonWithRetainedStatusAndOnlineState) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "site1/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url(), "--mqtt-topic", "site1"}, folder(), z);
    ASSERT_TRUE(z.czekaj("MQTT: połączono z mqtt://127.0.0.1:"));

    for (int i = 1; i <= 30; ++i) {
        ASSERT_EQ(qd72test::publikujRekord(*pub, i), TPublikatorMqtt::Przyjecie::wKolejce);
        ASSERT_EQ(qd72test::publikujRekord(*pub, i, "QD72L4N7609"), TPublikatorMqtt::Przyjecie::wKolejce);
    }
    // Two lines that have to be turned away at the call: one without the form of a record, one
    // whose value is 10,000 digits long. They are not to use up a seq: the test expects the
    // acknowledged seq to be 60, which is 2 systems times 30 records.
    TPublikatorMqtt::Rekord zly;
    zly.linia = "not a record line";
    EXPECT_EQ(pub->publikuj(zly), TPublikatorMqtt::Przyjecie::nieRekord);
    const std::string dluga = "QD72L4N7608 2026-12-15 09:30:00 L1 " + std::string(10000, '1');
    zly.linia = dluga;
    EXPECT_EQ(pub->publikuj(zly), TPublikatorMqtt::Przyjecie::nieRekord);

    auto rekordy = [&](const std::string& system) {
        std::vector<std::string> r;
        for (const TWiadomosc& m : sub.wiadomosci())
            if (m.temat == "site1/" + system + "/record") r.push_back(m.tresc);
        return r;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy("QD72L4N7608").size() >= 30 && rekordy("QD72L4N7609").size() >= 30; },
                                15000));
    const auto a = rekordy("QD72L4N7608"), b = rekordy("QD72L4N7609");
    // These sizes are asserted before the loop below indexes a and b up to element 29. The count
    // is of messages and not of distinct seqs, so a repeat would show here.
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
    // The last of the 30 rounds gave the first system seq 2 * 30 - 1 = 59 and the second seq 60,
    // so these are the states a late subscriber has to end up with.
    const std::string oczekiwany1 = stanSystemu(qd72test::jsonRekordu(59, 30), false),
                      oczekiwany2 = stanSystemu(qd72test::jsonRekordu(60, 30, "QD72L4N7609"), false);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const TWiadomosc& m : pozny.wiadomosci()) {
            // Keeps the newest payload of each topic that does not end in "/record" (7
            // characters). The size test comes first because size() - 7 would wrap around on a
            // shorter topic. Each poll goes through the messages from the start again, so the last
            // one of a topic wins.
            if (m.temat.size() < 7 || m.temat.compare(m.temat.size() - 7, 7, "/record") != 0) stan[m.temat] = m.tresc;
            if (m.temat.rfind("site1/recorder/", 0) == 0) tematStanu = m.temat;
        }
        return stan["site1/QD72L4N7608/status"] == oczekiwany1 && stan["site1/QD72L4N7609/status"] == oczekiwany2 &&
               !tematStanu.empty();
    }, 15000)) << stan["site1/QD72L4N7608/status"] << "\n" << stan["site1/QD72L4N7609/status"];
    ASSERT_FALSE(tematStanu.empty());
    EXPECT_EQ(tematStanu, "site1/recorder/" + pub->klient() + "/status");
    EXPECT_EQ(stan[tematStanu], "online");
    // Here only messages with the retained flag count, which shows that the broker stored the
    // states and did not just pass them on live. The "+" stands for a single topic level, so
    // site1/recorder/<client>/status does not match and the two entries are the two systems.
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
    // Subscribes after the publisher is gone, so what arrives is what the broker has retained on
    // that topic, not a live message.
    TSubskrybent koniec(broker.port(), tematStanu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return koniec.ile() > 0; }, 10000));
    EXPECT_EQ(koniec.wiadomosci().back().tresc, "offline");
}

// Stops the broker while records are under way, publishes as many again while it is down and
// restarts it. All 2,000 have to reach the subscriber, with their first arrivals in order; repeats
// are allowed, as QoS 1 permits them.
TEST_F(RecorderPublisher, BrokerStoppedAndRestartedMidStreamLosesNothing) {
    // The broker keeps the subscriber's session over its restart, so every record it has
    // acknowledged reaches the subscriber.
    TBroker broker(brokerDir.path().toStdString(), {}, true);
    ASSERT_TRUE(broker.uruchom());
    // The fixed client id is what lets the restarted broker match the returning subscriber to its
    // stored session and hand over what arrived in between.
    TSubskrybent sub(broker.port(), "qd72/+/record", 1, "qd72-test-sub", true);
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z);
    ASSERT_TRUE(z.czekaj("połączono"));

    publikuj(*pub, 1, 1000);
    // Waits for some progress and no more: with 300 of 1,000 acknowledged, up to 700 can still be
    // queued or in flight when the broker stops, and those are what the test is after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq >= 300; }, 15000));
    broker.zatrzymaj();
    ASSERT_TRUE(z.czekaj("MQTT: rozłączono z " + broker.url().substr(0) + ": "));
    // These get their seqs with no broker there: ostatniSeq reaches 2000 below while polaczony is
    // false.
    publikuj(*pub, 1001, 2000);
    ASSERT_TRUE(z.czekaj("nie można połączyć"));
    QTest::qWait(2000);  // the broker stays down a few seconds
    EXPECT_FALSE(pub->stan().polaczony);
    EXPECT_EQ(pub->stan().ostatniSeq, 2000u);

    ASSERT_TRUE(broker.uruchom());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, 2000); }, 60000))
        << pierwszeSeq(sub.wiadomosci(), tematRekordow).size();
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 2000)) << "every seq, first seen in order";
    // Checks the repeats too: a record that is sent again has to carry the same JSON as the first
    // time.
    for (const TWiadomosc& m : sub.wiadomosci()) {
        const long long s = seqZJson(m.tresc);
        ASSERT_EQ(m.tresc, qd72test::jsonRekordu(s, static_cast<int>(s)));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 2000; }, 10000));
    EXPECT_GE(z.ile("połączono z"), 2);
}

// Runs two publishers one after the other on the same folder. The first one never meets a broker,
// so its 300 records have to survive in the queue on disk; a torn line is then added to the queue,
// and the second publisher has to send the old records and go on counting at 301.
TEST_F(RecorderPublisher, RestartedPublisherKeepsSeqAndSendsWhatWasQueued) {
    // An object that is not started already has its port and URL, so the publisher can be pointed
    // at an address where nobody answers yet.
    TBroker broker(brokerDir.path().toStdString());  // not started yet
    {
        TZdarzenia z;
        auto a = publikator({"--mqtt", broker.url()}, folder(), z);
        publikuj(*a, 1, 300);
        ASSERT_TRUE(z.czekaj("MQTT: " + broker.url() + ": nie można połączyć: "));
        // Waits because a return value of wKolejce does not mean that the seq has been given yet;
        // the test reads ostatniSeq as something that catches up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return a->stan().ostatniSeq == 300u; }, 5000));

        // One folder, one queue: a second publisher on it is refused.
        qd72::OpcjeMqtt o;
        o.wlaczone = true;
        o.host = "127.0.0.1";
        o.port = broker.port();
        // Built by hand, not with publikator(), since that helper counts a failed start as a test
        // failure. It has to run inside this block, while the first publisher still holds the
        // folder.
        TPublikatorMqtt drugi(o, folder(), nullptr);
        std::string blad;
        EXPECT_FALSE(drugi.uruchom(blad));
        EXPECT_NE(blad.find("jest używana przez inny proces"), std::string::npos) << blad;
    }
    // A crash in the middle of an append leaves a line cut short at the queue's end.
    {
        QDir kolejka(dir.filePath(QStringLiteral("qd72mqtt-kolejka")));
        QStringList segmenty = kolejka.entryList({QStringLiteral("*.kol")}, QDir::Files);
        // Sorts by the number in the name, with the 4 characters of ".kol" cut off. As text,
        // 10.kol would come before 9.kol, and the torn line would land in a segment that is not
        // the last.
        std::sort(segmenty.begin(), segmenty.end(),
                  [](const QString& x, const QString& y) { return x.chopped(4).toULongLong() < y.chopped(4).toULongLong(); });
        ASSERT_FALSE(segmenty.isEmpty());
        std::ofstream(kolejka.filePath(segmenty.back()).toStdString(), std::ios::app | std::ios::binary)
            << "301\tQD72L4N7608\tz\t{\"seq\": 301, \"system\": \"QD7";
    }

    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto b = publikator({"--mqtt", broker.url()}, folder(), z);
    // The torn line carried seq 301 but does not count: the queue ends at 300, so the next new
    // record gets 301 and the JSON check below would show if the remains had been sent.
    EXPECT_EQ(b->stan().ostatniSeq, 300u);
    publikuj(*b, 301, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, 600); }, 30000));
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, 600));
    for (const TWiadomosc& m : sub.wiadomosci()) {
        if (m.temat != tematRekordow) continue;
        const long long s = seqZJson(m.tresc);
        ASSERT_EQ(m.tresc, qd72test::jsonRekordu(s, static_cast<int>(s)));
    }
    EXPECT_EQ(z.ile("MQTT: w kolejce czekają rekordy seq 1-300 z poprzedniego uruchomienia"), 1);
    // The text after << is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(luki(sub.wiadomosci()).empty()) << "a clean end leaves no gap: " << luki(sub.wiadomosci()).front();
}

// A marker file torn by a power loss: any seq up to a block past the last one the queue
// shows may have gone out, so the next record's seq comes after that block.
TEST_F(RecorderPublisher, ATornMarkerFileSkipsABlockPastTheLastSeqUsed) {
    TBroker broker(brokerDir.path().toStdString());  // not started yet: the records stay queued
    {
        TZdarzenia z;
        auto a = publikator({"--mqtt", broker.url()}, folder(), z);
        publikuj(*a, 1, 5);
        // The publisher must have given out all five seqs before it ends, as the expected numbers
        // below start from 5 as the last seq used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return a->stan().ostatniSeq == 5u; }, 5000));
    }
    QFile znaczniki(dir.filePath(QStringLiteral("qd72mqtt-kolejka/znaczniki")));
    ASSERT_TRUE(znaczniki.exists());
    // Cuts the marker file to 30 bytes, as a write that was not completed would leave it. The
    // queue's segments stay whole, so records 1 to 5 can still be read.
    ASSERT_TRUE(znaczniki.resize(30));

    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), tematRekordow);
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto b = publikator({"--mqtt", broker.url()}, folder(), z);
    publikuj(*b, 6, 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, 6); }, 15000));
    const auto seq = pierwszeSeq(sub.wiadomosci(), tematRekordow);
    // The last entry is the new record and is looked at apart. The five before it come from the
    // queue with their old numbers.
    EXPECT_EQ(std::vector<long long>(seq.begin(), seq.end() - 1), odDo(1, 5));
    // With 5 as the last seq in the queue, the skipped block covers 6 to 1005, so the new record
    // has to be above 1005.
    EXPECT_GT(seq.back(), 5 + 1000) << "the block after the last seq used counts as used";
}

// Checks that acknowledgements outlast a restart. The first publisher ends after seq 100 is
// acknowledged, and the second one may send nothing but its own new record.
TEST_F(RecorderPublisher, AcknowledgedRecordsAreNotSentAgainAfterARestart) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), tematRekordow);
    ASSERT_TRUE(sub.czekajNaZapis());
    {
        TZdarzenia z;
        auto a = publikator({"--mqtt", broker.url()}, folder(), z);
        publikuj(*a, 1, 100);
        // Ending before this point would leave records without an acknowledgement. Those are sent
        // again by design, and the exact count below would no longer hold.
        ASSERT_TRUE(QTest::qWaitFor([&] { return a->stan().potwierdzonySeq == 100; }, 15000));
    }
    TZdarzenia z;
    auto b = publikator({"--mqtt", broker.url()}, folder(), z);
    publikuj(*b, 101, 101);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->stan().potwierdzonySeq == 101; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.ile() >= 101; }, 10000));
    // Counts messages, not distinct seqs: one record sent again would make it 102.
    EXPECT_EQ(sub.ile(), 101u) << "records 1-100 were acknowledged before the restart";
    EXPECT_EQ(sub.wiadomosci().back().tresc, qd72test::jsonRekordu(101, 101));
}

// A record of a frame, all the way: the pipeline makes the record line at every N-th frame,
// the publisher gets it with the frame's instant and its system's battery, temperature and
// error (and the units of its sensor set, when they have any), and seq counts records, not frames.
// qd72rec's 1,000 loggers: with room for them, every one's state is kept, so each can be
// said overdue on its retained status.
TEST_F(RecorderPublisher, EachOfAThousandLoggersCanBeSaidOverdue) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TZdarzenia z;
    TPublikatorMqtt::Limity l;
    // Raises the limit of kept systems to the number used here. Each record below comes from a
    // system name of its own, QD72N1 to QD72N1000.
    l.maxSystemow = 1000;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z, l);
    for (int i = 1; i <= 1000; ++i)
        ASSERT_EQ(qd72test::publikujRekord(*pub, i, "QD72N" + std::to_string(i)), TPublikatorMqtt::Przyjecie::wKolejce);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 1000; }, 30000));
    for (int i = 1; i <= 1000; ++i) pub->ustawZaleglosc("QD72N" + std::to_string(i), true);
    // A set of topics, because a system's status can arrive more than once and because each poll
    // adds the same messages again. It reaches 1,000 only when that many different systems have
    // been seen as overdue.
    std::set<std::string> zalegle;
    TSubskrybent pozny(broker.port(), "qd72/+/status");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const TWiadomosc& m : pozny.wiadomosci())
            if (m.tresc.find("\"overdue\": true") != std::string::npos) zalegle.insert(m.temat);
        return zalegle.size() >= 1000;
    }, 20000)) << zalegle.size();
    EXPECT_TRUE(zalegle.count("qd72/QD72N1000/status"));
}

// Runs four frames through the recording pipeline and publishes what comes out. It checks that the
// published records, their texts and the lines in the data file all follow the same record ticks.
TEST_F(RecorderPublisher, ThePipelinesRecordTicksArePublishedWithTheirSystemsTexts) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/+/record");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z);

    qd72::TQD72 model;
    qd72::zarejestrujZnaneSystemy(model);
    model.kanaly[0].etykieta = "L1";
    model.kanaly[1].etykieta = "L2";
    model.kanaly[0].przecinek = model.kanaly[1].przecinek = 2;
    qd72::TRejestrator rejestrator;
    qd72::UstawieniaZapisu u;
    // With 2 here, every second frame makes a record. Of frames 1 to 4 the second and the fourth
    // do, which gives seq 1 with time 09:30:02 and L1 = 2.5, and seq 2 with 09:30:04 and L1 = 4.5.
    u.co = 2;
    u.folder = dir.path();
    u.nazwa = QStringLiteral("pomiary");
    for (int k = 1; k <= 4; ++k) {
        const std::string ramka = "QD72L4N7608  00:09:1" + std::to_string(k) + "  L1  " + std::to_string(k) +
                                  ".5 L2  -30.57 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";
        const qd72::Czas teraz = qd72test::czasRekordu() + std::chrono::seconds(k);
        const qd72::WynikZapisu w = rejestrator.przetworz(model, ramka, u, teraz);
        // Called for each frame, also for those that make no record; such a result publishes
        // nothing. The units come with the fourth frame alone. They name L1 and L3, but the record
        // has no L3, so its JSON lists just the unit of L1.
        qd72::publikujRekord(*pub, w, model.znajdzSystem(model.nazwaSystemu), teraz, k == 4 ? "L1 mm\nL3 bar\n" : "");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The first condition is needed because before anything is published both numbers can be
        // equal already.
        const auto s = pub->stan();
        return s.ostatniSeq >= 2 && s.potwierdzonySeq == s.ostatniSeq;
    }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.ile() >= 2; }, 10000));
    const auto w = sub.wiadomosci();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].tresc, "{\"seq\": 1, \"system\": \"QD72L4N7608\", \"time\": \"2026-12-15T09:30:02+01:00\", "
                          "\"values\": {\"L1\": 2.5, \"L2\": -30.57}, \"battery\": 4.0, \"temperature\": 22.2, "
                          "\"error\": \"000077\"}");
    EXPECT_EQ(w[1].tresc, "{\"seq\": 2, \"system\": \"QD72L4N7608\", \"time\": \"2026-12-15T09:30:04+01:00\", "
                          "\"values\": {\"L1\": 4.5, \"L2\": -30.57}, \"units\": {\"L1\": \"mm\"}, \"battery\": 4.0, "
                          "\"temperature\": 22.2, \"error\": \"000077\"}");
    QFile plik(dir.filePath(QStringLiteral("pomiary.avd")));
    ASSERT_TRUE(plik.open(QIODevice::ReadOnly));
    // One line end for each of the two records: the file and the broker got the same number.
    EXPECT_EQ(plik.readAll().count("\r\n"), 2);
}

// Fills a small queue while the broker is down until records are refused, then starts the broker
// and checks that the queue takes records again and that the refused seqs are announced as one
// gap.
TEST_F(RecorderPublisher, QueueBoundRefusesRecordsAndSaysSoOnce) {
    TBroker broker(brokerDir.path().toStdString());  // down while the queue fills
    TZdarzenia z;
    TPublikatorMqtt::Limity l;
    // 64 KiB in segments of 8 KiB. With some 200 bytes a record, about 65536 / 200 = 327 records
    // fit, so the 400 below are sure to cross the bound and the first refusal falls between the
    // limits of 250 and 400 asserted further down.
    l.maxBajtow = 64 * 1024;
    l.segment = 8 * 1024;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z, l);

    const QString kolejka = dir.filePath(QStringLiteral("qd72mqtt-kolejka"));
    auto naDysku = [&] {
        qint64 s = 0;
        for (const QFileInfo& f : QDir(kolejka).entryInfoList({QStringLiteral("*.kol")}, QDir::Files)) s += f.size();
        return s;
    };
    // The helper asserts wKolejce for all 400, the later refused ones included. The refusal comes
    // as an event and not as a return value, so a caller learns from the event that a record did
    // not reach the queue.
    publikuj(*pub, 1, 400);  // about 80 kB of records
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().ostatniSeq == 400; }, 10000));
    const std::string pelna = "nie trafiają do kolejki: kolejka na dysku pełna (65536 B";
    ASSERT_TRUE(z.czekaj(pelna));
    EXPECT_EQ(z.ile("nie trafiają do kolejki"), 1) << "once, not per record";
    int odmowa = 0;
    for (const std::string& e : z.wszystkie())
        if (e.find(pelna) != std::string::npos) odmowa = std::atoi(e.c_str() + e.find("od seq ") + 7);
    ASSERT_GT(odmowa, 250);
    ASSERT_LT(odmowa, 400);
    EXPECT_LE(naDysku(), 65536) << "the bound holds";
    // The queue has to be nearly full: a record takes about 200 bytes, so more than 65336 of the
    // 65536 bytes must be in use when one is refused.
    EXPECT_GT(naDysku(), 65536 - 200) << "and the refused record would have crossed it";

    // The broker comes: the queue drains and takes records again (the acknowledged ones
    // give up their room as new records need it); the refused seqs stay unused, and that
    // gap is announced.
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq >= static_cast<std::uint64_t>(odmowa - 1); }, 30000));
    // One new record shows that the queue takes records again and closes the gap. With a first
    // refusal at seq 330, the event has to name 401 - 330 = 71 records, seq 330-400.
    publikuj(*pub, 401, 401);
    ASSERT_TRUE(z.czekaj("MQTT: kolejka znów przyjmuje rekordy; nie opublikowano " + std::to_string(401 - odmowa) +
                         " (seq " + std::to_string(odmowa) + "-400)"));
    // Seqs 1 to odmowa - 1 and then 401 make odmowa distinct records. For a first refusal at 330
    // that is 329 + 1 = 330.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, odmowa); }, 30000));
    EXPECT_LE(naDysku(), 65536) << "records kept after their acknowledgement stay within the bound too";
    std::vector<long long> oczekiwane = odDo(1, odmowa - 1);
    oczekiwane.push_back(401);
    EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), oczekiwane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !luki(sub.wiadomosci()).empty(); }, 10000));
    EXPECT_EQ(luki(sub.wiadomosci()),
              std::vector<std::string>{"{\"gap\": {\"from\": " + std::to_string(odmowa) +
                                       ", \"to\": 400}, \"reason\": \"queue_full\"}"});
}

// A record of 60 channels, longer than a broker of max_packet_size 600 takes, and its
// JSON with seq 2.
struct DlugiRekord {
    // Holds the line and the JSON that the publisher should make of it. The 60 values alone take
    // 769 characters in the JSON, well past the 600 bytes of the brokers in these tests, while an
    // ordinary record stays below that.
    std::string linia = "QD72L4N7608 2026-12-15 09:30:00";
    std::string json;
    DlugiRekord() {
        std::string wartosci;
        for (int k = 1; k <= 60; ++k) {
            linia += " L" + std::to_string(k) + " 1.25";
            wartosci += (k > 1 ? ", \"L" : "\"L") + std::to_string(k) + "\": 1.25";
        }
        json = "{\"seq\": 2, \"system\": \"QD72L4N7608\", \"time\": \"2026-12-15T09:30:00+01:00\", "
               "\"values\": {" + wartosci + "}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}";
    }
    // The JSON above has seq 2 written into it, so this has to be the second record that a
    // publisher on an empty folder gets. Battery, temperature and error go in beside the line, as
    // they are not part of it.
    TPublikatorMqtt::Przyjecie publikuj(TPublikatorMqtt& p) const {
        TPublikatorMqtt::Rekord r;
        r.linia = linia;
        r.czas = qd72test::czasRekordu();
        r.bateria = "4.0";
        r.temperatura = "22.2";
        r.blad = "000077";
        r.zarejestrowany = true;
        return p.publikuj(r);
    }
};

// A record the broker will not take (here: larger than its max_packet_size) goes aside into
// the working folder, its seq is announced as a gap, and the records after it flow on.
// A hub asks for a range again on PREFIX/recorder/<client>/replay; the answer comes on
// .../replay/<hub>: the records the disk keeps, in order, the same JSON as first published;
// "not_kept" gaps for what is gone; the end with the last seq given out.
class TProsba {
public:
    explicit TProsba(int port) {
        // Without an id the library makes one up, which requires the clean session given as the
        // second argument. The network work runs on the thread that mosquitto_loop_start()
        // creates; without it the messages would not go out.
        m_ = mosquitto_new(nullptr, true, nullptr);
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    ~TProsba() {
        // The order matters: mosquitto_loop_stop() without force waits for the thread to end, and
        // the thread ends because of the disconnect. Only then may the handle be destroyed.
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    void wyslij(const std::string& temat, const std::string& tresc) {
        mosquitto_publish(m_, nullptr, temat.c_str(), static_cast<int>(tresc.size()), tresc.data(), 1, false);
    }

private:
    mosquitto* m_;
};

// Asks for ranges of records over MQTT in three states of the queue: when all of a range is kept,
// when the range reaches past the last seq, and when older records have given way to new ones.
// Last it lets the kept segments age until they are dropped.
TEST_F(RecorderPublisher, AHubGetsARangeAgainFromTheRecordsKeptAfterTheirAcknowledgement) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TZdarzenia z;
    TPublikatorMqtt::Limity l;
    // A small bound, so that a few hundred records are enough to push out the oldest acknowledged
    // ones.
    l.maxBajtow = 64 * 1024;
    l.segment = 8 * 1024;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z, l);
    TSubskrybent rekordy(broker.port(), tematRekordow);
    TSubskrybent odpowiedzi(broker.port(), "qd72/recorder/+/replay/+");
    ASSERT_TRUE(rekordy.czekajNaZapis() && odpowiedzi.czekajNaZapis());
    publikuj(*pub, 1, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 100; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(rekordy, 100); }, 15000));
    const std::string prosby = "qd72/recorder/" + pub->klient() + "/replay";
    TProsba hub(broker.port());
    // Sends a request and returns the answers that came after it, told apart by the number of
    // messages before. ile is the least number to wait for; the 200 ms afterwards let surplus
    // messages arrive, so that the comparison by the caller catches them too.
    auto odpowiedz = [&](const std::string& tresc, std::size_t ile) {
        const std::size_t bylo = odpowiedzi.ile();
        hub.wyslij(prosby, tresc);
        EXPECT_TRUE(QTest::qWaitFor([&] { return odpowiedzi.ile() >= bylo + ile; }, 10000)) << tresc;
        QTest::qWait(200);
        const auto w = odpowiedzi.wiadomosci();
        std::vector<std::string> t;
        for (std::size_t i = bylo; i < w.size(); ++i) {
            EXPECT_EQ(w[i].temat, prosby + "/hub-7");
            t.push_back(w[i].tresc);
        }
        return t;
    };
    std::map<long long, std::string> pierwsze;
    // emplace() does not overwrite, so the map holds the JSON of each record as it first arrived.
    // The replayed records are compared with it byte for byte.
    for (const TWiadomosc& m : rekordy.wiadomosci()) pierwsze.emplace(seqZJson(m.tresc), m.tresc);
    // Four answers: the three records 5, 6 and 7 and the closing message.
    EXPECT_EQ(odpowiedz("{\"from\": 5, \"to\": 7, \"hub\": \"hub-7\"}", 4),
              (std::vector<std::string>{pierwsze[5], pierwsze[6], pierwsze[7],
                                        "{\"done\": {\"from\": 5, \"to\": 7}, \"last\": 100}"}));
    // The keys come in another order than before, which must not matter. The range ends past the
    // last seq: record 100 is sent, nothing stands for 101 to 120, and the closing message repeats
    // the range as asked and says that 100 is the last.
    EXPECT_EQ(odpowiedz("{\"hub\": \"hub-7\", \"to\": 120, \"from\": 100}", 2),
              (std::vector<std::string>{pierwsze[100], "{\"done\": {\"from\": 100, \"to\": 120}, \"last\": 100}"}))
        << "nothing past the last seq given out";

    // New records need the room: the oldest acknowledged go first, and are answered as gaps.
    for (int od = 101; od <= 600; od += 100) {
        publikuj(*pub, od, od + 99);
        // Waits for each hundred before the next one, because only acknowledged records give up
        // their room. Published in one go, the records might meet a full queue and be refused.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == static_cast<std::uint64_t>(od + 99); }, 30000));
    }
    const auto a = odpowiedz("{\"from\": 1, \"to\": 600, \"hub\": \"hub-7\"}", 2);
    ASSERT_GE(a.size(), 3u);
    const std::string luka = "{\"gap\": {\"from\": 1, \"to\": ";
    ASSERT_EQ(a[0].rfind(luka, 0), 0u) << a[0];
    // The first seq that is still kept, one past the end of the gap. If the gap runs from 1 to
    // 280, this is 281.
    const long long zostaly = std::atoll(a[0].c_str() + luka.size()) + 1;
    EXPECT_GT(zostaly, 100);
    EXPECT_LT(zostaly, 500);
    EXPECT_EQ(a[0], luka + std::to_string(zostaly - 1) + "}, \"reason\": \"not_kept\"}");
    // Counts the messages of all three requests: 4 and 2 from the first two, then one gap, the
    // kept records up to 600 and the closing message. With 281 as the first kept seq that is 4 + 2
    // + 1 + 320 + 1 = 328.
    ASSERT_TRUE(QTest::qWaitFor([&] { return odpowiedzi.ile() >= static_cast<std::size_t>(4 + 2 + 1 + (600 - zostaly + 1) + 1); }, 10000));
    const auto w = odpowiedzi.wiadomosci();
    EXPECT_EQ(seqZJson(w[w.size() - 2].tresc), 600);
    EXPECT_EQ(w.back().tresc, "{\"done\": {\"from\": 1, \"to\": 600}, \"last\": 600}");

    // Kept only for --keep-sent: segments older than that go (the last one stays for appends).
    const QString kolejka = dir.filePath(QStringLiteral("qd72mqtt-kolejka"));
    for (const QFileInfo& f : QDir(kolejka).entryInfoList({QStringLiteral("*.kol")}, QDir::Files)) {
        // Sets the files' times to 8 days ago, one day past the default of a week, so that the
        // publisher finds them too old without the test having to wait.
        const std::time_t dawno = std::time(nullptr) - 8 * 86400;
        struct timespec t[2] = {{dawno, 0}, {dawno, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(f.filePath()).constData(), t, 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return QDir(kolejka).entryList({QStringLiteral("*.kol")}, QDir::Files).size() == 1;
    }, 10000)) << "a week (the default) has passed for all of them";
    // Junk and a hub's name that is no topic level are refused; said once.
    hub.wyslij(prosby, "{\"from\": 1, \"to\": 2, \"hub\": \"a/b\"}");
    hub.wyslij(prosby, "nie json");
    ASSERT_TRUE(z.czekaj("prośba o powtórkę rekordów niezrozumiała"));
    // Gives the second refused request time to cause an event of its own, which the count below
    // would then show.
    QTest::qWait(300);
    EXPECT_EQ(z.ile("prośba o powtórkę"), 1);
}

// Sends a record that is too large for the broker, between two that fit. In both protocol versions
// the outcome has to be the same: seq 1 and 3 arrive, seq 2 goes to a file and is announced as a
// gap. The versions differ in how many connections it costs.
TEST_F(RecorderPublisher, ARecordTheBrokerRefusesGoesAsideAndTheRestFlowsOn) {
    struct Przypadek {
        const char* co;
        bool mqtt5;
        int zerwan;  // connections the broker closes on it
    } const przypadki[] = {
        {"MQTT 5: the broker's maximum packet size is known, the record goes aside at once", true, 0},
        {"MQTT 3.1.1: the broker closes the connection on it, three times", false, 3},
    };
    const DlugiRekord dlugi;
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.co);
        QTemporaryDir folderBrokera, folderPracy;
        TBroker broker(folderBrokera.path().toStdString(), {"max_packet_size 600"});
        ASSERT_TRUE(broker.uruchom());
        TSubskrybent sub(broker.port(), "qd72/#");
        ASSERT_TRUE(sub.czekajNaZapis());
        TZdarzenia z;
        TPublikatorMqtt::Limity l;
        l.mqtt5 = p.mqtt5;
        auto pub = publikator({"--mqtt", broker.url()}, folderPracy.path().toStdString(), z, l);
        // The first record is acknowledged before the long one is published, so the connection is
        // known to work and the long record gets seq 2, as its expected JSON says.
        publikuj(*pub, 1, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 1; }, 10000));
        ASSERT_EQ(dlugi.publikuj(*pub), TPublikatorMqtt::Przyjecie::wKolejce);
        publikuj(*pub, 3, 3);

        // The acknowledged seq has to move past the refused record. If it stayed at 1, the
        // publisher would try seq 2 again after each restart.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 3; }, 20000)) << z.ile("rozłączono");
        ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 2; }, 10000));
        EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), (std::vector<long long>{1, 3}));
        QFile plik(folderPracy.filePath(QStringLiteral("qd72mqtt-odrzucone.txt")));
        ASSERT_TRUE(plik.open(QIODevice::ReadOnly));
        EXPECT_EQ(plik.readAll().toStdString(), dlugi.json + "\r\n");
        EXPECT_EQ(z.ile("MQTT: rekord seq 2 (QD72L4N7608) odrzucony przez broker"), 1);
        EXPECT_EQ(z.ile("odrzucony"), 1);
        // Exactly the number in the table: a reconnect more or less would mean that the record was
        // given up too late or too early.
        EXPECT_EQ(z.ile("MQTT: rozłączono z"), p.zerwan);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !luki(sub.wiadomosci()).empty(); }, 10000));
        EXPECT_EQ(luki(sub.wiadomosci()),
                  std::vector<std::string>{"{\"gap\": {\"from\": 2, \"to\": 2}, \"reason\": \"rejected\"}"});
    }
}

// Each reason code a PUBACK may bring for a record (MQTT 5): from 0x80 on it refuses the
// record, which goes aside with its seq announced as a gap; below it the broker took the
// record, "no subscribers" included. Either way the records after it flow on. Mosquitto
// gives the codes it sends (its log says which it sent); the scripted peer the two it
// never sends on demand.
TEST_F(RecorderPublisher, EachPubackReasonCodeRefusesOrTakesTheRecord) {
    struct Przypadek {
        const char* co;
        int kod;                        // of the PUBACK for record 2
        std::vector<std::string> konf;  // Mosquitto's configuration
        bool skrypt;                    // the scripted peer answers kod instead
        const char* system;             // record 2's
        bool dlugi;                     // record 2 is the long one
        const char* powod;              // the refusal as the event says it; nullptr: taken
    };
    const std::string acl = brokerDir.filePath(QStringLiteral("acl")).toStdString();
    // Allows the records of QD72L4N7608 and what lies under qd72/recorder/. QD72OBCY is in
    // neither, so its record is refused with 0x87, while the gap announcement for it can still go
    // out.
    std::ofstream(acl) << "topic readwrite qd72/QD72L4N7608/#\ntopic readwrite qd72/recorder/#\n";
    const Przypadek przypadki[] = {
        {"0x00 success, a subscriber", 0x00, {}, false, "QD72L4N7608", false, nullptr},
        {"0x10 no matching subscribers", 0x10, {}, false, "QD72L4N7608", false, nullptr},
        {"0x87 not authorized (ACL)", 0x87, {"acl_file " + acl}, false, "QD72OBCY", false, "Not authorized"},
        {"0x95 packet too large (message_size_limit)", 0x95, {"message_size_limit 600"}, false, "QD72L4N7608", true,
         "Packet too large"},
        {"0x80 unspecified error (scripted)", 0x80, {}, true, "QD72L4N7608", false, "Unspecified error"},
        {"0x97 quota exceeded (scripted)", 0x97, {}, true, "QD72L4N7608", false, "Quota exceeded"},
    };
    const DlugiRekord dlugi;
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.co);
        QTemporaryDir folderBrokera, folderPracy;
        std::vector<std::string> konf = p.konf;
        // The test finds the reason code of each PUBACK in the broker's log, so the log has to
        // cover this kind of message.
        konf.push_back("log_type all");
        TBroker broker(folderBrokera.path().toStdString(), konf);
        std::unique_ptr<qd72test::TSkryptowyBroker> skrypt;
        std::unique_ptr<TSubskrybent> luk, rekordow;  // the gaps' topic; the records' (0x00 only)
        std::string url;
        if (p.skrypt) {
            const std::uint8_t kod = static_cast<std::uint8_t>(p.kod);
            skrypt = std::make_unique<qd72test::TSkryptowyBroker>([kod](const std::string& t, const std::string& tresc) {
                // Refuses just the record with seq 2. The neighbouring records and messages on
                // other topics, the gap announcement among them, are answered with 0 and so go
                // through.
                return t == tematRekordow && seqZJson(tresc) == 2 ? kod : std::uint8_t{0};
            });
            url = skrypt->url();
        } else {
            ASSERT_TRUE(broker.uruchom());
            // Listens to the recorder topics alone. A subscriber that also matched the records
            // would turn 0x10, no matching subscribers, into 0x00, so a second one for the records
            // is added in the 0x00 case only.
            luk = std::make_unique<TSubskrybent>(broker.port(), "qd72/recorder/#");
            ASSERT_TRUE(luk->czekajNaZapis());
            if (p.kod == 0x00) {
                rekordow = std::make_unique<TSubskrybent>(broker.port(), tematRekordow);
                ASSERT_TRUE(rekordow->czekajNaZapis());
            }
            url = broker.url();
        }
        const auto ogloszone = [&] { return luki(skrypt ? skrypt->wiadomosci() : luk->wiadomosci()); };
        TZdarzenia z;
        auto pub = publikator({"--mqtt", url}, folderPracy.path().toStdString(), z);
        publikuj(*pub, 1, 1);
        if (p.dlugi)
            ASSERT_EQ(dlugi.publikuj(*pub), TPublikatorMqtt::Przyjecie::wKolejce);
        else
            ASSERT_EQ(qd72test::publikujRekord(*pub, 2, p.system, false), TPublikatorMqtt::Przyjecie::wKolejce);
        publikuj(*pub, 3, 3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 3; }, 20000));

        if (!p.skrypt) {
            EXPECT_GE(broker.wDzienniku("Sending PUBACK to " + pub->klient() + " (m"), 1);
            // Mosquitto writes the code in decimal: 0x10 appears as rc16, 0x87 as rc135 and 0x95
            // as rc149.
            EXPECT_GE(broker.wDzienniku(", rc" + std::to_string(p.kod) + ")"), 1) << "Mosquitto sent the code";
        }
        if (rekordow) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(*rekordow, 3); }, 10000));
            EXPECT_EQ(pierwszeSeq(rekordow->wiadomosci(), tematRekordow), (std::vector<long long>{1, 2, 3}));
        }
        QFile plik(folderPracy.filePath(QStringLiteral("qd72mqtt-odrzucone.txt")));
        // Without a refusal text in the table the broker took the record: there must be no file,
        // no event and no gap, and the rest of the loop body does not apply.
        if (!p.powod) {
            EXPECT_FALSE(plik.exists());
            EXPECT_EQ(z.ile("odrzucony"), 0);
            EXPECT_TRUE(ogloszone().empty());
            continue;
        }
        ASSERT_TRUE(plik.open(QIODevice::ReadOnly));
        EXPECT_EQ(plik.readAll().toStdString(), (p.dlugi ? dlugi.json : qd72test::jsonRekordu(2, 2, p.system)) + "\r\n");
        EXPECT_EQ(z.ile("MQTT: rekord seq 2 (" + std::string(p.system) + ") odrzucony przez broker: " + p.powod +
                        "; zapisano go w qd72mqtt-odrzucone.txt"),
                  1);
        EXPECT_EQ(z.ile("odrzucony"), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ogloszone().empty(); }, 10000));
        EXPECT_EQ(ogloszone(), std::vector<std::string>{"{\"gap\": {\"from\": 2, \"to\": 2}, \"reason\": \"rejected\"}"});
    }
}

// A disk that cannot take the queue stops neither the start nor the records: they wait in
// memory, the disk is tried again, and each change is said once.
TEST_F(RecorderPublisher, ADiskThatFailsNeverStopsTheRecords) {
    struct Przypadek {
        const char* co;
        bool odPoczatku;  // the fault is there before the start
        bool plyna;       // records reach the broker during the fault (seq numbers can be reserved)
    } const przypadki[] = {
        {"the queue's folder cannot be made (a file in its place)", true, false},
        {"a full disk from the start (no file may grow)", true, false},
        {"the disk fills up while the records flow", false, true},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.co);
        QTemporaryDir folderBrokera, folderPracy;
        TBroker broker(folderBrokera.path().toStdString());
        ASSERT_TRUE(broker.uruchom());
        TSubskrybent sub(broker.port(), "qd72/#");
        ASSERT_TRUE(sub.czekajNaZapis());
        const std::string fp = folderPracy.path().toStdString();
        const std::string kolejka = fp + "/qd72mqtt-kolejka";
        std::unique_ptr<TLimitRozmiaru> limit;
        // Brings about the fault of the current case. While records flow, the limit is the present
        // size of the first queue segment: it cannot grow, but smaller files can still be written,
        // so seqs can be reserved. The other two put a file where the folder should be, or let no
        // file grow at all.
        auto psuj = [&] {
            if (p.plyna) limit = std::make_unique<TLimitRozmiaru>(QFileInfo(QDir(QString::fromStdString(kolejka))
                                                                     .entryInfoList({QStringLiteral("*.kol")})
                                                                     .front()).size());
            else if (std::string(p.co).find("file in its place") != std::string::npos) std::ofstream(kolejka) << "x";
            else limit = std::make_unique<TLimitRozmiaru>(0);
        };
        // Undoes whichever fault psuj() made: a limit object means that the limit is lifted,
        // otherwise the file that took the place of the folder is removed.
        auto napraw = [&] {
            if (limit) limit->zdejmij();
            else ::unlink(kolejka.c_str());
        };

        TZdarzenia z;
        TPublikatorMqtt::Limity l;
        // Tries the disk again after 100 ms, so that the repair is noticed well within the waits
        // below.
        l.probaDyskuMs = 100;
        if (p.odPoczatku) psuj();
        auto pub = publikator({"--mqtt", broker.url()}, fp, z, l);
        int n = 0;
        if (!p.odPoczatku) {
            publikuj(*pub, 1, 3);
            n = 3;
            ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 3; }, 10000));
            psuj();
        }
        publikuj(*pub, n + 1, n + 5);
        n += 5;
        ASSERT_TRUE(z.czekaj("MQTT: kolejka na dysku nie działa ("));
        EXPECT_FALSE(pub->stan().kolejkaNaDysku);
        if (p.plyna) {
            // The 3 records from before the fault and the 5 during it: they have to arrive while
            // the disk still fails.
            EXPECT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() == 8; }, 10000))
                << "records go on from memory";
        }
        napraw();
        // Records keep coming; one of them finds the disk working again.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // Each poll publishes one more record and raises n, so after the wait n is the number
            // of the last record published. The checks below need that to know how many must have
            // arrived.
            qd72test::publikujRekord(*pub, ++n);
            return z.ile("MQTT: kolejka na dysku znów działa") > 0;
        }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, n); }, 10000));
        // No seq is missing or out of order across the fault and the repair: records that waited
        // in memory go out in their place.
        EXPECT_EQ(pierwszeSeq(sub.wiadomosci(), tematRekordow), odDo(1, n));
        for (const TWiadomosc& m : sub.wiadomosci())
            if (m.temat == tematRekordow) {
                EXPECT_EQ(m.tresc, qd72test::jsonRekordu(seqZJson(m.tresc), static_cast<int>(seqZJson(m.tresc))));
            }
        EXPECT_EQ(z.ile("kolejka na dysku nie działa"), 1);
        EXPECT_EQ(z.ile("kolejka na dysku znów działa"), 1);
        EXPECT_TRUE(pub->stan().kolejkaNaDysku);
        EXPECT_TRUE(luki(sub.wiadomosci()).empty()) << luki(sub.wiadomosci()).front();
        pub.reset();
    }
}

// A program killed without warning: after its restart the records it had sent come again
// at most one in-flight window of them, no seq is given twice, and what it had reserved and
// not used is announced as a gap of at most one block.
TEST_F(RecorderPublisher, AKilledProgramRepeatsAtMostAWindowAndNeverReusesASeq) {
    struct Przypadek {
        const char* co;
        int n;
        const char* limit;  // the child's file size limit: a full disk
        bool wTrakcie;      // killed while records flow, not after the last acknowledgement
    } const przypadki[] = {
        {"killed while the records flow", 10000, nullptr, true},
        {"killed on a full disk, its records sent from memory", 300, "4096", false},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.co);
        QTemporaryDir folderBrokera, folderPracy;
        TBroker broker(folderBrokera.path().toStdString());
        ASSERT_TRUE(broker.uruchom());
        TSubskrybent sub(broker.port(), "qd72/#");
        ASSERT_TRUE(sub.czekajNaZapis());
        // The plain texts "online" and "offline" on the recorder topics. Payloads that begin with
        // a brace, such as gaps and operator messages, are left out, so back() is the latest
        // state.
        auto stany = [&] {
            std::vector<TWiadomosc> s;
            for (const TWiadomosc& m : sub.wiadomosci())
                if (m.temat.rfind("qd72/recorder/", 0) == 0 && m.tresc.rfind("{", 0) != 0) s.push_back(m);
            return s;
        };

        QProcess proces;
        proces.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The order that mqtt_proces expects: folder, URL, number of records and, when the case
        // has one, the file size limit.
        QStringList argumenty{folderPracy.path(), QString::fromStdString(broker.url()), QString::number(p.n)};
        if (p.limit) argumenty << QString::fromLatin1(p.limit);
        proces.start(QStringLiteral(QD72_BIN_DIR "/mqtt_proces"), argumenty);
        ASSERT_TRUE(QTest::qWaitFor([&] { return proces.canReadLine(); }, 30000));
        // The child prints this line once all its records have a seq. From then on the first case
        // needs no more from it, while the second waits for the line about the acknowledgements.
        ASSERT_EQ(proces.readLine(), "gotowe\n");
        std::size_t przedZabiciem = 0;
        if (p.wTrakcie) {
            // A tenth of 10,000 messages: enough to show that records flow, and early enough that
            // most are still to come when the process is killed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return sub.ile() >= static_cast<std::size_t>(p.n / 10); }, 30000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return proces.canReadLine(); }, 30000));
            ASSERT_EQ(proces.readLine(), "potwierdzone\n");
        }
        ASSERT_FALSE(stany().empty());
        const std::string tematStanu = stany().back().temat;
        proces.kill();  // no goodbye
        ASSERT_TRUE(proces.waitForFinished(5000));
        // Counted after the process has ended. In the first case fewer than n must have arrived,
        // or the kill came too late to test anything.
        przedZabiciem = pierwszeSeq(sub.wiadomosci(), tematRekordow).size();
        if (p.wTrakcie) {
            ASSERT_LT(przedZabiciem, static_cast<std::size_t>(p.n)) << "killed after the last record";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return stany().back().tresc == "offline"; }, 15000))
            << "the broker sends the will when the connection dies";

        TZdarzenia z;
        auto pub = publikator({"--mqtt", broker.url()}, folderPracy.path().toStdString(), z);
        // The new publisher has the same folder, so it sends what was left in the queue first. One
        // more record is needed to see which seq comes next.
        publikuj(*pub, p.n + 1, p.n + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dotarlo(sub, p.n + 1); }, 60000));
        const auto seq = pierwszeSeq(sub.wiadomosci(), tematRekordow);
        ASSERT_EQ(std::vector<long long>(seq.begin(), seq.end() - 1), odDo(1, p.n)) << "every record before the kill";
        const long long nowy = seq.back();
        EXPECT_GT(nowy, p.n) << "no seq given twice";
        EXPECT_LE(nowy, p.n + 1001) << "a gap of at most one block";
        if (p.n < 500) {
            // With 300 records the child used part of its first block. The restart skips the rest,
            // so the new record gets 1001 and seq 301-1000 is the gap.
            EXPECT_EQ(nowy, 1001) << "the first block, 1-1000, was reserved before the kill";
        }
        std::size_t razem = 0;
        // The comparison adds 0 or 1, so razem counts all record messages, repeats included. The
        // difference to the distinct seqs is the number of repeats.
        for (const TWiadomosc& m : sub.wiadomosci()) razem += m.temat == tematRekordow;
        EXPECT_LE(razem - seq.size(), 100u) << "repeated at most one in-flight window";
        for (const TWiadomosc& m : sub.wiadomosci())
            if (m.temat == tematRekordow && seqZJson(m.tresc) == nowy) {
                // From here on seq and record number differ: the JSON carries the new seq but the
                // content of record n + 1.
                EXPECT_EQ(m.tresc, qd72test::jsonRekordu(nowy, p.n + 1));
            }
        if (nowy > p.n + 1) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !luki(sub.wiadomosci()).empty(); }, 10000));
            EXPECT_EQ(luki(sub.wiadomosci()),
                      std::vector<std::string>{"{\"gap\": {\"from\": " + std::to_string(p.n + 1) + ", \"to\": " +
                                               std::to_string(nowy - 1) + "}, \"reason\": \"restart\"}"});
            EXPECT_EQ(z.ile("MQTT: luka w numeracji: seq " + std::to_string(p.n + 1) + "-" + std::to_string(nowy - 1)), 1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return stany().back().tresc == "online"; }, 10000));
        EXPECT_EQ(stany().back().temat, tematStanu) << "the same client after a restart";
        pub.reset();
    }
}

// A working folder copied beside the first, or moved to another host, gets a client id of
// its own; the id of a folder that moved leaves no retained state behind.
TEST_F(RecorderPublisher, ACopiedOrMovedFolderGetsAClientIdOfItsOwn) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/recorder/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    // Keeps the last retained payload of each topic as this subscriber got it. Live messages are
    // skipped, because the test asks what the broker has stored.
    auto zachowane = [&](TSubskrybent& s) {
        std::map<std::string, std::string> z;
        for (const TWiadomosc& m : s.wiadomosci())
            if (m.zachowana) z[m.temat] = m.tresc;
        return z;
    };
    auto temat = [](const std::string& klient) { return "qd72/recorder/" + klient + "/status"; };

    TZdarzenia za;
    auto a = publikator({"--mqtt", broker.url()}, folder(), za);
    ASSERT_TRUE(za.czekaj("połączono"));
    const std::string idA = a->klient();
    // The first publisher has to be gone before the next is started. The assignment below would
    // build the new one first, while the old one still held the folder.
    a.reset();
    a = publikator({"--mqtt", broker.url()}, folder(), za);
    // Waits for 2, since za already holds the line from the first connection.
    ASSERT_TRUE(za.czekaj("połączono", 15000, 2));
    EXPECT_EQ(a->klient(), idA) << "the same folder on the same host keeps its id";

    // A copy beside it: both online at once, neither pushes the other off.
    QTemporaryDir kopia;
    const QString zrodlo = dir.filePath(QStringLiteral("qd72mqtt-kolejka"));
    QDir().mkpath(kopia.filePath(QStringLiteral("qd72mqtt-kolejka")));
    // Copies the whole queue folder, the saved client id included, while the first publisher is
    // running. A copy that took over the id as it stands would push the first client off the
    // broker.
    for (const QString& f : QDir(zrodlo).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(zrodlo + "/" + f, kopia.filePath(QStringLiteral("qd72mqtt-kolejka/")) + f));
    TZdarzenia zb;
    auto b = publikator({"--mqtt", broker.url()}, kopia.path().toStdString(), zb);
    ASSERT_TRUE(zb.czekaj("połączono"));
    const std::string idB = b->klient();
    EXPECT_NE(idB, idA);
    EXPECT_EQ(zb.ile("MQTT: nowy identyfikator klienta " + idB), 1);
    {
        TSubskrybent pozny(broker.port(), "qd72/recorder/+/status");
        ASSERT_TRUE(QTest::qWaitFor([&] { return zachowane(pozny).size() >= 2; }, 10000));
        EXPECT_EQ(zachowane(pozny)[temat(idA)], "online") << "the copy leaves the first one's state alone";
        EXPECT_EQ(zachowane(pozny)[temat(idB)], "online");
    }
    // Neither a lost connection nor a takeover may show up on the side of the first publisher
    // while the copy is online.
    EXPECT_EQ(za.ile("rozłączono") + za.ile("przejął"), 0);

    // A folder that comes from another host: a new id, and the state its old id left goes.
    const std::string stary = "qd72-innykomp-0badf00d";
    QTemporaryDir przeniesiony;
    QDir().mkpath(przeniesiony.filePath(QStringLiteral("qd72mqtt-kolejka")));
    // Writes the saved identity by hand, with a host name and folder that do not fit this machine,
    // as a moved folder would bring it along.
    std::ofstream(przeniesiony.filePath(QStringLiteral("qd72mqtt-kolejka/stan")).toStdString())
        << "klient " << stary << "\nhost inny-komputer\nfolder /var/lib/qd72\n";
    QProcess zostawil;  // what the recorder there said when it stopped
    zostawil.start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q",
                                                     "1", "-r", "-t", QString::fromStdString(temat(stary)), "-m",
                                                     "offline"});
    if (!zostawil.waitForFinished(10000) || zostawil.exitCode() != 0) GTEST_SKIP() << "mosquitto_pub is not available";
    TZdarzenia zc;
    auto c = publikator({"--mqtt", broker.url()}, przeniesiony.path().toStdString(), zc);
    ASSERT_TRUE(zc.czekaj("połączono"));
    EXPECT_NE(c->klient(), stary);
    EXPECT_EQ(zc.ile("MQTT: nowy identyfikator klienta " + c->klient() + " (folder był używany jako " + stary), 1);
    // An empty retained message is how MQTT removes a stored one. A subscriber that is already
    // there sees it pass as an empty payload, so sub, connected from the start, is asked here.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto w = sub.wiadomosci();
        return std::any_of(w.begin(), w.end(),
                           [&](const TWiadomosc& m) { return m.temat == temat(stary) && m.tresc.empty(); });
    }, 10000)) << "the old id's retained state is cleared";
    TSubskrybent pozny(broker.port(), "qd72/recorder/+/status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return zachowane(pozny).size() >= 3; }, 10000));
    // Compares the whole map, so a state left under the old id would fail the test as a fourth
    // entry.
    EXPECT_EQ(zachowane(pozny), (std::map<std::string, std::string>{
                                    {temat(idA), "online"}, {temat(idB), "online"}, {temat(c->klient()), "online"}}));
}

// A client that says CONNECT with the id and stays, on a socket of its own.
int obcyKlient(int port, const std::string& id) {
    // Returns the socket also when the connect failed, so the caller closes it in any case. The
    // connection lasts as long as the socket stays open.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return s;
    // MQTT 3.1.1 CONNECT: clean session, keep-alive 60 s.
    std::string p = {0x10, static_cast<char>(12 + id.size()), 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0,
                     static_cast<char>(id.size())};
    // The remaining length in the header is 12 plus the id: 6 bytes for the protocol name with its
    // length, 1 for the level, 1 for the flags, 2 for the keep-alive and 2 for the length of the
    // id. It is written as a single byte, which holds up to 127, so the id may have at most 115
    // characters.
    p += id;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; a SIGPIPE would end
    // the whole test program.
    if (::send(s, p.data(), p.size(), MSG_NOSIGNAL) < 0) {
    }
    return s;
}

// Another client with our id (the broker lets the newer one in, MQTT 5 says so): said once,
// and each reconnect waits twice as long as the one before (here from 200 ms on; 500 ms as
// shipped). The other client comes back each time the publisher is back.
TEST_F(RecorderPublisher, ATakeOverIsSaidOnceAndReconnectsBackOff) {
    EXPECT_EQ(TPublikatorMqtt::Limity{}.przejecieMs, 500);
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TZdarzenia z;
    TPublikatorMqtt::Limity l;
    l.przejecieMs = 200;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z, l);
    ASSERT_TRUE(z.czekaj("połączono"));
    std::vector<int> obcy;
    // i is the total number of connections expected so far, counting the first one: after each
    // stranger the publisher has to come back, for the 2nd, 3rd and 4th time. Its return in turn
    // pushes the stranger off, so a new one is needed each round.
    for (int i = 2; i <= 4; ++i) {
        obcy.push_back(obcyKlient(broker.port(), pub->klient()));
        ASSERT_TRUE(z.czekaj("połączono", 15000, i));
    }
    for (const int s : obcy) ::close(s);
    const auto k = z.kiedy("połączono");
    // The time between connection i - 1 and connection i. It contains the wait and also the time
    // the publisher was connected, so the test can set lower bounds only: 200, 400 and 800 ms.
    const auto przerwaMs = [&](std::size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(k[i] - k[i - 1]).count();
    };
    // Mosquitto 2.0 closes the connection without saying why; a broker that says it is named.
    EXPECT_EQ(z.ile("czy inny klient używa identyfikatora " + pub->klient() + "?") +
                  z.ile("inny klient o identyfikatorze " + pub->klient() + " przejął połączenie"),
              1);
    EXPECT_GE(przerwaMs(1), 200);
    EXPECT_GE(przerwaMs(2), 400);
    EXPECT_GE(przerwaMs(3), 800);
}

// Retained state: only for registered systems, with what the health view says of them; the
// recorder's operator lines beside its own state.
TEST_F(RecorderPublisher, RetainedStateOnlyForRegisteredSystemsWithOverdueAndMessages) {
    TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    TSubskrybent sub(broker.port(), "qd72/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url()}, folder(), z);
    publikuj(*pub, 1, 1);
    // With false the system counts as not registered. Its record is published all the same, but it
    // gets no retained status. The slash in the second name would add a level to a topic.
    qd72test::publikujRekord(*pub, 2, "JUNK1", false);
    qd72test::publikujRekord(*pub, 3, "JUNK/2", false);
    publikuj(*pub, 4, 4);
    pub->ustawKomunikaty({"rekordy idą do folderu startowego", "kanał L3 bez czujnika"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pub->stan().potwierdzonySeq == 4; }, 10000));
    const std::string tematKomunikatow = "qd72/recorder/" + pub->klient() + "/messages";
    auto ostatni = [&](TSubskrybent& s, const std::string& temat) {
        // The placeholder tells "no message yet" apart from a message with an empty payload.
        std::string t = "(none)";
        for (const TWiadomosc& m : s.wiadomosci())
            if (m.temat == temat) t = m.tresc;
        return t;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ostatni(sub, tematKomunikatow) != "(none)"; }, 10000));
    const std::string komunikaty = ostatni(sub, tematKomunikatow);
    // The time in the message changes from run to run, so the beginning is checked up to the
    // century and the rest from the messages field on.
    EXPECT_EQ(komunikaty.rfind("{\"time\": \"20", 0), 0u) << komunikaty;
    EXPECT_EQ(komunikaty.substr(komunikaty.find("\", \"messages\"")),
              "\", \"messages\": [\"rekordy idą do folderu startowego\", \"kanał L3 bez czujnika\"]}");

    const std::string stan4 = stanSystemu(qd72test::jsonRekordu(4, 4), false);
    {
        TSubskrybent pozny(broker.port(), "qd72/#");
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return ostatni(pozny, "qd72/QD72L4N7608/status") == stan4 && ostatni(pozny, tematKomunikatow) == komunikaty;
        }, 10000)) << ostatni(pozny, "qd72/QD72L4N7608/status");
        for (const TWiadomosc& m : pozny.wiadomosci())
            EXPECT_TRUE(m.temat.find("JUNK") == std::string::npos) << m.temat << " is retained";
    }
    EXPECT_EQ(ostatni(sub, "qd72/JUNK1/record"), qd72test::jsonRekordu(2, 2, "JUNK1")) << "its records still go out";

    const auto stanTeraz = [&] { return ostatni(sub, "qd72/QD72L4N7608/status"); };
    // The status keeps the last record and changes just its overdue field: the JSON is still that
    // of seq 4.
    pub->ustawZaleglosc("QD72L4N7608", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stanTeraz() == stanSystemu(qd72test::jsonRekordu(4, 4), true); }, 10000))
        << stanTeraz();
    publikuj(*pub, 5, 5);  // a record of it: no longer overdue
    EXPECT_TRUE(QTest::qWaitFor([&] { return stanTeraz() == stanSystemu(qd72test::jsonRekordu(5, 5), false); }, 10000))
        << stanTeraz();
}

// A broker of MQTT 3.1.1 refuses the MQTT 5 CONNECT as its version says: the publisher asks
// again in 3.1.1. Here a listener plays that broker's first two answers.
TEST(RecorderPublisherLink, ABrokerOfMqtt311IsAskedAgainInItsVersion) {
    // Uses no fixture, so it runs without Mosquitto installed. The port is left at 0 for the
    // system to choose, and getsockname() reads back which one it was.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 8), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &d), 0);
    std::mutex m;
    std::vector<int> wersje;  // the protocol level of each CONNECT
    std::thread broker([&] {
        for (int polaczen = 0; polaczen < 8; ++polaczen) {
            const int k = ::accept(s, nullptr, nullptr);
            // accept() fails once the test shuts the listening socket down, and that ends the
            // thread if no 3.1.1 connection has ended it before.
            if (k < 0) return;
            unsigned char b[512];
            std::size_t n = 0;
            pollfd p{k, POLLIN, 0};
            // TCP may deliver the CONNECT in pieces, so this reads on until there are 9 bytes:
            // type, remaining length, 6 bytes of protocol name and, at index 8, the level. It
            // gives up after 3 s without data.
            while (n < 9 && ::poll(&p, 1, 3000) == 1) {
                const ssize_t r = ::read(k, b + n, sizeof b - n);
                if (r <= 0) break;
                n += static_cast<std::size_t>(r);
            }
            // CONNECT: type, remaining length (one byte here), "\0\4MQTT", level.
            if (n >= 9 && b[0] == 0x10) {
                const int wersja = b[8];
                {
                    std::lock_guard<std::mutex> g(m);
                    wersje.push_back(wersja);
                }
                // A CONNACK: type 0x20, 2 bytes to follow, no session present, and the return
                // code. Level 4 is MQTT 3.1.1 and gets 0, accepted; level 5 gets 1, the 3.1.1 code
                // for a protocol version that is not supported.
                const unsigned char odpowiedz[] = {0x20, 0x02, 0x00, static_cast<unsigned char>(wersja == 4 ? 0 : 1)};
                if (::write(k, odpowiedz, sizeof odpowiedz) < 0) {
                }
                if (wersja == 4) {
                    // Keeps the accepted connection open and swallows what arrives, until the
                    // publisher closes it or is silent for 3 s. Closing at once would look like a
                    // lost connection.
                    while (::poll(&p, 1, 3000) == 1 && ::read(k, b, sizeof b) > 0) {
                    }
                    ::close(k);
                    return;
                }
            }
            ::close(k);
        }
    });

    QTemporaryDir dir;
    qd72::OpcjeMqtt o;
    o.wlaczone = true;
    o.host = "127.0.0.1";
    o.port = ntohs(a.sin_port);
    TZdarzenia z;
    {
        // The inner block ends the publisher before the listener is closed, so it makes no further
        // attempts that would add to wersje.
        TPublikatorMqtt pub(o, dir.path().toStdString(), z.odbiorca());
        std::string blad;
        ASSERT_TRUE(pub.uruchom(blad)) << blad;
        EXPECT_TRUE(z.czekaj("MQTT: połączono z"));
    }
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
    // After the join the thread no longer writes, so wersje can be read below without the lock.
    broker.join();
    EXPECT_EQ(wersje, (std::vector<int>{5, 4}));
    EXPECT_EQ(z.ile("nie obsługuje MQTT 5; połączenie w MQTT 3.1.1"), 1);
}

// Runs one publisher with the right password and one with a wrong one against a broker that wants
// a login. It checks the refusal and the hint about file permissions, and that neither password
// turns up in an event.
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

    // The files hold the user name on the first line and the password on the second. They differ
    // in their permissions as well: the right one is closed to others, the wrong one can be read
    // by them, so just the second should draw the hint.
    const std::string dobre = folder() + "/auth", zle = folder() + "/auth-zle";
    std::ofstream(dobre) << "jan\ntajne123\n";
    std::ofstream(zle) << "jan\nzle-haslo\n";
    ::chmod(dobre.c_str(), 0600);
    ::chmod(zle.c_str(), 0644);

    TZdarzenia z;
    auto pub = publikator({"--mqtt", broker.url(), "--mqtt-auth", dobre}, folder(), z);
    publikuj(*pub, 1, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pierwszeSeq(sub.wiadomosci(), tematRekordow).size() >= 5; }, 15000));

    // A folder of its own, because the first publisher is still running and holds the queue in the
    // other.
    QTemporaryDir drugi;
    TZdarzenia zz;
    auto odrzucony = publikator({"--mqtt", broker.url(), "--mqtt-auth", zle}, drugi.path().toStdString(), zz);
    ASSERT_TRUE(zz.czekaj("broker odmówił połączenia: "));
    // Two more attempts, refused the same way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.wDzienniku("disconnected, not authorised.") >= 3; }, 5000));
    // The log shows three refused connections by now, so the single event proves that repeats are
    // held back.
    EXPECT_EQ(zz.ile("MQTT: " + broker.url() + ": "), 1) << "a refusal that repeats is said once";
    EXPECT_EQ(zz.ile("chmod 600"), 1) << "a password file others may read is pointed out";
    EXPECT_EQ(z.ile("chmod 600"), 0);
    for (const auto& zdarzenia : {z.wszystkie(), zz.wszystkie()})
        for (const std::string& l : zdarzenia) {
            EXPECT_EQ(l.find("tajne123"), std::string::npos) << l;
            EXPECT_EQ(l.find("zle-haslo"), std::string::npos) << l;
        }
}

// Makes two certificate authorities and a broker certificate signed by the first. A publisher that
// trusts the first one has to get through; one that trusts the second must not connect, and its
// record must not arrive.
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

    // The broker gets two listeners: the plain one, which the subscriber uses, and one with TLS on
    // a port of its own. Trouble with certificates therefore cannot affect what the subscriber
    // sees.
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
    ASSERT_EQ(qd72test::publikujRekord(*obcy, 1, "QD72OBCY"), TPublikatorMqtt::Przyjecie::wKolejce);
    ASSERT_TRUE(zz.czekaj("MQTT: " + url + ": nie można połączyć: "));
    EXPECT_EQ(zz.ile("certificate verify failed"), 1) << zz.wszystkie().front();
    // Its next attempt fails the same way: the publisher that trusts the broker made one
    // connection to the TLS port, the other one two by now.
    const std::string naPorcie = " on port " + std::to_string(portTls) + ".";
    // Counts the lines in the broker's log that name the TLS port. One comes from the publisher
    // that trusts the broker, so 3 means that the other has tried at least twice and the check for
    // "połączono" covers a retry as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.wDzienniku(naPorcie) >= 3; }, 5000));
    EXPECT_EQ(zz.ile("połączono"), 0) << zz.wszystkie().front();
    for (const TWiadomosc& m : sub.wiadomosci()) EXPECT_EQ(m.temat.find("QD72OBCY"), std::string::npos);
}

// Connections to a loopback port still waiting for the other side's answer (SYN_SENT).
int bezOdpowiedzi(int port) {
    // The fields after the line number are the local address, the remote address and the state, in
    // hexadecimal. State 02 is SYN_SENT. The remote port follows the colon: 0100007F:1F90 stands
    // for port 0x1F90 = 8080.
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
    // Shows that neither publikuj() nor the destructor waits for a connect that hangs, and that
    // the record is still there for the next publisher on the folder.
    const int gluchy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    ASSERT_EQ(::bind(gluchy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(gluchy, 0), 0);
    ASSERT_EQ(::getsockname(gluchy, reinterpret_cast<sockaddr*>(&a), &d), 0);
    std::vector<int> kolejka;
    // Eight connects are more than a queue of length 0 takes. The sockets are non-blocking, so
    // those that get no answer do not hold up the test, and they stay open to keep the queue full.
    for (int i = 0; i < 8; ++i) {
        kolejka.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        (void)::connect(kolejka.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const int proba = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(proba, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{proba, POLLOUT, 0};
    // poll() returns 0 when the time runs out, which means that the probe was neither accepted nor
    // refused within 300 ms. That is the state the test needs; elsewhere it is skipped after
    // closing the sockets.
    const bool wisi = ::poll(&p, 1, 300) == 0;
    ::close(proba);
    if (!wisi) {
        for (const int s : kolejka) ::close(s);
        ::close(gluchy);
        GTEST_SKIP() << "this system completes connects beyond a full listen queue";
    }

    // Some of the eight connects above are themselves waiting for an answer. Their number is the
    // baseline, and the connect of the publisher shows as one more.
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
    // The record is taken into the queue without a connection, so the call has to return well
    // before any network timeout.
    EXPECT_EQ(qd72test::publikujRekord(*pub, 1), TPublikatorMqtt::Przyjecie::wKolejce);
    EXPECT_LT(zegar.elapsed(), 1000) << "the caller waited for the network";
    // The publisher is in its first connect now: one more connection waits for an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bezOdpowiedzi(ntohs(a.sin_port)) > wKolejce; }, 5000));
    zegar.restart();
    pub.reset();
    EXPECT_LT(zegar.elapsed(), 3000) << "the end waited for the connect";

    // The record stays queued for the next run.
    TZdarzenia z2;
    // Possible because the first publisher is gone and has let go of the folder. The broker is
    // still deaf, so seq 1 can only come from the queue on disk.
    TPublikatorMqtt nastepny(o, dir.path().toStdString(), z2.odbiorca());
    ASSERT_TRUE(nastepny.uruchom(blad)) << blad;
    EXPECT_EQ(nastepny.stan().ostatniSeq, 1u);
    EXPECT_TRUE(z2.czekaj("MQTT: w kolejce czekają rekordy seq 1-1 z poprzedniego uruchomienia"));
    for (const int s : kolejka) ::close(s);
    ::close(gluchy);
}

}  // namespace
