// The program as a process: shutdown, logout and Ctrl-C close it as its close button does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "folder_testowy.h"
#include "wolny_port.h"

using namespace qd72;
using namespace qd72::test;

namespace {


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
