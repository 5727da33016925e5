// qd72hub end to end with real parts: a Mosquitto broker, two sites (qd72rec fed by
// qd72sim over TCP), the hub as a process on SQLite and on a throw-away PostgreSQL 15. Every
// record of both sites is stored once, whatever is killed or restarted, within 30 s of
// things being back; bad input is refused, counted and said; old records go, hourly rows stay.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hub/baza.h"
#include "hub_pomoc.h"
#include "postgres_klaster.h"

namespace {

using namespace qd72test;

// In milliseconds, as qWaitFor takes it.
constexpr int doKonca = 30000;  // the store is complete this long after things are back

// Publishes as a site would, with a recorder's name (MQTT 5 user property) of its own choosing.
class TNadawca {
public:
    // Connects and starts the library's network thread, so that a test can publish at once. A null
    // client id makes the library pick one, which it allows only with a clean session.
    explicit TNadawca(int port) {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        // Must come before the connection is made, since the protocol version is agreed there and
        // user properties exist only from MQTT 5 on.
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // Called for a QoS 1 message once the broker has acknowledged it. It runs on the network
        // thread, which is why the counter is atomic.
        mosquitto_publish_v5_callback_set(m_, [](mosquitto*, void* o, int, int, const mosquitto_property*) {
            ++static_cast<TNadawca*>(o)->potwierdzone_;
        });
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    // The order matters: without the disconnect the unforced loop_stop would wait for a thread
    // that does not end, and the client may be destroyed only when that thread is gone.
    ~TNadawca() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    // Without a recorder name the message carries no user property, as for a status message whose
    // topic names the recorder already.
    void wyslij(const std::string& temat, const std::string& tresc, const char* rejestrator = nullptr) {
        mosquitto_property* w = nullptr;
        if (rejestrator) mosquitto_property_add_string_pair(&w, MQTT_PROP_USER_PROPERTY, "recorder", rejestrator);
        // QoS 1 and not retained. The length is passed along, so the body need not be valid JSON
        // or text.
        mosquitto_publish_v5(m_, nullptr, temat.c_str(), static_cast<int>(tresc.size()), tresc.data(), 1, false, w);
        // The library does not take over the property list, so it is freed here after each
        // publish.
        mosquitto_property_free_all(&w);
        ++wyslane_;
    }
    // Waits until the broker has acknowledged everything sent. That says nothing about the hub, so
    // tests wait for the stored rows separately.
    bool czekaj() {
        return QTest::qWaitFor([&] { return potwierdzone_ >= wyslane_; }, 10000);
    }

private:
    mosquitto* m_;
    std::atomic<int> potwierdzone_{0};
    // A plain int will do: it is touched only by the thread that calls wyslij and czekaj.
    int wyslane_ = 0;
};

// A well-formed record of the system QD72FAKE. The values are inserted as they are, so a test can
// compare the stored text with what it sent.
std::string rekordJson(std::uint64_t seq, const std::string& czas, const std::string& wartosci) {
    return "{\"seq\": " + std::to_string(seq) + ", \"system\": \"QD72FAKE\", \"time\": \"" + czas +
           "\", \"values\": " + wartosci + ", \"battery\": 4.0, \"temperature\": 21.0, \"error\": \"000000\"}";
}

class HubEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (programMosquitto().isEmpty()) GTEST_SKIP() << "no Mosquitto";
        QDir(dir.path()).mkpath("broker");
        // Mosquitto saves its state every second, so the file left by a killed broker is at most
        // about that old.
        broker = std::make_unique<TBroker>(dir.filePath("broker").toStdString(),
                                           std::vector<std::string>{"autosave_interval 1"}, true);
        ASSERT_TRUE(broker->uruchom());
    }
    // Starts the sites alfa and beta, each with its logger. A subfolder of its own gives a second
    // round empty measurement files, so its seqs start at 1 again.
    void miejsca(int okresMs = 50, const QString& podfolder = "miejsca") {
        for (const char* n : {"alfa", "beta"}) {
            auto m = std::make_unique<TMiejsce>(dir.filePath(podfolder), n, QString("QD72") + QString(n).toUpper());
            // Returns once the recorder accepts connections on its port, so the logger started
            // next finds it listening.
            ASSERT_TRUE(m->uruchom(broker->url()));
            m->uruchomLogger(okresMs);
            site.push_back(std::move(m));
        }
    }
    // The arguments for a hub on PostgreSQL (a database of its own for this test).
    QStringList postgres(std::string& uri) {
        // Static for the same reason as the databases' names must differ: the cluster outlives the
        // fixture.
        static int n = 0;
        std::string b;
        // Uses the cluster without a check, so a test has to skip itself first when there is none.
        uri = qd72test::klasterTestow()->baza("hub" + std::to_string(++n), b);
        EXPECT_FALSE(uri.empty()) << b;
        return {"--db", QString::fromStdString(uri), "--db-passfile", QString::fromStdString(qd72test::klasterTestow()->plikHasla())};
    }
    // The + stands for exactly one topic level, so one hub takes in alfa, beta and the made-up
    // site obce.
    QStringList mqtt(QStringList dalej = {}) {
        return QStringList{"--mqtt", QString::fromStdString(broker->url()), "--mqtt-topic", "sites/+"} + dalej;
    }
    // With a uri the view reads PostgreSQL and ignores the folder; without one it opens the SQLite
    // file in the hub's folder, beside the running hub.
    std::unique_ptr<TPodglad> podglad(const QString& folderHuba, const std::string& uri = {}) {
        if (!uri.empty()) return std::make_unique<TPodglad>(qd72::hub::bazaPostgres(uri, qd72test::klasterTestow()->plikHasla()));
        return std::make_unique<TPodglad>(qd72::hub::bazaSqlite((folderHuba + "/qd72hub.db").toStdString()));
    }
    // The loggers stop; then every record of each site must be stored once.
    void czekajNaPelne(TPodglad& p, int ms = doKonca) {
        // Both loggers stop before the first count, so that no file grows while it is compared
        // with the store.
        for (auto& m : site) m->zatrzymajLogger();
        for (auto& m : site) {
            const long n = m->czekajNaKoniec();
            // Keeps a site that recorded next to nothing from passing as complete.
            ASSERT_GT(n, 10) << m->nazwa().toStdString();
            // Compares count, distinct count, lowest and highest seq. For 120 records this is "120
            // 120 1 120"; one stored twice would give "121 120 1 120", one lost from the middle
            // "119 119 1 120".
            EXPECT_TRUE(QTest::qWaitFor([&] { return p.seqMiejsca(m->nazwa()) == TPodglad::pelne(n); }, ms))
                << m->nazwa().toStdString() << ": " << p.seqMiejsca(m->nazwa()) << " of " << n;
        }
    }
    // Counts the records of all sites together. It shows that the stream is flowing, not that any
    // site is complete.
    bool czekajNaRekordy(TPodglad& p, long ile) {
        return QTest::qWaitFor([&] { return p.liczba("SELECT COUNT(*) FROM rekordy") >= ile; }, 30000);
    }

    // Members are destroyed in reverse order: first the sites, then the broker they publish to,
    // then the folder all of them write in.
    QTemporaryDir dir;
    std::unique_ptr<TBroker> broker;
    std::vector<std::unique_ptr<TMiejsce>> site;
};

// The CSV of a range from the hub against the site's own qd72rec --csv of its file.
void porownajCsv(const TMiejsce& m, const QStringList& bazaHuba, const QString& folderHuba) {
    // Once without units and once with them, since the header differs.
    for (const bool jednostki : {false, true}) {
        QProcess rec, hub;
        QStringList a{"--csv", m.folder() + "/pomiary.avd"};
        // The unit stands in the site's sensor files, not in the measurement file, so the recorder
        // needs its folder to name it.
        if (jednostki) a << "--units" << "--folder" << m.folder();
        rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), a);
        QStringList h = QStringList{"--folder", folderHuba} + bazaHuba +
                        QStringList{"--csv", m.nazwa(), m.system(), "2000-01-01", "2100-01-01"};
        if (jednostki) h << "--units";
        hub.start(QStringLiteral(QD72_BIN_DIR "/qd72hub"), h);
        // Both programs were started above and run side by side; each gets up to 30 s.
        ASSERT_TRUE(rec.waitForFinished(30000) && hub.waitForFinished(30000));
        const QByteArray z = rec.readAllStandardOutput(), zh = hub.readAllStandardOutput();
        EXPECT_EQ(hub.exitCode(), 0) << hub.readAllStandardError().toStdString();
        // Two empty outputs would also be equal, so there must be rows to compare.
        EXPECT_GT(z.count("\r\n"), 10);
        EXPECT_EQ(zh.toStdString(), z.toStdString()) << m.nazwa().toStdString() << (jednostki ? " --units" : "");
        if (jednostki) {
            // Only L1 has a unit in its sensor file, so only its heading carries one.
            EXPECT_TRUE(zh.startsWith("system,time,L1 [mm],L2,L3,L4\r\n")) << zh.left(80).toStdString();
        }
    }
}

TEST_F(HubEndToEnd, EveryRecordOfTwoSitesIsStoredOnceOnSqliteAndPostgresAndTheCsvIsTheSites) {
    if (!qd72test::klasterTestow()) GTEST_SKIP() << "no PostgreSQL 15";
    std::string uri;
    const QStringList pg = postgres(uri);
    // Each hub has a subscription of its own, so both receive every message and must end with the
    // same records. They start before the sites, so nothing is published before they run.
    THubProces naSqlite(dir.filePath("hub-sqlite"), mqtt());
    THubProces naPostgres(dir.filePath("hub-pg"), mqtt(pg));
    ASSERT_TRUE(naSqlite.uruchom());
    ASSERT_TRUE(naPostgres.uruchom());
    miejsca();
    auto s = podglad(naSqlite.folder());
    auto p = podglad(naPostgres.folder(), uri);
    ASSERT_TRUE(czekajNaRekordy(*s, 60));
    czekajNaPelne(*s);
    // The loggers are stopped by now, so this measures the PostgreSQL store against the same final
    // files.
    czekajNaPelne(*p);
    EXPECT_EQ(s->liczba("SELECT COUNT(*) FROM luki"), 0);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0);
    EXPECT_EQ(s->liczba("SELECT COUNT(*) FROM odrzucone"), 0) << naSqlite.dziennik().toStdString();
    for (const auto& m : site) {
        porownajCsv(*m, {}, naSqlite.folder());
        porownajCsv(*m, pg, naPostgres.folder());
    }
    // zatrzymaj gives -1 when the hub had to be killed or crashed, so 0 means it ended by itself
    // when asked.
    EXPECT_EQ(naSqlite.zatrzymaj(), 0);
    EXPECT_EQ(naPostgres.zatrzymaj(), 0);
}

TEST_F(HubEndToEnd, TenKillsOfTheHubWhileTheSitesPublishLoseNothing) {
    THubProces hub(dir.filePath("hub"), mqtt());
    ASSERT_TRUE(hub.uruchom());
    miejsca(40);
    auto p = podglad(hub.folder());
    long bylo = 0;
    for (int i = 0; i < 10; ++i) {
        // Fifteen more records than at the last kill prove that the restarted hub is storing again
        // before it is killed once more.
        ASSERT_TRUE(czekajNaRekordy(*p, bylo + 15)) << "kill " << i;
        bylo = p->liczba("SELECT COUNT(*) FROM rekordy");
        // A random 0 to 149 ms, so that the kills fall at different points of receiving and
        // storing.
        QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(150)));
        hub.zabij();
        ASSERT_TRUE(hub.uruchom());
    }
    czekajNaPelne(*p);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0) << "no gap where no site announced one";
    EXPECT_EQ(hub.zatrzymaj(), 0);
}

TEST_F(HubEndToEnd, ABrokerKilledMidStreamWithAndWithoutItsPersistence) {
    for (const bool trwaly : {true, false}) {
        SCOPED_TRACE(trwaly ? "persistent broker" : "broker without persistence");
        // Each round with sites and a hub of its own (all seqs from 1), on the one broker.
        THubProces hub(dir.filePath(trwaly ? "hub-t" : "hub-n"), mqtt());
        // The sites are called alfa and beta in both rounds and number from 1 in each. In a shared
        // store the second round's records would clash with the first's.
        ASSERT_TRUE(hub.uruchom());
        site.clear();
        miejsca(40, trwaly ? "miejsca-t" : "miejsca-n");
        auto p = podglad(hub.folder());
        ASSERT_TRUE(czekajNaRekordy(*p, 40));
        ::kill(static_cast<pid_t>(broker->pid()), SIGKILL);
        broker->zatrzymaj();
        // What it saved is lost too: the sessions, the messages queued for the hub.
        if (!trwaly) QFile::remove(dir.filePath("broker/mosquitto.db"));
        // The sites go on recording during this second, with no broker to publish to.
        QTest::qWait(1000);
        ASSERT_TRUE(broker->uruchom()) << "the same port: the sites and the hub come back to it";
        czekajNaPelne(*p);
        EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0);
        EXPECT_EQ(hub.zatrzymaj(), 0);
        site.clear();
    }
}

// Records published while the hub was down and the broker had lost its session: nothing
// newer comes to show them missing, so the hub asks each quiet recorder whether it has more.
TEST_F(HubEndToEnd, RecordsOfATailNobodyDeliveredAreFoundByAskingTheQuietRecorders) {
    THubProces hub(dir.filePath("hub"), mqtt());
    ASSERT_TRUE(hub.uruchom());
    miejsca(40);
    auto p = podglad(hub.folder());
    ASSERT_TRUE(czekajNaRekordy(*p, 40));
    // The hub goes first and the broker's saved state after it, so no queue is left that could
    // hand the hub what it missed.
    hub.zabij();
    ::kill(static_cast<pid_t>(broker->pid()), SIGKILL);
    broker->zatrzymaj();
    QFile::remove(dir.filePath("broker/mosquitto.db"));
    ASSERT_TRUE(broker->uruchom());
    // Only alfa is watched here; more than 20 new records in its file make a tail the hub has not
    // seen.
    const long bylo = site[0]->rekordow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return site[0]->rekordow() > bylo + 20; }, 20000)) << "the sites go on alone";
    // The loggers stop before the hub is back, so no later seq arrives to reveal the missing ones.
    // The recorders keep running, because they have to answer when the hub asks.
    for (auto& m : site) m->zatrzymajLogger();
    for (auto& m : site) m->czekajNaKoniec();
    ASSERT_TRUE(hub.uruchom());
    czekajNaPelne(*p);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0);
    EXPECT_EQ(hub.zatrzymaj(), 0);
}

TEST_F(HubEndToEnd, TwoHubsOfAShareGroupOneKilledForGoodLoseNothingAndDoubleNothing) {
    if (!qd72test::klasterTestow()) GTEST_SKIP() << "no PostgreSQL 15";
    std::string uri;
    const QStringList pg = postgres(uri);
    // In a share group the broker gives each message to one of the members, so neither hub sees
    // the whole stream. Both write to the same database, where the records come together.
    THubProces a(dir.filePath("hub-a"), mqtt(pg + QStringList{"--share", "huby"}));
    THubProces b(dir.filePath("hub-b"), mqtt(pg + QStringList{"--share", "huby"}));
    ASSERT_TRUE(a.uruchom());
    ASSERT_TRUE(b.uruchom());
    miejsca(40);
    auto p = podglad(a.folder(), uri);
    ASSERT_TRUE(czekajNaRekordy(*p, 60));
    // What the dead hub had received and not yet stored is found missing and asked for again.
    b.zabij();
    // The loggers still run, so the remaining hub receives newer seqs than those the killed one
    // took with it.
    QTest::qWait(2000);
    czekajNaPelne(*p);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0);
    EXPECT_EQ(a.zatrzymaj(), 0);
}

TEST_F(HubEndToEnd, ADatabaseRestartLosesNothing) {
    if (!qd72test::klasterTestow()) GTEST_SKIP() << "no PostgreSQL 15";
    std::string uri;
    THubProces hub(dir.filePath("hub"), mqtt(postgres(uri)));
    ASSERT_TRUE(hub.uruchom());
    miejsca(40);
    auto p = podglad(hub.folder(), uri);
    ASSERT_TRUE(czekajNaRekordy(*p, 40));
    qd72test::klasterTestow()->zatrzymaj(true);  // as a crash
    // Three seconds in which the hub receives records and cannot store them.
    QTest::qWait(3000);
    std::string b;
    // Other tests use this cluster too, so it has to be running again when this one ends.
    ASSERT_TRUE(qd72test::klasterTestow()->start(b)) << b;
    czekajNaPelne(*p);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM luki"), 0);
    // The log says that the database takes writes again. Without that line the hub would not have
    // noticed the outage, and the test would have shown nothing.
    EXPECT_NE(hub.dziennik().indexOf("baza znów przyjmuje zapisy"), -1) << hub.dziennik().toStdString();
    EXPECT_EQ(hub.zatrzymaj(), 0);
}

TEST_F(HubEndToEnd, JunkIsRefusedCountedAndSaidOnceAndARepeatWithOtherValuesIsKeptAside) {
    THubProces hub(dir.filePath("hub"), mqtt());
    ASSERT_TRUE(hub.uruchom());
    auto p = podglad(hub.folder());
    TNadawca n(broker->port());
    QTest::qWait(1500);  // the hub has subscribed
    const std::string czas = "2026-12-15T09:30:00+01:00";
    // The good first record, which the later messages with seq 1 are measured against.
    n.wyslij("sites/obce/QD72FAKE/record", rekordJson(1, czas, "{\"L1\": 1.25}"), "rec-x");
    n.wyslij("sites/obce/QD72FAKE/record", "{\"seq\": 2, \"system\": ", "rec-x");
    // Waits for the first refusal to be logged before sending more, so this line counts exactly 1
    // and the later refusals go into the next count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.dziennik().contains("odrzucono 1 wiadomości z sites/obce"); }, 10000))
        << hub.dziennik().toStdString();
    n.wyslij("sites/obce/QD72FAKE/record", "{\"system\": \"QD72FAKE\", \"time\": \"" + czas + "\", \"values\": {}}", "rec-x");
    n.wyslij("sites/obce/recorder/rec-x/status", "bogus");
    // The same seq and time with another value is refused; the message after it repeats the first
    // record exactly and is passed over without a refusal.
    n.wyslij("sites/obce/QD72FAKE/record", rekordJson(1, czas, "{\"L1\": 9.75}"), "rec-x");
    n.wyslij("sites/obce/QD72FAKE/record", rekordJson(1, czas, "{\"L1\": 1.25}"), "rec-x");
    // The cut-off message above also said seq 2, but it did not use up the number.
    n.wyslij("sites/obce/QD72FAKE/record", rekordJson(2, czas, "{\"L1\": 2.5}"), "rec-x");
    ASSERT_TRUE(n.czekaj());
    // Four refusals: the cut-off JSON, the record without a seq, the unknown status, and seq 1
    // with another value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->liczba("SELECT COUNT(*) FROM odrzucone") == 4; }, 10000))
        << p->liczba("SELECT COUNT(*) FROM odrzucone");
    EXPECT_EQ(p->wiersze("SELECT powod FROM odrzucone ORDER BY powod"),
              (std::vector<std::string>{"brak \"seq\"", "nieznany stan rejestratora",
                                        "seq 1 rejestratora rec-x już zapisany z innym czasem lub wartościami",
                                        "to nie jest obiekt JSON"}));
    EXPECT_EQ(p->wiersze("SELECT temat || ' ' || poczatek FROM odrzucone WHERE powod = 'to nie jest obiekt JSON'"),
              std::vector<std::string>{"sites/obce/QD72FAKE/record {\"seq\": 2, \"system\": "})
        << "kept with its topic and first bytes";
    EXPECT_EQ(p->wiersze("SELECT wartosci FROM rekordy ORDER BY seq"),
              (std::vector<std::string>{"{\"L1\": 1.25}", "{\"L1\": 2.5}"}))
        << "the stream went on, the first record stayed";
    // Gives a second "odrzucono" line time to appear, if the hub were to write one.
    QTest::qWait(1000);
    EXPECT_EQ(hub.dziennik().count("odrzucono"), 1) << "said once per topic prefix per minute\n"
                                                    << hub.dziennik().toStdString();
    EXPECT_EQ(hub.zatrzymaj(), 0);
    // One refusal was logged at once, so the other three of the four are left for the stop.
    EXPECT_NE(hub.dziennik().indexOf("odrzucono 3 wiadomości z sites/obce"), -1)
        << "the rest of the count is said at the stop\n" << hub.dziennik().toStdString();
}

TEST_F(HubEndToEnd, RetentionDropsWhatIsOldAndKeepsTheHourlyRows) {
    // The real clock, because the hub runs as a process and measures age by its own.
    const std::int64_t teraz = QDateTime::currentMSecsSinceEpoch();
    auto iso = [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
    };
    {
        THubProces hub(dir.filePath("hub"), mqtt({"--keep", "30"}));
        ASSERT_TRUE(hub.uruchom());
        TNadawca n(broker->port());
        QTest::qWait(1500);
        std::uint64_t seq = 0;
        // Seqs 1-3 are ten days old, 4-6 five days and 7-9 from today. All lie two hours further
        // back, so even today's hour has closed.
        for (const int dni : {10, 5, 0})
            for (int i = 0; i < 3; ++i)
                n.wyslij("sites/obce/QD72FAKE/record",
                         rekordJson(++seq, iso(teraz - dni * 86400000LL - 7200000 + i * 1000), "{\"L1\": 2.5}"), "rec-x");
        ASSERT_TRUE(n.czekaj());
        auto p = podglad(hub.folder());
        ASSERT_TRUE(QTest::qWaitFor([&] { return p->liczba("SELECT COUNT(*) FROM rekordy") == 9; }, 10000));
        // The hours closed long ago are computed by the hub's upkeep.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p->liczba("SELECT COUNT(*) FROM godzinowe") == 3; }, 20000));
        // Stops only after the three hourly rows are there. Had the shorter limit come first, the
        // oldest records would be gone before their hour was computed.
        EXPECT_EQ(hub.zatrzymaj(), 0);
    }
    // The same folder and so the same database, now with a limit of 7 days.
    THubProces hub(dir.filePath("hub"), mqtt({"--keep", "7"}));
    ASSERT_TRUE(hub.uruchom());
    auto p = podglad(hub.folder());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->liczba("SELECT COUNT(*) FROM rekordy") == 6; }, 20000))
        << hub.dziennik().toStdString();
    // Seqs 1-3 were ten days old and went, so the lowest left is 4.
    EXPECT_EQ(p->liczba("SELECT MIN(seq) FROM rekordy"), 4);
    EXPECT_EQ(p->liczba("SELECT COUNT(*) FROM godzinowe"), 3) << "hourly rows are kept (--keep-hourly: for ever)";
    EXPECT_NE(hub.dziennik().indexOf("retencja: usunięto 3 rekordów starszych niż 7 dni"), -1);
    EXPECT_EQ(hub.zatrzymaj(), 0);
}

// Exit codes as qd72rec's: 2 for a bad option, 78 for what only an edit fixes; a wrong
// option or an unreadable file makes no database; a secret is never repeated.
TEST(HubProgram, ExitCodesHelpAndVersion) {
    // One folder for all the cases, so the check at the end covers each run that was pointed at
    // it.
    QTemporaryDir dir;
    struct {
        QStringList argumenty;
        int kod;
        // An empty text fits any output, so such a case checks the exit code alone.
        const char* na;  // the start of stderr's or stdout's first line
    } const przypadki[] = {
        {{"--bogus"}, 2, "qd72hub: nieznana opcja \"--bogus\" (zob. --help)"},
        {{"--mqtt", "mqtt://h", "--db", "postgresql://jan:tajne@h/db"}, 2, "qd72hub: --db: hasło nie może stać w adresie"},
        {{"--mqtt", "mqtt://h", "--keep", "0"}, 2, "qd72hub: --keep: liczba dni od 1 do 36500"},
        {{"--mqtt", "mqtt://h", "--mqtt-topic", "sites/#"}, 2, "qd72hub: --mqtt-topic: filtr nie może"},
        {{"--mqtt", "mqtt://h", "--share", "a/b"}, 2, "qd72hub: --share: nazwa grupy"},
        {{"--folder", dir.path()}, 2, "qd72hub: brak adresu brokera (--mqtt URL)"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--folder", dir.filePath("nie-ma")}, 78, "qd72hub: nie ma folderu"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-auth", dir.filePath("nie-ma"), "--folder", dir.path()}, 78, ""},
        {{"--csv", "a", "b", "2026-01-01"}, 2, "qd72hub: --csv wymaga: MIEJSCE SYSTEM OD DO"},
        {{"--folder", dir.path(), "--csv", "a", "b", "2026-01-01", "2027-01-01"}, 78, "qd72hub: nie ma bazy"},
        {{"--version"}, 0, "qd72hub "},
        {{"--help"}, 0, "qd72hub: rekordy wszystkich miejsc"},
    };
    for (const auto& p : przypadki) {
        QProcess h;
        h.start(QStringLiteral(QD72_BIN_DIR "/qd72hub"), p.argumenty);
        ASSERT_TRUE(h.waitForFinished(20000));
        const QString wy = QString::fromUtf8(h.readAllStandardOutput()), bl = QString::fromUtf8(h.readAllStandardError());
        EXPECT_EQ(h.exitCode(), p.kod) << p.argumenty.join(' ').toStdString() << "\n" << bl.toStdString();
        // Help and version go to standard output with code 0, complaints to standard error. Only
        // the start is compared, as the rest may hold paths or longer explanations.
        EXPECT_TRUE((p.kod == 0 ? wy : bl).startsWith(QString::fromUtf8(p.na))) << p.argumenty.join(' ').toStdString()
                                                                                  << ": " << bl.toStdString();
        // The password from the --db case must not show up in the message that refuses it.
        EXPECT_FALSE(bl.contains("tajne"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("qd72hub.db"))) << "nothing made for a run that could not start";
}

}  // namespace
