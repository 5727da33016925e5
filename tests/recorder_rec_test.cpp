// qd72rec as a process: its options, its exit codes, and what it records over TCP and
// over the serial port, the same lines as the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

#include "folder_testowy.h"
#include "wolny_port.h"
#include "link_sim.h"
#include "link/tcp_serwer.h"
#include "recorder/obsluga_alarmow.h"
#include "recorder/opcje_rec.h"

using namespace qd72;
using namespace qd72::test;

namespace {


// The record lines of a file with their time of recording masked.
QStringList bezCzasu(const QByteArray& plik) {
    QString t = QString::fromLatin1(plik);
    t.replace(QRegularExpression(R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), " <czas>");
    return t.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// One qd72rec process in a folder of its own.
struct ProcesRec {
    QTemporaryDir katalog;
    QProcess rec;
    QString wyjscie;

    QString sciezka(const QString& n) const { return QDir(katalog.path()).filePath(n); }
    QByteArray czytaj(const QString& n) const {
        QFile f(sciezka(n));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int rekordy() const { return static_cast<int>(czytaj("pomiary.avd").count("\r\n")); }
    // The recorder has handled n frames: with --verbose it logs each record line.
    bool zapisaneWszystkie(int n) {
        wyjscie += QString::fromUtf8(rec.readAll());
        return wyjscie.count(QRegularExpression(R"(\d\d:\d\d:\d\d QD72)")) >= n;
    }
    bool uruchom(const QStringList& opcje) {
        rec.setProcessChannelMode(QProcess::MergedChannels);
        rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), QStringList{"--folder", katalog.path()} + opcje);
        return rec.waitForStarted(10000);
    }
    bool czekajNaLog(const QString& tekst, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                wyjscie += QString::fromUtf8(rec.readAll());
                return wyjscie.contains(tekst);
            },
            ms);
    }
    int zatrzymaj() {
        ::kill(static_cast<pid_t>(rec.processId()), SIGTERM);
        EXPECT_TRUE(rec.waitForFinished(10000));
        wyjscie += QString::fromUtf8(rec.readAll());
        return rec.exitStatus() == QProcess::NormalExit ? rec.exitCode() : -1;
    }
};

class Rec : public ::testing::Test, public ProcesRec {
protected:
    // qd72rec whose disk is full at 300 bytes (a file size limit on its process), and a
    // logger that has sent it twenty frames.
    void dyskPelnyPo20Ramkach(QTcpSocket& k) {
        const quint16 port = wolnyPort();
        zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
        zapiszCzujnik(katalog.path(), 1, "L1");
        rec.setChildProcessModifier([] {
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = 300;
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        ASSERT_TRUE(uruchom({"--verbose"}));
        ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP")) << wyjscie.toStdString();
        k.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(k.waitForConnected(5000));
        for (int i = 0; i < 20; ++i) k.write("QD72L4N7608  00:00:01  L1  " + QByteArray::number(i) + ".5 < >\r");
    }
};

}  // namespace

TEST(OpcjeRec, CommandLine) {
    QString blad;
    const auto o = czytajOpcjeRec({"--folder", "/var/lib/qd72", "--poll-usb", "--verbose", "--mqtt",
                                   "mqtt://127.0.0.1:1883", "--mqtt-topic=zaklad"},
                                  &blad);
    ASSERT_TRUE(o) << blad.toStdString();
    EXPECT_EQ(o->tryb, OpcjeRec::Tryb::rejestracja);
    EXPECT_EQ(o->folder, "/var/lib/qd72");
    EXPECT_TRUE(o->odpytujUsb);
    EXPECT_TRUE(o->gadatliwy);
    EXPECT_TRUE(o->mqttZLinii);
    EXPECT_EQ(o->mqtt.host, "127.0.0.1");
    EXPECT_EQ(o->mqtt.port, 1883);
    EXPECT_EQ(o->mqtt.prefiks, "zaklad");

    const auto csv = czytajOpcjeRec({"--csv", "pomiary.avd", "--sep", ";"}, &blad);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->tryb, OpcjeRec::Tryb::csv);
    EXPECT_EQ(csv->separator, u';');
    // "--x=VALUE" reads as "--x VALUE".
    const auto rowne = czytajOpcjeRec({"--folder=/var/lib/qd72", "--csv=a.avd", "--sep=;", "--listen=::1"}, &blad);
    ASSERT_TRUE(rowne) << blad.toStdString();
    EXPECT_EQ(rowne->folder, "/var/lib/qd72");
    EXPECT_EQ(rowne->plikCsv, "a.avd");
    EXPECT_EQ(rowne->separator, u';');
    EXPECT_EQ(rowne->nasluch, "::1");
    EXPECT_EQ(rowne->maxLoggerow, 1000);
    for (const auto& [opcje, n] : {std::pair{QStringList{"--max-loggers", "1"}, 1},
                                   std::pair{QStringList{"--max-loggers=100000"}, 100000}}) {
        const auto m = czytajOpcjeRec(opcje, &blad);
        ASSERT_TRUE(m) << blad.toStdString();
        EXPECT_EQ(m->maxLoggerow, n);
    }
    const auto alarm = czytajOpcjeRec({"--on-alarm", "/usr/local/bin/poczta", "--on-alarm-limit=3600"}, &blad);
    ASSERT_TRUE(alarm) << blad.toStdString();
    EXPECT_EQ(alarm->naAlarm, "/usr/local/bin/poczta");
    EXPECT_EQ(alarm->limitNaAlarmS, 3600);
    EXPECT_EQ(czytajOpcjeRec({"--on-alarm", "x"}, &blad)->limitNaAlarmS, 30);
    EXPECT_TRUE(pomocRec().contains(QString::fromUtf8("\"--opcja=WARTOŚĆ\"")));

    for (const QStringList& zle : {QStringList{"--bogus"}, QStringList{"--folder"}, QStringList{"--sep", "|"},
                                   QStringList{"--set", "port"}, QStringList{"--mqtt"},
                                   QStringList{"--max-loggers", "0"}, QStringList{"--max-loggers", "100001"},
                                   QStringList{"--max-loggers", "1e3"}, QStringList{"--max-loggers"},
                                   QStringList{"--csv", "a.avd", "--set", "port=x"}, QStringList{"--on-alarm="},
                                   QStringList{"--on-alarm", "x", "--on-alarm-limit", "0"},
                                   QStringList{"--on-alarm", "x", "--on-alarm-limit", "3601"},
                                   QStringList{"--on-alarm-limit", "5"}}) {
        blad.clear();
        EXPECT_FALSE(czytajOpcjeRec(zle, &blad)) << zle.join(' ').toStdString();
        EXPECT_FALSE(blad.isEmpty());
        EXPECT_FALSE(blad.contains('\n'));
    }
}

TEST(OpcjeRec, SetChangesOneSettingAtATime) {
    Ustawienia u;
    QString blad;
    for (const char* kv : {"port=/dev/ttyUSB0", "tcp-port=9000", "file=x.avd", "period=00:00:05", "every=3",
                           "lines=50", "all=yes", "server=no", "lock-zeroing=no", "user=Łucja"})
        EXPECT_TRUE(zastosujUstawienie(u, QString::fromUtf8(kv), &blad)) << kv << blad.toStdString();
    EXPECT_EQ(u.portCom, "/dev/ttyUSB0");
    EXPECT_EQ(u.portTcp, "9000");
    EXPECT_EQ(u.plik, "x.avd");
    EXPECT_EQ(u.okres, QTime(0, 0, 5));
    EXPECT_EQ(u.co, 3);
    EXPECT_EQ(u.maxLinii, 50);
    EXPECT_TRUE(u.wszystkie);
    EXPECT_FALSE(u.serwerNaStarcie);
    EXPECT_FALSE(u.blokujZerowanie);
    EXPECT_EQ(u.uzytkownik, QString::fromUtf8("Łucja"));
    // What the settings file's reader refuses, --set refuses; what it clamps, --set clamps.
    for (const char* kv : {"every=0x", "tcp-port=0", "tcp-port=65536", "tcp-port=abc", "tcp-port=", "period=25:00",
                           "all=maybe", "kolor=red", "lines=1.5"})
        EXPECT_FALSE(zastosujUstawienie(u, QString::fromUtf8(kv), &blad)) << kv;
    EXPECT_TRUE(zastosujUstawienie(u, "tcp-port=65535", &blad));
    EXPECT_TRUE(zastosujUstawienie(u, "tcp-port=1", &blad));
    EXPECT_TRUE(zastosujUstawienie(u, "every=101", &blad));
    EXPECT_EQ(u.co, 100);
    EXPECT_TRUE(zastosujUstawienie(u, "lines=10000", &blad));
    EXPECT_EQ(u.maxLinii, 9999);
}

TEST_F(Rec, RecordsWhatTheWindowRecordsAndStopsCleanly) {
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
    for (int i = 1; i <= 2; ++i) zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    ASSERT_TRUE(uruchom({}));
    ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP " + QString::number(port))) << wyjscie.toStdString();
    QTcpSocket k;
    k.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(k.waitForConnected(5000));
    k.write("QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >\r"
            "GET / HTTP/1.1\r\n"
            "QD72NOWY 00:00:01 L1 5 < >\r");
    ASSERT_TRUE(k.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() == 2; }, 10000));
    EXPECT_EQ(zatrzymaj(), 0);
    EXPECT_EQ(bezCzasu(czytaj("pomiary.avd")),
              QStringList({"QD72L4N7608 <czas> L1 -29.89 L2 -30.57", "QD72NOWY <czas>    L1 5.0"}));
    EXPECT_TRUE(wyjscie.contains("połączenia: ")) << wyjscie.toStdString();
    EXPECT_TRUE(wyjscie.contains("zatrzymano"));
    EXPECT_FALSE(wyjscie.contains("QD72L4N7608 ")) << "no line per record without --verbose";
}

TEST(RecStart, AFailureToStartIsOneLineAndNonZero) {
    QTcpServer zajety;
    ASSERT_TRUE(zajety.listen(QHostAddress::Any, 0));
    struct Przypadek {
        const char* nazwa;
        std::function<void(ProcesRec&)> przygotuj;
        QStringList opcje;
        int kod;
    } przypadki[] = {
        {"bad option", [](ProcesRec&) {}, {"--bogus"}, 2},
        {"unreadable settings", [](ProcesRec& r) { QDir(r.katalog.path()).mkdir("qd72progconfig.txt"); }, {}, 1},
        {"port taken",
         [&](ProcesRec& r) { zapiszUstawieniaTestowe(r.katalog.path(), QString::number(zajety.serverPort()), false); },
         {},
         1},
        // Settings line 3 above 65535: never another port, one line, exit 1.
        {"no TCP port", [&](ProcesRec& r) { zapiszUstawieniaTestowe(r.katalog.path(), "70000", false); }, {}, 1},
        {"--listen no address", [](ProcesRec&) {}, {"--listen", "lokalny"}, 1},
        {"--on-alarm no program", [](ProcesRec&) {}, {"--on-alarm", "/nie/ma/takiego"}, 2},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        ProcesRec r;
        p.przygotuj(r);
        ASSERT_TRUE(r.uruchom(p.opcje));
        ASSERT_TRUE(r.rec.waitForFinished(10000));
        EXPECT_EQ(r.rec.exitCode(), p.kod);
        const QString w = QString::fromUtf8(r.rec.readAll()).trimmed();
        EXPECT_FALSE(w.isEmpty());
        EXPECT_FALSE(w.contains(QString::fromUtf8("nasłuch na porcie"))) << w.toStdString();
    }
}

// --poll-usb asks the serial port every period; a logger unplugged and plugged in again
// (here: the port's name pointing at a new simulated logger) is picked up.
TEST_F(Rec, PollsTheSerialPortAndPicksUpAReplug) {
    qd72test::TSymulator pierwszy;
    ASSERT_TRUE(pierwszy.uruchom({"--name", "QD72L4N7608", "--channels", "2"}));
    const QString port = sciezka("tty");
    ASSERT_TRUE(QFile::link(QString::fromStdString(pierwszy.sciezka), port));
    Ustawienia u = ustawieniaTestowe(katalog.path(), QString::number(wolnyPort()), false);
    u.portCom = port;
    u.okres = QTime(0, 0, 1);
    ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));
    ASSERT_TRUE(uruchom({"--poll-usb"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() >= 2; }, 10000)) << wyjscie.toStdString();

    // Unplugged: the name leads nowhere first, so that no other terminal that takes the
    // freed pseudo-terminal's number is ever asked.
    QFile::remove(port);
    ASSERT_TRUE(czekajNaLog("łącze: ")) << wyjscie.toStdString();
    pierwszy.zatrzymaj();
    const int przed = rekordy();
    qd72test::TSymulator drugi;
    ASSERT_TRUE(drugi.uruchom({"--name", "QD72L4N7609", "--channels", "2"}));
    ASSERT_TRUE(QFile::link(QString::fromStdString(drugi.sciezka), port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return czytaj("pomiary.avd").contains("QD72L4N7609 "); }, 10000));
    EXPECT_GT(rekordy(), przed);
    EXPECT_EQ(zatrzymaj(), 0);
}

// --csv: the chart tab's conversion, as a command for batches of files.
TEST(RecCsv, WritesTheMeasurementFileAsCsv) {
    QProcess p;
    p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--csv", QStringLiteral(QD72_TEST_DATA "/wykres.avd"), "--sep", ";"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray csv = p.readAllStandardOutput();
    EXPECT_TRUE(csv.startsWith("system;time;L1;L2;L3;L4;L5;L10;L12;L13;T\r\n")) << csv.toStdString();
    EXPECT_TRUE(csv.contains("QD72L4N7608;2026-12-14 09:30:00;-29,89;-30,57;-30,61;-30,30;;;;;\r\n"));
    EXPECT_EQ(csv.count("\r\n"), 6);

    p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--csv", "/nie/ma/takiego.avd"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("takiego.avd"));
}

// --csv --units: the header names the units of the folder's sensors, a logger's own set for
// its labels; without --units the header is as it was.
TEST(RecCsv, UnitsFromTheFoldersSensors) {
    QTemporaryDir k;
    QDir(k.path()).mkpath("sensors/QD72B");
    const auto zapisz = [&](const QString& n, const QByteArray& t) {
        QFile f(QDir(k.path()).filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(t);
    };
    zapisz("sensors/a.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\nJednostka mm\r\n");
    zapisz("sensors/c.txt", "Chanel L2\r\nInput 2\r\nS_C 0\r\ns_b 1\r\nJednostka \xB0" "C\r\n");
    zapisz("sensors/QD72B/b.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\nJednostka bar\r\n");
    zapisz("p.avd", "QD72A 2026-12-14 09:30:00 L1 1 L2 2\r\nQD72B 2026-12-14 09:30:01 L1 3 L2 4\r\n");
    QProcess p;
    p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--csv", QDir(k.path()).filePath("p.avd"), "--units", "--folder", k.path()});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), QString::fromUtf8("system,time,\"L1 [mm, bar]\",L2 [°C]\r\n"
                                                           "QD72A,2026-12-14 09:30:00,1,2\r\n"
                                                           "QD72B,2026-12-14 09:30:01,3,4\r\n").toUtf8());
    p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--csv", QDir(k.path()).filePath("p.avd"), "--folder", k.path()});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("system,time,L1,L2\r\n"));
}

// A disk that fills up under the recorder (here a file size limit on its process): the
// file keeps whole records only, the log says it once, and once more when writing works again.
TEST_F(Rec, AFullDiskIsOneLineAndWholeRecords) {
    QTcpSocket k;
    ASSERT_NO_FATAL_FAILURE(dyskPelnyPo20Ramkach(k));
    ASSERT_TRUE(k.waitForBytesWritten(5000));
    ASSERT_TRUE(czekajNaLog("zapis nieudany: pomiary.avd")) << wyjscie.toStdString();
    // A marker frame after the twenty shows that all of them have been handled.
    k.write("QD72ZNACZNIK  00:00:01  L1  1.5 < >\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.state() == QProcess::Running && zapisaneWszystkie(21); }, 10000));
    const QByteArray plik = czytaj("pomiary.avd");
    EXPECT_LE(plik.size(), 300);
    EXPECT_TRUE(plik.endsWith("\r\n"));
    for (const QByteArray& l : plik.split('\n')) {
        if (l.isEmpty()) continue;
        EXPECT_TRUE(QRegularExpression(R"(^QD72L4N7608 \S+ \S+ +L1 \d*\.5\r$)").match(QString::fromLatin1(l)).hasMatch())
            << l.toStdString();
    }

    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    ASSERT_EQ(::prlimit(static_cast<pid_t>(rec.processId()), RLIMIT_FSIZE, &r, nullptr), 0);
    k.write("QD72L4N7608  00:00:01  L1  99.5 < >\r");
    ASSERT_TRUE(czekajNaLog("zapis znów działa: pomiary.avd (")) << wyjscie.toStdString();
    EXPECT_EQ(wyjscie.count("zapis nieudany"), 1);
    // It names exactly the records not written: the 21 frames sent minus the records in the file.
    const auto m = QRegularExpression(R"(zapis znów działa: pomiary\.avd \((\d+) rekordów niezapisanych\))").match(wyjscie);
    ASSERT_TRUE(m.hasMatch()) << wyjscie.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), 21 - static_cast<int>(plik.count("\r\n")));
    EXPECT_TRUE(czytaj("pomiary.avd").endsWith(" L1 99.5\r\n"));
    EXPECT_EQ(zatrzymaj(), 0);
}

// A disk still full when qd72rec stops: the stop says how many records were not written.
TEST_F(Rec, AFullDiskAtTheStopSaysItsCount) {
    QTcpSocket k;
    ASSERT_NO_FATAL_FAILURE(dyskPelnyPo20Ramkach(k));
    k.write("QD72ZNACZNIK  00:00:01  L1  1.5 < >\r");
    ASSERT_TRUE(k.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return zapisaneWszystkie(21); }, 10000)) << wyjscie.toStdString();
    EXPECT_EQ(zatrzymaj(), 0);
    const int wPliku = static_cast<int>(czytaj("pomiary.avd").count("\r\n"));
    ASSERT_LT(wPliku, 21);
    EXPECT_TRUE(wyjscie.contains(QStringLiteral("zapis nadal nieudany przy zatrzymaniu (%1 rekordów niezapisanych)").arg(21 - wPliku)))
        << wyjscie.toStdString();
    EXPECT_EQ(wyjscie.count("zapis nadal nieudany"), 1);
}

// --set refuses what the settings reader would refuse: exit 2, one line, the file as it was.
TEST(RecSet, RefusesWhatTheReaderRefusesAndLeavesTheFile) {
    for (const char* zle : {"tcp-port=99999", "tcp-port=abc", "tcp-port=0", "every=x"}) {
        SCOPED_TRACE(zle);
        ProcesRec r;
        zapiszUstawieniaTestowe(r.katalog.path(), "8011", false);
        const QByteArray przed = r.czytaj("qd72progconfig.txt");
        ASSERT_TRUE(r.uruchom({"--set", QString::fromLatin1(zle)}));
        ASSERT_TRUE(r.rec.waitForFinished(10000));
        EXPECT_EQ(r.rec.exitCode(), 2);
        const QString w = QString::fromUtf8(r.rec.readAll()).trimmed();
        EXPECT_FALSE(w.isEmpty());
        EXPECT_FALSE(w.contains('\n')) << w.toStdString();
        EXPECT_EQ(r.czytaj("qd72progconfig.txt"), przed);
    }
}

// A file size limit of 0 (ulimit -f 0) with MQTT on: the recorder neither dies of SIGXFSZ
// writing its queue's state nor stops; it says the disk fails and goes on.
TEST_F(Rec, AFileSizeLimitOfZeroKillsNothing) {
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
    rec.setChildProcessModifier([] {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &r);
    });
    // A broker port nobody listens on: the publisher still starts and keeps its queue.
    ASSERT_TRUE(uruchom({"--mqtt", "mqtt://127.0.0.1:" + QString::number(wolnyPort())}));
    ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP")) << wyjscie.toStdString();
    QTcpSocket k;
    k.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(k.waitForConnected(5000));
    k.write("QD72L4N7608  00:00:01  L1  1.5 < >\r");
    ASSERT_TRUE(k.waitForBytesWritten(5000));
    ASSERT_TRUE(czekajNaLog("zapis nieudany: pomiary.avd")) << wyjscie.toStdString();
    EXPECT_EQ(rec.state(), QProcess::Running);
    EXPECT_EQ(zatrzymaj(), 0) << wyjscie.toStdString();
}

// --listen binds one address: the port answers there and nowhere else.
TEST_F(Rec, ListenBindsOneAddressOnly) {
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
    ASSERT_TRUE(uruchom({"--listen=::1"}));
    ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP")) << wyjscie.toStdString();
    QTcpSocket v6, v4;
    v6.connectToHost(QHostAddress::LocalHostIPv6, port);
    EXPECT_TRUE(v6.waitForConnected(5000));
    v4.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(v4.waitForConnected(2000));
    EXPECT_EQ(zatrzymaj(), 0);
}

// The connection ceiling: 1,200 unless more loggers are expected, never past what the
// descriptors allow (three quarters of what is left after 128).
TEST(RecLimit, TheConnectionCeilingFollowsTheLoggersWithinTheDescriptors) {
    const struct { std::uint64_t deskryptory; std::size_t najwiecej, sufit; } przypadki[] = {
        {1u << 20, 1200, 1200}, {1u << 20, 6064, 6064}, {4096, 6064, 2976}, {1024, 1200, 672}, {8214, 6064, 6064},
        {8213, 6064, 6063},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(TSerwerTcp::limitPolaczen(p.deskryptory, p.najwiecej), p.sufit) << p.deskryptory << " " << p.najwiecej;
    EXPECT_EQ(TSerwerTcp::limitPolaczen(1u << 20), 1200u);
}

// A thousand loggers, each on its own connection with its own name and value: every one is
// registered and every frame recorded once with its own value; the one past the limit is
// said, not registered.
TEST_F(Rec, AThousandLoggersEachRecordedOnce) {
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    if (r.rlim_cur < 2200 && r.rlim_max > r.rlim_cur) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    if (r.rlim_cur < 2200) GTEST_SKIP() << "too few descriptors for a thousand connections: " << r.rlim_cur;
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
    zapiszCzujnik(katalog.path(), 1, "L1");
    ASSERT_TRUE(uruchom({"--max-loggers", "1000"}));
    ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP " + QString::number(port))) << wyjscie.toStdString();
    // The ceiling keeps the 1,000 loggers and a fifth and 64 more, as far as its descriptors allow.
    const std::size_t sufit = r.rlim_max == RLIM_INFINITY ? 1264 : TSerwerTcp::limitPolaczen(r.rlim_max, 1264);
    EXPECT_TRUE(wyjscie.contains(QStringLiteral("najwyżej %1 połączeń, 1000 loggerów").arg(sufit)))
        << wyjscie.toStdString();

    // A thousand loggers besides the two known in advance fill the table; all stay connected.
    std::vector<std::unique_ptr<QTcpSocket>> polaczenia;
    for (int i = 0; i < 1001; ++i) {
        const QString nazwa = QStringLiteral("QD72N%1").arg(i);
        auto& k = *polaczenia.emplace_back(std::make_unique<QTcpSocket>());
        k.connectToHost(QHostAddress::LocalHost, port);
        k.write((nazwa + QStringLiteral(" 00:00:01 L1 %1.5 < >\r").arg(i)).toLatin1());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() >= 1001; }, 30000)) << rekordy();
    for (const auto& k : polaczenia) EXPECT_EQ(k->state(), QAbstractSocket::ConnectedState);
    ASSERT_TRUE(czekajNaLog(QStringLiteral("Tabela systemów jest pełna (1002)")));
    EXPECT_TRUE(wyjscie.contains(QStringLiteral("ostatni QD72N1000"))) << wyjscie.toStdString();
    EXPECT_EQ(zatrzymaj(), 0);

    std::map<int, QString> wiersze;
    const QRegularExpression wzor(R"(^QD72N(\d+) <czas>( +L1 (\d*)\.5)?$)");
    for (const QString& l : bezCzasu(czytaj("pomiary.avd"))) {
        const auto m = wzor.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int i = m.captured(1).toInt();
        EXPECT_TRUE(wiersze.emplace(i, l).second) << "twice: " << l.toStdString();
        if (i < 1000)
            EXPECT_EQ(m.captured(3), i == 0 ? QString() : QString::number(i)) << l.toStdString();  // its own value ("#.0": 0.5 is ".5")
        else
            EXPECT_TRUE(m.captured(2).isEmpty()) << l.toStdString();  // not registered: no values
    }
    EXPECT_EQ(wiersze.size(), 1001u);
}

namespace {

// An executable script in folder.
QString skrypt(const QString& folder, const QString& nazwa, const QByteArray& tresc) {
    const QString s = QDir(folder).filePath(nazwa);
    QFile f(s);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write("#!/bin/sh\n" + tresc);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return s;
}

// The first call hangs (its pid in "zawieszony"); every call keeps its arguments and its
// standard input.
const QByteArray obslugaZawieszajaca =
    "d=$(dirname \"$0\")\n"
    "cat > \"$d/wejscie.$$\"\n"
    "echo \"$*\" >> \"$d/argumenty\"\n"
    "if [ ! -e \"$d/zawieszony\" ]; then echo $$ > \"$d/zawieszony\"; exec sleep 60; fi\n";

bool zyje(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

// A handler that hangs is killed after its limit with what it started; the queued event
// still runs; what does not fit the queue is said once and counted.
TEST(RecNaAlarm, AHangingHandlerIsKilledAndTheNextStillRuns) {
    setenv("TZ", "UTC", 1);
    tzset();
    QTemporaryDir k;
    const QString program = skrypt(k.path(), "obsluga.sh", obslugaZawieszajaca);
    QStringList log;
    TObslugaAlarmow::Limity l;
    l.czasMs = 500;
    l.naRaz = 1;
    l.kolejka = 1;
    TObslugaAlarmow o(program, [&](const QString& t) { log << t; }, l);

    ZdarzenieAlarmu z;
    z.czas = std::chrono::system_clock::from_time_t(1797327000);  // 2026-12-15 09:30:00 UTC
    z.system = "QD72A";
    z.etykieta = "L1";
    z.poziom = PoziomAlarmu::alarm;
    z.wartosc = 36.0f;
    z.przecinek = 1;  // as its record shows it: "36.0"
    z.prog = 35;
    QElapsedTimer t;
    t.start();
    o.zdarzenie(z);
    ZdarzenieAlarmu lewy = z;
    lewy.poprzedni = PoziomAlarmu::alarm;
    lewy.poziom = PoziomAlarmu::brak;
    lewy.wartosc = 32.5f;
    o.zdarzenie(lewy);  // waits
    o.zdarzenie(z);     // no room: said
    o.zdarzenie(z);     // counted only
    EXPECT_EQ(o.trwajace(), 1);
    EXPECT_EQ(o.czekajace(), 1u);
    EXPECT_EQ(o.pominiete(), 2u);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("dalsze zdarzenia są pomijane")) << log[0].toStdString();

    const QString zawieszony = QDir(k.path()).filePath("zawieszony");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(zawieszony).size() > 0; }, 5000));
    QFile f(zawieszony);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto pid = static_cast<pid_t>(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.trwajace() == 0 && o.czekajace() == 0; }, 5000));
    EXPECT_GE(t.elapsed(), 500);
    EXPECT_FALSE(zyje(pid));
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    EXPECT_EQ(log[1], QString::fromUtf8("--on-alarm: %1 działał dłużej niż 0.5 s: przerwany").arg(program));
    EXPECT_EQ(log[2], QString::fromUtf8("--on-alarm: pominięto 2 zdarzeń (kolejka pełna)"));

    QFile a(QDir(k.path()).filePath("argumenty"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "entered alarm QD72A L1 36.0 35 2026-12-15T09:30:00+00:00\n"
                           "left alarm QD72A L1 32.5 35 2026-12-15T09:30:00+00:00\n");
    QStringList wejscia;
    for (const QString& n : QDir(k.path()).entryList({"wejscie.*"})) {
        QFile w(QDir(k.path()).filePath(n));
        EXPECT_TRUE(w.open(QIODevice::ReadOnly));
        wejscia << QString::fromUtf8(w.readAll());
    }
    EXPECT_TRUE(wejscia.contains(QString::fromStdString(jsonZdarzeniaAlarmu(lewy) + "\n"))) << wejscia.join('|').toStdString();
}

// qd72rec evaluates alarmy.txt: one log line per change, and a handler that hangs holds up
// no record.
TEST_F(Rec, AlarmsAreLoggedAndAHangingHandlerHoldsUpNoRecord) {
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), false);
    zapiszCzujnik(katalog.path(), 1, "L1");
    QFile r(sciezka("alarmy.txt"));
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write("* L1 - - 30 35 1\n* L2 zle\n");
    r.close();
    const QString program = skrypt(katalog.path(), "obsluga.sh", obslugaZawieszajaca);
    ASSERT_TRUE(uruchom({"--on-alarm", program, "--on-alarm-limit", "3"}));
    ASSERT_TRUE(czekajNaLog("nasłuch na porcie TCP")) << wyjscie.toStdString();
    EXPECT_TRUE(wyjscie.contains(QString::fromUtf8("alarmy.txt, wiersz 2: za mało kolumn")));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write("QD72L4N7608 00:00:01 L1 36.0 < >\r");
    ASSERT_TRUE(czekajNaLog(QString::fromUtf8("alarm: QD72L4N7608 L1: alarm górny (próg 35), wartość 36.0\n")))
        << wyjscie.toStdString();
    const QString zawieszony = sciezka("zawieszony");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(zawieszony).size() > 0; }, 5000));
    const auto pid = static_cast<pid_t>(czytaj("zawieszony").trimmed().toInt());
    s.write("QD72L4N7608 00:00:02 L1 29.0 < >\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() == 2; }, 5000));
    EXPECT_TRUE(zyje(pid)) << "the records came while the handler hung";
    ASSERT_TRUE(czekajNaLog(QString::fromUtf8("koniec alarmu górnego (próg 35), wartość 29.0; trwa ostrzeżenie")));
    ASSERT_TRUE(czekajNaLog(QString::fromUtf8("przerwany")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !zyje(pid); }, 5000));
    EXPECT_EQ(zatrzymaj(), 0);
    EXPECT_EQ(czytaj("argumenty").count('\n'), 2);
}
