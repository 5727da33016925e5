// Calibration of a running qd72rec from a shell, through its control socket: --zero,
// --set-calibration and --calibration against a real recorder process; no recorder there;
// a user who is not the recorder's; a folder whose socket path is too long for the folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_testowy.h"
#include "qt_druk.h"
#include "recorder/opcje_rec.h"
#include "recorder/sterowanie.h"
#include "wolny_port.h"

using namespace qd72;
using namespace qd72::test;

namespace {

struct Wynik {
    int kod = -1;
    QString wyjscie, bledy;
};

// The program run from a shell, to its end; as another user when one is given.
Wynik qd72rec(const QStringList& argumenty, const passwd* jako = nullptr, const QProcessEnvironment& srodowisko = {}) {
    QProcess p;
    QProcessEnvironment e = srodowisko;
    if (e.isEmpty()) {
        e = QProcessEnvironment::systemEnvironment();
        e.remove("SUDO_USER");  // the log names the socket's user alone
    }
    p.setProcessEnvironment(e);
    if (jako != nullptr) {
        const uid_t uid = jako->pw_uid;
        const gid_t gid = jako->pw_gid;
        p.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
        });
    }
    p.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), argumenty);
    if (!p.waitForFinished(30000)) p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString mojaNazwa() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("uid %1").arg(::geteuid());
}

class SterowanieRec : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    QString folder;  // the recorder's; the temporary folder unless a test needs a longer path
    QProcess rec;
    QString log;
    quint16 port = 0;
    QTcpSocket logger;

    void SetUp() override { folder = QFileInfo(katalog.path()).canonicalFilePath(); }
    void TearDown() override {
        if (rec.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(rec.processId()), SIGTERM);
        rec.waitForFinished(10000);
    }
    QString sciezka(const QString& n) const { return QDir(folder).filePath(n); }
    QByteArray czytaj(const QString& n) const {
        QFile f(sciezka(n));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void zapisz(const QString& n, const QByteArray& b) const {
        QFile f(sciezka(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    // The folder set up as the window leaves it: its settings (the zeroing lock as given),
    // two sensors of the shared set.
    void przygotuj(bool blokada) {
        QDir().mkpath(sciezka("sensors"));
        port = wolnyPort();
        Ustawienia u = ustawieniaTestowe(folder, QString::number(port), false);
        u.blokujZerowanie = blokada;
        ASSERT_FALSE(zapiszUstawienia(folder, u).has_value());
        zapisz("sensors/t.txt", "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   0.5\r\ns_b 1\r\n");
        zapisz("sensors/p.txt", "Chanel L2\r\nInput 2\r\nS_C 0\r\ns_b 2\r\nNote x\r\n");
    }
    bool czekajNaLog(const QString& tekst) {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(rec.readAll());
                return log.contains(tekst);
            },
            10000);
    }
    void uruchom(const QProcessEnvironment& srodowisko = {}) {
        if (!srodowisko.isEmpty()) rec.setProcessEnvironment(srodowisko);
        rec.setProcessChannelMode(QProcess::MergedChannels);
        rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", folder, "--verbose"});
        ASSERT_TRUE(czekajNaLog("sterowanie: gniazdo")) << log.toStdString();
        logger.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(logger.waitForConnected(5000));
    }
    int rekordy() const { return static_cast<int>(czytaj("pomiary.avd").count("\r\n")); }
    // A frame sent, and its record written.
    QString ramka(const QByteArray& r) {
        const int przed = rekordy();
        logger.write(r + '\r');
        logger.waitForBytesWritten(5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rekordy() > przed; }, 10000));
        const QList<QByteArray> l = czytaj("pomiary.avd").split('\n');
        return l.size() < 2 ? QString() : QString::fromLatin1(l[l.size() - 2]).trimmed();
    }
};

}  // namespace

TEST(OpcjeRec, CalibrationOptions) {
    QString blad;
    const auto z = czytajOpcjeRec({"--folder", "/var/lib/qd72", "--zero", "QD72L4N7608:L1,L3", "--zero=QD72L4N7609:L2"}, &blad);
    ASSERT_TRUE(z) << blad.toStdString();
    EXPECT_EQ(z->tryb, OpcjeRec::Tryb::sterowanie);
    EXPECT_EQ(z->zeruj, QStringList({"QD72L4N7608:L1,L3", "QD72L4N7609:L2"}));
    const auto u = czytajOpcjeRec({"--set-calibration", "QD72L4N7608:L1:S_C=-0.5", "--set-calibration", "A:L2:s_b=2e1"}, &blad);
    ASSERT_TRUE(u) << blad.toStdString();
    EXPECT_EQ(u->kalibracja, QStringList({"QD72L4N7608:L1:S_C=-0.5", "A:L2:s_b=2e1"}));
    EXPECT_TRUE(czytajOpcjeRec({"--calibration"}, &blad)->tabelaKalibracji);
    for (const QStringList& zle :
         {QStringList{"--zero", "L1"}, QStringList{"--zero", "A:"}, QStringList{"--set-calibration", "A:L1:S_C=0,5"},
          QStringList{"--set-calibration", "A:L1:s_c=1"}, QStringList{"--set-calibration", "A:L1=1"},
          QStringList{"--set-calibration", "A:L1:Jednostka=mm"}, QStringList{"--set-calibration", "A:L1:S_C="},
          QStringList{"--zero", "A:L1", "--calibration"}, QStringList{"--csv", "a.avd", "--zero", "A:L1"}}) {
        blad.clear();
        EXPECT_FALSE(czytajOpcjeRec(zle, &blad)) << zle.join(' ').toStdString();
        EXPECT_FALSE(blad.isEmpty());
    }
    EXPECT_EQ(blad, "--zero, --set-calibration i --calibration nie idą razem z --csv, --set ani --http-passwd");
    czytajOpcjeRec({"--set-calibration", "A:L1:S_C=0,5"}, &blad);
    EXPECT_EQ(blad, "--set-calibration A:L1:S_C=0,5: '0,5' nie jest liczbą: część dziesiętną oddziela kropka (0.5, nie 0,5)");
}

// Zeroing one channel of a running recorder from a shell: its file, its log, and the next
// record; a scale set the same way; the table; and the lock of the settings, read as it is now.
TEST_F(SterowanieRec, ZeroAndCalibrationReachARunningRecorder) {
    przygotuj(false);
    uruchom();
    EXPECT_TRUE(ramka("QD72L4N7608 00:00:01 L1 7.25 L2 1.5 < >").contains(QRegularExpression(" L1 6.75 +L2 3.0$")));

    const Wynik z = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"});
    EXPECT_EQ(z.kod, 0) << z.bledy.toStdString();
    EXPECT_EQ(z.wyjscie, "L1 [t.txt]: S_C 0.5 -> 7.25\n"
                         "(zestaw wspólny: zmiana dotyczy każdego loggera bez własnego folderu czujników)\n");
    EXPECT_EQ(z.bledy, "");
    EXPECT_EQ(czytaj("sensors/t.txt"), "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   7.25\r\ns_b 1\r\n");
    EXPECT_TRUE(czytaj("qd72zerowanie.txt")
                    .contains((" t.txt S_C kolumna 1 (L1, QD72L4N7608): 0.5 -> 7.25; użytkownik: " + mojaNazwa() + "\r\n").toUtf8()));

    // Run through sudo, the log names who ran it beside the user the socket vouches for.
    QProcessEnvironment sudo = QProcessEnvironment::systemEnvironment();
    sudo.insert("SUDO_USER", "jan");
    const Wynik s = qd72rec({"--folder", folder, "--set-calibration", "QD72L4N7608:L2:s_b=4"}, nullptr, sudo);
    EXPECT_EQ(s.kod, 0) << s.bledy.toStdString();
    EXPECT_EQ(czytaj("sensors/p.txt"), "Chanel L2\r\nInput 2\r\nS_C 0\r\ns_b 4\r\nNote x\r\n");
    EXPECT_TRUE(czytaj("qd72zerowanie.txt")
                    .contains((" p.txt s_b kolumna 1 (L2): 2 -> 4; użytkownik: " + mojaNazwa() + " (sudo: jan)\r\n").toUtf8()));
    const QString r = ramka("QD72L4N7608 00:00:02 L1 8.25 L2 1.5 < >");
    EXPECT_TRUE(r.contains(QRegularExpression(" L1 1.00 +L2 6.0$"))) << r.toStdString();

    const Wynik t = qd72rec({"--folder", folder, "--calibration"});
    EXPECT_EQ(t.kod, 0);
    EXPECT_TRUE(t.wyjscie.contains(QRegularExpression("\nwspólny +L1 +t\\.txt +7\\.25 +1 +- +8\\.25 \\(QD72L4N7608\\) +1\\.00\n")))
        << t.wyjscie.toStdString();

    // A channel whose last reading came from another logger, an unknown logger: nothing changes.
    const Wynik bez = qd72rec({"--folder", folder, "--zero", "QD72L4N7609:L1", "--zero", "QD72X:L2"});
    EXPECT_EQ(bez.kod, 1);
    EXPECT_EQ(bez.bledy, "qd72rec: QD72L4N7609: L1 nie ma odczytu z tego loggera, który jest liczbą\n"
                         "qd72rec: nieznany logger QD72X: nie nadał ramki i nie ma własnego folderu czujników\n"
                         "qd72rec: nic nie wyzerowano\n");

    // The lock, set while the recorder runs, holds at once.
    ASSERT_EQ(qd72rec({"--folder", folder, "--set", "lock-zeroing=yes"}).kod, 0);
    const Wynik zablokowane = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"});
    EXPECT_EQ(zablokowane.kod, 1);
    EXPECT_EQ(zablokowane.bledy, "qd72rec: zerowanie i kalibracja zablokowane: ustawienia, wiersz 12 („Blokuj zerowanie "
                                 "czujników.”); odblokowuje je qd72rec --folder " + folder + " --set lock-zeroing=no\n");
    EXPECT_EQ(czytaj("sensors/t.txt"), "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   7.25\r\ns_b 1\r\n");
    EXPECT_TRUE(czekajNaLog("sterowanie (" + mojaNazwa() + "): zeruj QD72L4N7608:L1: zerowanie i kalibracja zablokowane"));

    // The recorder's socket goes with it.
    ::kill(static_cast<pid_t>(rec.processId()), SIGTERM);
    ASSERT_TRUE(rec.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(sciezka(".qd72rec.sock")));
}

// Without a recorder in the folder: one line and exit code 1; the table comes from the files.
TEST_F(SterowanieRec, NoRecorderRunningThere) {
    przygotuj(false);
    const Wynik z = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"});
    EXPECT_EQ(z.kod, 1);
    EXPECT_EQ(z.bledy, "qd72rec: w " + folder + " nie działa qd72rec (brak gniazda sterowania " + folder + "/.qd72rec.sock)\n");
    EXPECT_EQ(z.wyjscie, "");
    EXPECT_EQ(qd72rec({"--folder", folder, "--set-calibration", "QD72L4N7608:L1:S_C=1"}).kod, 1);
    const Wynik t = qd72rec({"--folder", folder, "--calibration"});
    EXPECT_EQ(t.kod, 0);
    EXPECT_EQ(t.bledy, "qd72rec: w " + folder + " nie działa qd72rec: wartości z plików czujników\n");
    EXPECT_EQ(t.wyjscie, "zestaw   kanał  plik   S_C  s_b  jednostka  odczyt  wartość\n"
                         "wspólny  L1     t.txt  0.5  1    -          -       -\n"
                         "wspólny  L2     p.txt  0    2    -          -       -\n");
    EXPECT_EQ(czytaj("sensors/t.txt"), "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   0.5\r\ns_b 1\r\n");
}

// A user who is not the recorder's is refused: by the socket's mode 600, and where that is
// loosened, by the recorder's check of its peer. Needs root to run a client as nobody.
TEST_F(SterowanieRec, ARecorderOfAnotherUserRefuses) {
    const passwd* nikt = ::getpwnam("nobody");
    if (::geteuid() != 0 || nikt == nullptr || nikt->pw_uid == ::geteuid())
        GTEST_SKIP() << "a client of another user needs root and the user nobody";
    przygotuj(false);
    ::chmod(QFile::encodeName(folder).constData(), 0711);  // nobody may reach the socket's name
    uruchom();
    ramka("QD72L4N7608 00:00:01 L1 7.25 L2 1.5 < >");
    struct stat s {};
    ASSERT_EQ(::stat(QFile::encodeName(sciezka(".qd72rec.sock")).constData(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);

    const Wynik tryb = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"}, nikt);
    EXPECT_EQ(tryb.kod, 1);
    EXPECT_EQ(tryb.bledy, "qd72rec: brak dostępu do gniazda sterowania " + sciezka(".qd72rec.sock") +
                              ": qd72rec działa tam jako inny użytkownik\n");

    ::chmod(QFile::encodeName(sciezka(".qd72rec.sock")).constData(), 0666);
    const Wynik odmowa = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"}, nikt);
    EXPECT_EQ(odmowa.kod, 1);
    EXPECT_EQ(odmowa.bledy, "qd72rec: odmowa: qd72rec w " + folder + " działa jako root; nobody nie może nim sterować\n");
    EXPECT_TRUE(czekajNaLog("sterowanie: odmowa dla nobody: nie jest właścicielem rejestratora"));
    EXPECT_EQ(czytaj("sensors/t.txt"), "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   0.5\r\ns_b 1\r\n");
    EXPECT_FALSE(QFileInfo::exists(sciezka("qd72zerowanie.txt")));
}

// A folder whose socket path would not fit a socket address: the socket lies in the runtime
// folder, named from the folder, mode 600; the shell finds it there.
TEST_F(SterowanieRec, ALongFolderPathPutsTheSocketInTheRuntimeFolder) {
    folder = QFileInfo(katalog.path()).canonicalFilePath() + "/" + QString(60, u'a') + "/" + QString(40, u'b');
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_GT(QFile::encodeName(folder + "/.qd72rec.sock").size(), 107);
    const QString runtime = katalog.filePath("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    QProcessEnvironment srodowisko = QProcessEnvironment::systemEnvironment();
    srodowisko.insert("RUNTIME_DIRECTORY", runtime);
    srodowisko.remove("SUDO_USER");
    przygotuj(false);
    uruchom(srodowisko);
    const QStringList gniazda = QDir(runtime).entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(gniazda.size(), 1) << gniazda.join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression("^qd72rec-[0-9a-f]{16}\\.sock$").match(gniazda[0]).hasMatch()) << gniazda[0].toStdString();
    EXPECT_EQ(QDir(runtime).filePath(gniazda[0]), sciezkaGniazda(folder, ::getuid(), runtime));
    struct stat s {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(runtime).filePath(gniazda[0])).constData(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(sciezka(".qd72rec.sock")));

    ramka("QD72L4N7608 00:00:01 L1 7.25 L2 1.5 < >");
    const Wynik z = qd72rec({"--folder", folder, "--zero", "QD72L4N7608:L1"}, nullptr, srodowisko);
    EXPECT_EQ(z.kod, 0) << z.bledy.toStdString();
    EXPECT_EQ(czytaj("sensors/t.txt"), "Type Pt100\r\nChanel L1\r\nInput 1\r\nS_C   7.25\r\ns_b 1\r\n");
}
