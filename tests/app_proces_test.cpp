// The program as a process: shutdown, logout and Ctrl-C close it as its close button does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "folder_testowy.h"
#include "wolny_port.h"

using namespace qd72;
using namespace qd72::test;

namespace {

// The program in its folder, offscreen, its stderr kept.
struct Program {
    QProcess p;
    bool uruchom(const QString& folder) {
        p.setWorkingDirectory(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QD72_BIN_DIR "/qd72"), {});
        return p.waitForStarted(10000);
    }
};

bool polacz(QTcpSocket& k, quint16 port) {
    return QTest::qWaitFor(
        [&] {
            k.abort();
            k.connectToHost(QHostAddress::LocalHost, port);
            return k.waitForConnected(200);
        },
        20000);
}

}  // namespace

TEST(Proces, StopSignalsCloseTheWindowAndWriteTheSettings) {
    for (const int sygnal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sygnal);
        QTemporaryDir katalog;
        const quint16 port = wolnyPort();
        Ustawienia u = ustawieniaTestowe(katalog.path(), QString::number(port), true);
        u.uzytkownik = QStringLiteral("Operator");
        u.portCom = QStringLiteral("/dev/ttyUSB9");
        ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));

        QProcess p;
        p.setWorkingDirectory(katalog.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QD72_BIN_DIR "/qd72"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Up and running once its server answers.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QTcpSocket k;
                k.connectToHost(QHostAddress::LocalHost, port);
                return k.waitForConnected(200);
            },
            10000));
        QFile::remove(QDir(katalog.path()).filePath("qd72progconfig.txt"));  // to be written at close
        ::kill(static_cast<pid_t>(p.processId()), sygnal);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const OdczytUstawien o = czytajUstawienia(katalog.path());
        EXPECT_TRUE(o.zPliku);
        EXPECT_EQ(o.u.portCom, "/dev/ttyUSB9");
        EXPECT_EQ(o.u.uzytkownik, "Operator");
    }
}

// A stop signal ends the program with a box open (nobody answers it: a service, a logout),
// and the box held no frame meanwhile. When the settings cannot be written, it says so on
// stderr and ends with exit code 1 instead of showing a box nobody would answer.
TEST(Proces, AStopSignalEndsTheProgramWithABoxOpen) {
    for (const bool zapisywalne : {true, false}) {
        SCOPED_TRACE(zapisywalne ? "settings writable" : "settings read-only");
        QTemporaryDir katalog;
        const quint16 port = wolnyPort();
        Ustawienia u = ustawieniaTestowe(katalog.path(), QString::number(port), true);
        u.uzytkownik = QStringLiteral("Operator");
        ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));
        // Its conversion error comes as a box once the server listens, and stays open.
        QDir(katalog.path()).mkdir("sensors");
        QFile s(QDir(katalog.path()).filePath("sensors/zly.txt"));
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("Chanel L1\r\nInput 1\r\nS_C 0,5\r\ns_b 1\r\n");
        s.close();
        const QString ustawienia = QDir(katalog.path()).filePath("qd72progconfig.txt");
        if (!zapisywalne) QFile::setPermissions(ustawienia, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

        Program prog;
        ASSERT_TRUE(prog.uruchom(katalog.path()));
        QTcpSocket k;
        ASSERT_TRUE(polacz(k, port));
        // The box is open now; a frame is still recorded.
        k.write("QD72L4N7608  00:00:01  L1  1.5 < >\r");
        ASSERT_TRUE(k.waitForBytesWritten(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QDir(katalog.path()).filePath("pomiary.avd")); }, 10000));
        if (zapisywalne) QFile::remove(ustawienia);  // to be written at the stop
        ::kill(static_cast<pid_t>(prog.p.processId()), SIGTERM);
        ASSERT_TRUE(prog.p.waitForFinished(10000)) << "the program kept running with its box open";
        EXPECT_EQ(prog.p.exitStatus(), QProcess::NormalExit);
        const QString bledy = QString::fromLocal8Bit(prog.p.readAllStandardError());
        if (zapisywalne) {
            EXPECT_EQ(prog.p.exitCode(), 0) << bledy.toStdString();
            EXPECT_EQ(czytajUstawienia(katalog.path()).u.uzytkownik, "Operator");
        } else {
            EXPECT_EQ(prog.p.exitCode(), 1);
            EXPECT_TRUE(bledy.contains(QString::fromUtf8("qd72: Nie można zapisać pliku"))) << bledy.toStdString();
            QFile::setPermissions(ustawienia, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

// The window's stderr on a pipe that is full and never read (a paused terminal): its
// lines wait in the log's own queue, so a stop signal still ends it within 2 s, with the
// exit code of a settings file it could not write.
TEST(Proces, AStderrNobodyReadsHoldsUpNoStop) {
    QTemporaryDir katalog;
    const quint16 port = wolnyPort();
    ASSERT_FALSE(zapiszUstawienia(katalog.path(), ustawieniaTestowe(katalog.path(), QString::number(port), true)));
    const QString ustawienia = QDir(katalog.path()).filePath("qd72progconfig.txt");
    QFile::setPermissions(ustawienia, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    int rura[2];
    ASSERT_EQ(::pipe2(rura, O_CLOEXEC), 0);
    ::fcntl(rura[1], F_SETFL, O_NONBLOCK);
    const QByteArray zapchaj(4096, 'x');
    while (::write(rura[1], zapchaj.constData(), static_cast<std::size_t>(zapchaj.size())) > 0) {
    }
    ::fcntl(rura[1], F_SETFL, 0);

    QProcess p;
    p.setWorkingDirectory(katalog.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setChildProcessModifier([w = rura[1]] { ::dup2(w, STDERR_FILENO); });
    p.start(QStringLiteral(QD72_BIN_DIR "/qd72"), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    ::close(rura[1]);
    QTcpSocket k;
    ASSERT_TRUE(polacz(k, port));
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_TRUE(p.waitForFinished(2000)) << "still running 2 s after SIGTERM";
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    ::close(rura[0]);
    QFile::setPermissions(ustawienia, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
