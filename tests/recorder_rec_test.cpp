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
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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
    // The web page's share per peer address: 50 of its 400 connections unless told.
    EXPECT_EQ(czytajOpcjeRec({"--http", "8080"}, &blad)->www.naAdres, 50);
    EXPECT_EQ(czytajOpcjeRec({"--http", "8080", "--http-per-address=400"}, &blad)->www.naAdres, 400);
    EXPECT_EQ(czytajOpcjeRec({"--http", "8080", "--http-per-address", "1"}, &blad)->www.naAdres, 1);

    for (const QStringList& zle : {QStringList{"--bogus"}, QStringList{"--folder"}, QStringList{"--sep", "|"},
                                   QStringList{"--set", "port"}, QStringList{"--mqtt"},
                                   QStringList{"--max-loggers", "0"}, QStringList{"--max-loggers", "100001"},
                                   QStringList{"--max-loggers", "1e3"}, QStringList{"--max-loggers"},
                                   QStringList{"--csv", "a.avd", "--set", "port=x"}, QStringList{"--on-alarm="},
                                   QStringList{"--on-alarm", "x", "--on-alarm-limit", "0"},
                                   QStringList{"--on-alarm", "x", "--on-alarm-limit", "3601"},
                                   QStringList{"--on-alarm-limit", "5"}, QStringList{"--http", "80", "--http-per-address", "0"},
                                   QStringList{"--http", "80", "--http-per-address", "401"}, QStringList{"--http-per-address", "5"},
                                   QStringList{"--listen", "lokalny"}}) {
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
    // The start says which links it serves: without --poll-usb, no logger on USB is asked.
    EXPECT_TRUE(wyjscie.contains("USB: nie odpytywany (brak --poll-usb)")) << wyjscie.toStdString();
}

namespace {

// A key that is not the certificate's: a pair that would fail every connection.
bool paraTlsObca(const QString& folder) {
    const auto openssl = [&](const QStringList& a) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(QStringLiteral("openssl"), a);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return openssl(QStringList{"req", "-x509"} + ec + QStringList{"-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", "klucz.pem", "-out", "cert.pem"}) &&
           openssl(QStringList{"req", "-x509"} + ec + QStringList{"-days", "1", "-subj", "/CN=inny", "-keyout", "obcy.pem", "-out", "obcy-cert.pem"});
}

}  // namespace

// Every failure to start is one line and an exit code that tells a service manager what to
// do: 2 a bad option, 78 what only an edit mends (it names what to mend), 1 what may pass.
TEST(RecStart, AFailureToStartIsOneLineAndItsExitCode) {
    QTcpServer zajety;
    ASSERT_TRUE(zajety.listen(QHostAddress::Any, 0));
    const auto ustawienia = [](ProcesRec& r) { zapiszUstawieniaTestowe(r.katalog.path(), QString::number(wolnyPort()), false); };
    struct Przypadek {
        const char* nazwa;
        std::function<void(ProcesRec&)> przygotuj;
        std::function<QStringList(ProcesRec&)> opcje;
        int kod;
        const char* powod;
    } przypadki[] = {
        {"bad option", [](ProcesRec&) {}, [](ProcesRec&) { return QStringList{"--bogus"}; }, 2, "\"bogus\""},
        {"--listen no address", [](ProcesRec&) {}, [](ProcesRec&) { return QStringList{"--listen", "lokalny"}; }, 2,
         "'lokalny' nie jest adresem IP"},
        {"unreadable settings", [](ProcesRec& r) { QDir(r.katalog.path()).mkdir("qd72progconfig.txt"); },
         [](ProcesRec&) { return QStringList{}; }, 78, "qd72progconfig.txt"},
        // Settings line 3 above 65535: never another port.
        {"no TCP port", [&](ProcesRec& r) { zapiszUstawieniaTestowe(r.katalog.path(), "70000", false); },
         [](ProcesRec&) { return QStringList{}; }, 78, "popraw"},
        {"--on-alarm no program", ustawienia, [](ProcesRec&) { return QStringList{"--on-alarm", "/nie/ma/takiego"}; }, 78,
         "--on-alarm"},
        {"bad qd72mqtt.txt",
         [&](ProcesRec& r) {
             ustawienia(r);
             QFile f(r.sciezka("qd72mqtt.txt"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("--mqtt ftp://127.0.0.1\n");
         },
         [](ProcesRec&) { return QStringList{}; }, 78, "qd72mqtt.txt"},
        {"--mqtt-auth no file", ustawienia,
         [](ProcesRec&) { return QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-auth", "/nie/ma/hasla.txt"}; }, 78,
         "/nie/ma/hasla.txt"},
        {"TLS key of another certificate", [&](ProcesRec& r) { ustawienia(r); ASSERT_TRUE(paraTlsObca(r.katalog.path())); },
         [](ProcesRec& r) {
             return QStringList{"--http", "127.0.0.1:" + QString::number(wolnyPort()), "--http-cert", r.sciezka("cert.pem"),
                                "--http-key", r.sciezka("obcy.pem")};
         },
         78, "nie pasują do siebie"},
        {"port taken", [&](ProcesRec& r) { zapiszUstawieniaTestowe(r.katalog.path(), QString::number(zajety.serverPort()), false); },
         [](ProcesRec&) { return QStringList{}; }, 1, "nie można słuchać"},
        // A disk mounted late: tried again.
        {"no folder", [](ProcesRec&) {}, [](ProcesRec&) { return QStringList{"--folder", "/nie/ma/takiego"}; }, 1,
         "nie ma folderu"},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        ProcesRec r;
        ASSERT_NO_FATAL_FAILURE(p.przygotuj(r));
        ASSERT_TRUE(r.uruchom(p.opcje(r)));
        ASSERT_TRUE(r.rec.waitForFinished(10000));
        EXPECT_EQ(r.rec.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(r.rec.exitCode(), p.kod);
        const QStringList w = QString::fromUtf8(r.rec.readAll()).trimmed().split(u'\n');
        ASSERT_FALSE(w.isEmpty());
        EXPECT_TRUE(w.back().contains(QString::fromUtf8(p.powod))) << w.join('\n').toStdString();
        EXPECT_FALSE(w.join('\n').contains(QString::fromUtf8("nasłuch na porcie"))) << w.join('\n').toStdString();
    }
}

namespace {

void nieczytanyDziennik(bool pelna) {
    ProcesRec r;
    const quint16 port = wolnyPort();
    zapiszUstawieniaTestowe(r.katalog.path(), QString::number(port), false);
    zapiszCzujnik(r.katalog.path(), 1, "L1");
    int rura[2];
    ASSERT_EQ(::pipe2(rura, O_CLOEXEC), 0);
    if (pelna) {
        ::fcntl(rura[1], F_SETFL, O_NONBLOCK);
        const QByteArray zapchaj(4096, 'x');
        while (::write(rura[1], zapchaj.constData(), static_cast<std::size_t>(zapchaj.size())) > 0) {
        }
        ::fcntl(rura[1], F_SETFL, 0);  // the recorder gets the blocking descriptor a shell gives
    } else {
        ::close(rura[0]);
        rura[0] = -1;
    }
    r.rec.setProcessChannelMode(QProcess::ForwardedChannels);
    // As a shell starts it: SIGPIPE at its default, whatever this test process does with it.
    r.rec.setChildProcessModifier([w = rura[1]] {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(w, STDERR_FILENO);
    });
    // --verbose: a log line for every record, besides the start's.
    r.rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", r.katalog.path(), "--verbose"});
    ASSERT_TRUE(r.rec.waitForStarted(10000));
    ::close(rura[1]);
    QTcpSocket k;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            k.abort();
            k.connectToHost(QHostAddress::LocalHost, port);
            return k.waitForConnected(200);
        },
        20000))
        << "never listened";
    for (int i = 0; i < 3000; ++i) k.write("QD72L4N7608  00:00:01  L1  " + QByteArray::number(i) + ".5 < >\r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.rekordy() == 3000; }, 30000)) << r.rekordy() << " of 3000 recorded";
    EXPECT_EQ(r.rec.state(), QProcess::Running);
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(r.rec.processId()), SIGTERM);
    EXPECT_TRUE(r.rec.waitForFinished(2000)) << "still running 2 s after SIGTERM";
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(r.rec.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(r.rec.exitCode(), 0);
    if (r.rec.state() != QProcess::NotRunning) {
        r.rec.kill();
        r.rec.waitForFinished(5000);
    }
    if (rura[0] >= 0) ::close(rura[0]);
}

}  // namespace

// stderr on a pipe nobody reads (a paused terminal, a stuck "| tee": here already full), or
// whose reader is gone ("2>&1 | head -2"): every frame is still recorded, nothing ends the
// recorder but SIGTERM, and that within 2 s.
TEST(RecDziennik, AnUnreadLogStopsNothing) {
    for (const bool pelna : {true, false}) {
        SCOPED_TRACE(pelna ? "full pipe" : "reader gone");
        nieczytanyDziennik(pelna);
    }
}

// A missing serial port is said once, not at every poll; its return is said with the count
// of polls that failed meanwhile.
TEST_F(Rec, AMissingSerialPortIsSaidOnceAndItsReturn) {
    const QString port = sciezka("tty");
    Ustawienia u = ustawieniaTestowe(katalog.path(), QString::number(wolnyPort()), false);
    u.portCom = port;
    u.okres = QTime(0, 0, 1);
    ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));
    ASSERT_TRUE(uruchom({"--poll-usb"}));
    ASSERT_TRUE(czekajNaLog(QStringLiteral("USB: pytanie %1 o ramkę co 1 s").arg(port))) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog(QStringLiteral("łącze: portu %1 nie można otworzyć").arg(port))) << wyjscie.toStdString();
    QTest::qWait(3500);  // three more periods, each a poll that fails
    qd72test::TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--name", "QD72L4N7608", "--channels", "1"}));
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.sciezka), port));
    ASSERT_TRUE(czekajNaLog(QStringLiteral("łącze: %1 znów działa (").arg(port))) << wyjscie.toStdString();
    EXPECT_EQ(wyjscie.count(QStringLiteral("łącze: ")), 2) << wyjscie.toStdString();
    const auto m = QRegularExpression(QStringLiteral("znów działa \\((\\d+) nieudanych pytań\\)")).match(wyjscie);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_GE(m.captured(1).toInt(), 4);
    EXPECT_EQ(zatrzymaj(), 0);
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

// --csv says what it read, and a file without a record is no success: an empty CSV never
// passes for an empty measurement period.
TEST(RecCsv, SaysWhatItReadAndFailsWithoutARecord) {
    QTemporaryDir k;
    const struct {
        const char* nazwa;
        QByteArray tresc;
        int kod;
        const char* powiedziane;
    } przypadki[] = {
        {"empty", "", 1, "przeczytano 0 wierszy: 0 rekordów, 0 pominiętych (nie są rekordami); nie ma w nim żadnego rekordu"},
        {"no records", "GET / HTTP/1.1\r\n\r\nzepsuty\r\n", 1,
         "przeczytano 3 wierszy: 0 rekordów, 3 pominiętych (nie są rekordami); nie ma w nim żadnego rekordu"},
        {"records", "QD72A 2026-12-14 09:30:00 L1 1\r\nzepsuty\r\nQD72A 2026-12-14 09:30:01 L1 2\r\n", 0,
         "przeczytano 3 wierszy: 2 rekordów, 1 pominiętych (nie są rekordami)\n"},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        const QString plik = QDir(k.path()).filePath(QString::fromLatin1(c.nazwa) + ".avd");
        QFile f(plik);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.tresc);
        f.close();
        QProcess p;
        p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--csv", plik});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), c.kod);
        EXPECT_TRUE(p.readAllStandardOutput().startsWith("system,time"));
        const QString bledy = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(bledy.contains(QStringLiteral("qd72rec: %1: ").arg(plik) + QString::fromUtf8(c.powiedziane)))
            << bledy.toStdString();
    }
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

// Channel L1 of QD72A entered its alarm (35) with 36, on 2026-12-15 09:30:00 UTC.
ZdarzenieAlarmu alarmL1() {
    ZdarzenieAlarmu z;
    z.czas = std::chrono::system_clock::from_time_t(1797327000);
    z.system = "QD72A";
    z.etykieta = "L1";
    z.poziom = PoziomAlarmu::alarm;
    z.wartosc = 36.0f;
    z.przecinek = 1;  // as its record shows it: "36.0"
    z.prog = 35;
    return z;
}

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

    const ZdarzenieAlarmu z = alarmL1();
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

// A handler's output goes to the log as its own: its first 4,096 bytes of the event, each
// line cut at 1,024 bytes, control bytes made visible; the rest is counted, not logged.
TEST(RecNaAlarm, AHandlersOutputIsBoundedAndMarkedAsItsOwn) {
    QTemporaryDir k;
    const QString program = skrypt(k.path(), "gadatliwy.sh",
                                   "printf 'pierwszy\\n'\n"
                                   "printf 'b%.0s' $(seq 2000); printf '\\n'\n"
                                   "printf 'esc \\033[31m\\n' >&2\n"
                                   "head -c 100000 /dev/zero | tr '\\0' z; echo\n");
    QStringList log;
    TObslugaAlarmow o(program, [&](const QString& t) { log << t; }, TObslugaAlarmow::Limity{});
    o.zdarzenie(alarmL1());
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.trwajace() == 0 && !log.isEmpty() && log.back().contains("pominięto"); }, 10000))
        << log.join('\n').toStdString();
    log.replaceInStrings(QRegularExpression(R"(^--on-alarm\[\d+\]: )"), QStringLiteral("--on-alarm[PID]: "));
    EXPECT_EQ(log, QStringList({
                       "--on-alarm[PID]: pierwszy",
                       "--on-alarm[PID]: " + QString(1024, u'b') + QString::fromUtf8("…"),
                       "--on-alarm[PID]: esc \\x1B[31m",
                       "--on-alarm[PID]: " + QString(1024, u'z') + QString::fromUtf8("…"),
                       QString::fromUtf8("--on-alarm[PID]: pominięto 99953 bajtów wyjścia (ponad 4096 bajtów na zdarzenie albo "
                                         "1024 w wierszu)"),
                   }));
}

// Events skipped while the queue is full: said when it starts, the grown count again after a
// while (a minute by default), and the last figure at the stop.
TEST(RecNaAlarm, SkippedEventsReachTheirFinalCount) {
    EXPECT_EQ(TObslugaAlarmow::Limity{}.powtorzenieMs, 60000);
    QTemporaryDir k;
    const QString program = skrypt(k.path(), "obsluga.sh", obslugaZawieszajaca);
    QStringList log;
    TObslugaAlarmow::Limity l;
    l.naRaz = 1;
    l.kolejka = 0;
    l.powtorzenieMs = 300;
    {
        TObslugaAlarmow o(program, [&](const QString& t) { log << t; }, l);
        o.zdarzenie(alarmL1());  // runs, and hangs
        for (int i = 0; i < 2; ++i) o.zdarzenie(alarmL1());
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].contains("dalsze zdarzenia są pomijane i liczone")) << log[0].toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 5000));
        EXPECT_EQ(log[1], QString::fromUtf8("--on-alarm: pominięto dotąd 2 zdarzeń (kolejka nadal pełna)"));
        QTest::qWait(400);
        EXPECT_EQ(log.size(), 2) << "nothing new, nothing said";
        for (int i = 0; i < 3; ++i) o.zdarzenie(alarmL1());
    }
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.back(), QString::fromUtf8("--on-alarm: pominięto 5 zdarzeń (kolejka pełna do zatrzymania)"));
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
